#include "window/WindowMessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/MessageBox.h"
#include "window/Framework.h"

namespace tx::ui {
namespace {

struct Request {
    QString text;
    QString caption;
    uint32_t type = 0;
    bool answered = false;
    int answer = tx::os::IDOK;
    QPointer<QMessageBox> box;
};

// Lives on the UI thread, owned by the application object, so it goes when
// the application does (and takes the hook with it).
class Presenter : public QObject {
  public:
    explicit Presenter(QObject* parent) : QObject(parent) {}
    ~Presenter() override {
        tx::os::SetMessageBoxHook(nullptr);
        AnswerAll();
    }

    int Ask(const std::string& text, const std::string& caption, uint32_t type) {
        auto request = std::make_shared<Request>();
        request->text = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        request->caption =
            QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
        request->type = type;
        {
            std::lock_guard lock(m_mutex);
            if (m_answering) return tx::os::IDOK;
            m_requests.push_back(request);
        }
        if (QThread::currentThread() == thread()) {
            Show(request);
        } else {
            QMetaObject::invokeMethod(
                this, [this, request] { Show(request); }, Qt::QueuedConnection);
            std::unique_lock lock(m_mutex);
            m_answeredCv.wait(lock, [&] { return request->answered; });
        }
        std::lock_guard lock(m_mutex);
        std::erase(m_requests, request);
        return request->answer;
    }

    void AnswerAll() {
        std::vector<QPointer<QMessageBox>> shown;
        {
            std::lock_guard lock(m_mutex);
            m_answering = true;
            for (auto& request : m_requests) {
                request->answered = true;
                request->answer = tx::os::IDOK;
                if (request->box) shown.push_back(request->box);
            }
        }
        m_answeredCv.notify_all();
        for (auto& box : shown) {
            if (box) box->done(QMessageBox::Ok);
        }
    }

    void Resume() {
        std::lock_guard lock(m_mutex);
        m_answering = false;
    }

  private:
    void Show(const std::shared_ptr<Request>& request) {
        QMessageBox box(AfxGetMainWnd());
        box.setWindowTitle(request->caption);
        // File names reach these texts; they are never markup.
        box.setTextFormat(Qt::PlainText);
        box.setText(request->text);
        box.setIcon((request->type & 0xF0) == tx::os::MB_ICONSTOP ? QMessageBox::Critical
                                                                  : QMessageBox::NoIcon);
        box.setStandardButtons(QMessageBox::Ok);
        {
            std::lock_guard lock(m_mutex);
            if (request->answered) return;
            request->box = &box;
        }
        box.exec();
        {
            std::lock_guard lock(m_mutex);
            request->box = nullptr;
            request->answered = true;
            request->answer = tx::os::IDOK;
        }
        m_answeredCv.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_answeredCv;
    std::vector<std::shared_ptr<Request>> m_requests;
    bool m_answering = false;
};

QPointer<Presenter>& ThePresenter() {
    static QPointer<Presenter> presenter;
    return presenter;
}

}  // namespace

void InstallWindowMessageBoxHook() {
    QPointer<Presenter>& presenter = ThePresenter();
    if (!presenter) presenter = new Presenter(QCoreApplication::instance());
    Presenter* target = presenter;
    tx::os::SetMessageBoxHook(
        [target](const std::string& text, const std::string& caption, uint32_t type,
                 tx::os::BoxPurpose) { return target->Ask(text, caption, type); });
}

void AnswerPendingMessageBoxes() {
    if (Presenter* presenter = ThePresenter()) presenter->AnswerAll();
}

void ResumeMessageBoxes() {
    if (Presenter* presenter = ThePresenter()) presenter->Resume();
}

}  // namespace tx::ui
