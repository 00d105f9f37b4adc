#include "window/WorkerAdapter.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include "window/ResultsModel.h"
#include "window/ResultsView.h"

namespace {

// Longest stretch the UI thread spends applying worker calls before it goes
// back to its event loop.
constexpr int kSliceMs = 15;

QString FromBytes(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

WorkerAdapter::WorkerAdapter(QLabel* status, QProgressBar* progress, ResultsView* view,
                             ResultsModel* model, QObject* parent)
    : QObject(parent), m_status(status), m_progress(progress), m_view(view), m_model(model) {
    m_columnsAhead = m_model->columnCount();
    m_rowsAhead = m_model->StoredRows();
}

WorkerAdapter::~WorkerAdapter() {
    Close();
}

bool WorkerAdapter::OnUiThread() const {
    return QThread::currentThread() == thread();
}

void WorkerAdapter::ScheduleLocked(std::unique_lock<std::mutex>&) {
    if (m_scheduled) return;
    m_scheduled = true;
    QMetaObject::invokeMethod(
        this, [this] { Drain(kSliceMs); }, Qt::QueuedConnection);
}

void WorkerAdapter::Enqueue(Command command) {
    std::unique_lock lock(m_mutex);
    m_roomCv.wait(lock, [this] { return m_closed || m_queuedCalls < kQueueLimit; });
    if (m_closed) return;
    if (command.kind == Kind::SetText && !m_queue.empty()) {
        Command& last = m_queue.back();
        if (last.kind == Kind::SetText && last.a == command.a && last.b == command.b) {
            last.text = std::move(command.text);
            ++m_sent;
            ScheduleLocked(lock);
            return;
        }
    }
    switch (command.kind) {
        case Kind::DeleteAll:
            m_rowsAhead = 0;
            break;
        case Kind::Width:
            m_columnCallsQueued = true;
            break;
        case Kind::InsertItem:
            ++m_rowsAhead;
            break;
        case Kind::DeleteColumn:
            --m_columnsAhead;
            m_columnCallsQueued = true;
            break;
        case Kind::InsertColumn:
            ++m_columnsAhead;
            m_columnCallsQueued = true;
            break;
        default:
            break;
    }
    m_queue.push_back(std::move(command));
    ++m_queuedCalls;
    ++m_sent;
    ScheduleLocked(lock);
}

void WorkerAdapter::SetWindowText(std::string text) {
    if (OnUiThread()) {
        ApplyAll();
        m_status->setText(FromBytes(text));
        return;
    }
    std::unique_lock lock(m_mutex);
    if (m_closed) return;
    m_slots.status = std::move(text);
    ++m_sent;
    ScheduleLocked(lock);
}

void WorkerAdapter::SetRange(int32_t lower, int32_t upper) {
    if (OnUiThread()) {
        ApplyAll();
        Slots direct;
        direct.range = std::make_pair(lower, upper);
        ApplySlots(direct);
        return;
    }
    std::unique_lock lock(m_mutex);
    if (m_closed) return;
    m_slots.range = std::make_pair(lower, upper);
    ++m_sent;
    ScheduleLocked(lock);
}

void WorkerAdapter::SetPos(int32_t pos) {
    if (OnUiThread()) {
        ApplyAll();
        Slots direct;
        direct.pos = pos;
        ApplySlots(direct);
        return;
    }
    std::unique_lock lock(m_mutex);
    if (m_closed) return;
    m_slots.pos = pos;
    ++m_sent;
    ScheduleLocked(lock);
}

void WorkerAdapter::DeleteAllItems() {
    if (OnUiThread()) {
        ApplyAll();
        m_model->Clear();
        std::lock_guard lock(m_mutex);
        m_rowsAhead = 0;
        return;
    }
    Enqueue(Command(Kind::DeleteAll));
}

bool WorkerAdapter::DeleteColumn(int32_t column) {
    if (OnUiThread()) {
        ApplyColumnCalls();
        const bool removed = m_model->RemoveColumn(column);
        std::lock_guard lock(m_mutex);
        m_columnsAhead = m_model->columnCount();
        return removed;
    }
    {
        std::lock_guard lock(m_mutex);
        if (column < 0 || column >= m_columnsAhead) return false;
    }
    Enqueue(Command(Kind::DeleteColumn, column));
    return true;
}

void WorkerAdapter::InsertColumn(int32_t index, std::string title, int32_t width) {
    if (OnUiThread()) {
        ApplyColumnCalls();
        Apply(Command(Kind::InsertColumn, index, width, std::move(title)));
        std::lock_guard lock(m_mutex);
        m_columnsAhead = m_model->columnCount();
        return;
    }
    Enqueue(Command(Kind::InsertColumn, index, width, std::move(title)));
}

int32_t WorkerAdapter::InsertItem(std::string text, std::string path) {
    if (OnUiThread()) {
        ApplyAll();
        const int32_t row = m_model->StageRow(text, path);
        m_model->Publish();
        std::lock_guard lock(m_mutex);
        m_rowsAhead = m_model->StoredRows();
        return row;
    }
    std::unique_lock lock(m_mutex);
    m_roomCv.wait(lock, [this] { return m_closed || m_queuedCalls < kQueueLimit; });
    const int32_t row = m_rowsAhead++;
    if (m_closed) return row;
    m_queue.emplace_back(Kind::InsertItem, row, 0, std::move(text), std::move(path));
    ++m_queuedCalls;
    ++m_sent;
    ScheduleLocked(lock);
    return row;
}

int32_t WorkerAdapter::InsertLineRow(std::string_view text, std::string_view path,
                                     std::string_view count, std::string_view pos,
                                     std::string_view line) {
    // Numbers longer than a byte can say do not occur; they take the long way.
    if (OnUiThread() || count.size() > 255 || pos.size() > 255) {
        return IResultsList::InsertLineRow(text, path, count, pos, line);
    }
    Command command(Kind::InsertLineRow, 0, 0, std::string(text), std::string(path));
    command.cells.reserve(count.size() + pos.size() + line.size());
    command.cells.append(count).append(pos).append(line);
    command.countLength = static_cast<uint8_t>(count.size());
    command.posLength = static_cast<uint8_t>(pos.size());
    std::unique_lock lock(m_mutex);
    m_roomCv.wait(lock, [this] { return m_closed || m_queuedCalls < kQueueLimit; });
    const int32_t row = m_rowsAhead++;
    if (m_closed) return row;
    command.a = row;
    m_queue.push_back(std::move(command));
    // It stands for the four calls it replaces, so the queue holds no more
    // rows than before.
    m_queuedCalls += 4;
    ++m_sent;
    ScheduleLocked(lock);
    return row;
}

void WorkerAdapter::SetItemText(int32_t row, int32_t subItem, std::string text) {
    if (OnUiThread()) {
        ApplyAll();
        m_model->SetCell(row, subItem, text);
        m_model->Publish();
        return;
    }
    Enqueue(Command(Kind::SetText, row, subItem, std::move(text)));
}

void WorkerAdapter::SetColumnWidth(int32_t column, int32_t width) {
    if (OnUiThread()) {
        ApplyColumnCalls();
        Apply(Command(Kind::Width, column, width));
        return;
    }
    Enqueue(Command(Kind::Width, column, width));
}

void WorkerAdapter::WaitUntilApplied() {
    if (OnUiThread()) {
        ApplyAll();
        return;
    }
    std::unique_lock lock(m_mutex);
    const uint64_t target = m_sent;
    m_appliedCv.wait(lock, [&] { return m_closed || m_applied >= target; });
}

void WorkerAdapter::Close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_queue.clear();
        m_queuedCalls = 0;
        m_slots = {};
    }
    m_batch.clear();
    m_batchNext = 0;
    m_roomCv.notify_all();
    m_appliedCv.notify_all();
}

void WorkerAdapter::ApplyAll() {
    Drain(-1);
}

void WorkerAdapter::ApplyColumnCalls() {
    auto isColumnCall = [](const Command& command) {
        return command.kind == Kind::DeleteColumn || command.kind == Kind::InsertColumn ||
               command.kind == Kind::Width;
    };
    std::vector<Command> calls;
    // The batch in hand was queued before whatever waits in the queue.
    auto takeFrom = [&](std::vector<Command>& commands, size_t first) {
        for (size_t i = first; i < commands.size(); ++i) {
            if (!isColumnCall(commands[i])) continue;
            calls.push_back(std::move(commands[i]));
            commands[i] = Command(Kind::None);
        }
    };
    {
        std::lock_guard lock(m_mutex);
        if (!m_columnCallsQueued) return;
        m_columnCallsQueued = false;
        takeFrom(m_batch, m_batchNext);
        takeFrom(m_queue, 0);
    }
    for (const Command& call : calls) Apply(call);
}

void WorkerAdapter::Drain(int budgetMs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (m_batchNext == m_batch.size()) {
            // Outside the lock, and cheap: each text was released as it was
            // applied, within the slice's time.
            m_batch.clear();
            m_batchNext = 0;
            std::unique_lock lock(m_mutex);
            m_batch.swap(m_queue);
            m_queuedCalls = 0;
            m_batchSlots = std::move(m_slots);
            m_slots = {};
            m_batchSent = m_sent;
            lock.unlock();
            m_roomCv.notify_all();
        }
        while (m_batchNext < m_batch.size()) {
            Command& command = m_batch[m_batchNext++];
            Apply(command);
            std::string().swap(command.text);
            std::string().swap(command.path);
            std::string().swap(command.cells);
            if (budgetMs >= 0 && (m_batchNext & 255) == 0 && clock.elapsed() >= budgetMs) break;
        }
        m_model->Publish();
        if (m_batchNext < m_batch.size()) {
            // Out of time: the rest of this batch goes first in the next slice.
            QTimer::singleShot(0, this, [this] { Drain(kSliceMs); });
            return;
        }
        ApplySlots(m_batchSlots);
        bool more;
        {
            std::lock_guard lock(m_mutex);
            m_applied = std::max(m_applied, m_batchSent);
            more =
                !m_closed && (!m_queue.empty() || m_slots.status || m_slots.range || m_slots.pos);
            if (!more) m_scheduled = false;
        }
        m_appliedCv.notify_all();
        if (!more) return;
        if (budgetMs >= 0 && clock.elapsed() >= budgetMs) {
            QTimer::singleShot(0, this, [this] { Drain(kSliceMs); });
            return;
        }
    }
}

void WorkerAdapter::Apply(const Command& command) {
    switch (command.kind) {
        case Kind::None:
            break;
        case Kind::DeleteAll:
            m_model->Clear();
            break;
        case Kind::DeleteColumn:
            m_model->RemoveColumn(command.a);
            break;
        case Kind::InsertColumn: {
            const int32_t at = m_model->InsertColumn(command.a, FromBytes(command.text));
            m_view->SetColumnWidth(at, command.b);
            break;
        }
        case Kind::InsertItem:
            m_model->StageRow(command.text, command.path);
            break;
        case Kind::InsertLineRow: {
            const int32_t row = m_model->StageRow(command.text, command.path);
            const std::string_view cells = command.cells;
            m_model->SetCell(row, 2, cells.substr(0, command.countLength));
            m_model->SetCell(row, 1, cells.substr(command.countLength, command.posLength));
            m_model->SetCell(row, 3, cells.substr(command.countLength + command.posLength));
            break;
        }
        case Kind::SetText:
            m_model->SetCell(command.a, command.b, command.text);
            break;
        case Kind::Width:
            m_view->SetColumnWidth(command.a, command.b);
            break;
    }
}

void WorkerAdapter::ApplySlots(Slots& pending) {
    if (pending.status) m_status->setText(FromBytes(*pending.status));
    if (pending.range) m_progress->setRange(pending.range->first, pending.range->second);
    // The native bar clamps a position outside its range; Qt would ignore it.
    if (pending.pos) {
        m_progress->setValue(
            std::clamp(*pending.pos, m_progress->minimum(), m_progress->maximum()));
    }
    pending = {};
}
