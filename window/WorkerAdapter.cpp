#include "window/WorkerAdapter.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <cstdint>

#include "window/ResultsModel.h"
#include "window/ResultsView.h"

namespace {

// Longest stretch the UI thread spends applying worker calls before it goes
// back to its event loop.
constexpr int kSliceMs = 15;

QString FromBytes(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A file id the model was never told of: its rows are dropped.
constexpr uint32_t kNoFile = UINT32_MAX;

// The window holds a search's rows until the next search drops them, and the
// workers' buffers come and go with each search. By default the heap keeps a
// freed top of up to 64 MiB per arena (the limit follows the largest block
// freed) and malloc_trim reaches only the main arena's: after a search of 3 M
// rows, a search of 39 left the window at 2.6 times its first size. A fixed
// limit of 1 MiB gives the freed top back as it is freed (1.2 times); blocks
// stay on the heap up to 32 MiB, where the moving limit ends up anyway.
void TuneHeap() {
#ifdef __GLIBC__
    static const bool tuned = [] {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 20);
        return true;
    }();
    (void)tuned;
#endif
}

}  // namespace

WorkerAdapter::WorkerAdapter(QLabel* status, QProgressBar* progress, ResultsView* view,
                             ResultsModel* model, QObject* parent)
    : QObject(parent), m_status(status), m_progress(progress), m_view(view), m_model(model) {
    TuneHeap();
}

WorkerAdapter::~WorkerAdapter() {
    Close();
}

void WorkerAdapter::Queue::Reset() {
    commands.clear();
    rows.clear();
    text.clear();
    widths.clear();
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

bool WorkerAdapter::WaitForRoomLocked(std::unique_lock<std::mutex>& lock) {
    // Woken by Drain when it takes the queue over (room again: the queue is
    // then empty) and by Close when the window goes; a cancel does not wake
    // it, but the UI thread drains whatever the worker does, so the wait ends
    // within a slice and the worker sees the cancel at its next poll.
    m_roomCv.wait(lock, [this] { return m_closed || m_queuedCalls < kQueueLimit; });
    return !m_closed;
}

void WorkerAdapter::QueuedLocked(std::unique_lock<std::mutex>& lock, size_t calls) {
    m_queuedCalls += calls;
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

void WorkerAdapter::SetupColumns(std::span<const ColumnSetup> columns) {
    if (!OnUiThread()) {
        // The model is the UI thread's; the report sets columns up only there.
        std::vector<ColumnSetup> copy(columns.begin(), columns.end());
        QMetaObject::invokeMethod(
            this, [this, copy] { SetupColumns(copy); }, Qt::QueuedConnection);
        return;
    }
    // Widths queued before this call are older than these columns.
    ApplyColumnCalls();
    while (m_model->RemoveColumn(0)) {
    }
    for (const ColumnSetup& column : columns) {
        const int32_t at = m_model->InsertColumn(m_model->columnCount(), FromBytes(column.title));
        m_view->SetColumnWidth(at, column.width);
    }
}

void WorkerAdapter::SetColumnWidths(const std::array<int32_t, kColumnCount>& widths) {
    if (OnUiThread()) {
        ApplyColumnCalls();
        ApplyWidths(widths);
        return;
    }
    std::unique_lock lock(m_mutex);
    if (!WaitForRoomLocked(lock)) return;
    m_queue.commands.push_back(
        Command{Kind::Widths, static_cast<int32_t>(m_queue.widths.size()), 0, 0, 0});
    m_queue.widths.push_back(widths);
    m_columnCallsQueued = true;
    QueuedLocked(lock, 1);
}

void WorkerAdapter::ReleaseFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void WorkerAdapter::Clear() {
    if (OnUiThread()) {
        ApplyAll();
        m_model->Clear();
        std::vector<uint32_t>().swap(m_files);
        ReleaseFreedMemory();
        return;
    }
    std::unique_lock lock(m_mutex);
    if (!WaitForRoomLocked(lock)) return;
    m_queue.commands.push_back(Command{Kind::Clear});
    QueuedLocked(lock, 1);
}

void WorkerAdapter::BeginFile(const FileBegan& file) {
    if (OnUiThread()) {
        ApplyAll();
        if (file.id >= m_files.size()) m_files.resize(file.id + size_t{1}, kNoFile);
        m_files[file.id] = m_model->AddFile(file.name, file.path);
        return;
    }
    std::unique_lock lock(m_mutex);
    if (!WaitForRoomLocked(lock)) return;
    Command command{Kind::BeginFile, static_cast<int32_t>(file.id),
                    static_cast<int64_t>(file.name.size()), m_queue.text.size(),
                    file.name.size() + file.path.size()};
    m_queue.text.append(file.name).append(file.path);
    m_queue.commands.push_back(command);
    QueuedLocked(lock, 1);
}

void WorkerAdapter::AddRows(std::span<const ReportRow> rows) {
    if (rows.empty()) return;
    if (OnUiThread()) {
        ApplyAll();
        for (const ReportRow& row : rows) {
            m_model->StageRow(ModelFile(row.file), row.line, row.count, row.text, row.snip,
                              row.facts);
        }
        m_model->Publish();
        return;
    }
    std::unique_lock lock(m_mutex);
    if (!WaitForRoomLocked(lock)) return;
    Queue& queue = m_queue;
    const size_t first = queue.rows.size();
    for (const ReportRow& row : rows) {
        queue.rows.push_back(QueuedRow{
            row.file, row.line, row.count, queue.text.size(),
            static_cast<uint32_t>(row.text.size()), static_cast<uint32_t>(row.snip.text.size()),
            row.snip.at, row.snip.more, row.facts.at, row.facts.bytes, row.facts.hash});
        queue.text.append(row.text).append(row.snip.text);
    }
    // Runs of rows with nothing between them are one command.
    if (!queue.commands.empty() && queue.commands.back().kind == Kind::AddRows) {
        queue.commands.back().b += static_cast<int64_t>(rows.size());
    } else {
        queue.commands.push_back(Command{Kind::AddRows, static_cast<int32_t>(first),
                                         static_cast<int64_t>(rows.size()), 0, 0});
    }
    m_rowsSent += rows.size();
    QueuedLocked(lock, rows.size());
}

void WorkerAdapter::SetCount(int32_t row, int64_t count) {
    if (OnUiThread()) {
        ApplyAll();
        m_model->SetCount(row, count);
        m_model->Publish();
        return;
    }
    std::unique_lock lock(m_mutex);
    if (!WaitForRoomLocked(lock)) return;
    if (!m_queue.commands.empty()) {
        Command& last = m_queue.commands.back();
        if (last.kind == Kind::SetCount && last.a == row) {
            last.b = count;
            ++m_sent;
            ScheduleLocked(lock);
            return;
        }
    }
    m_queue.commands.push_back(Command{Kind::SetCount, row, count, 0, 0});
    QueuedLocked(lock, 1);
}

void WorkerAdapter::WaitUntilApplied() {
    if (OnUiThread()) {
        ApplyAll();
        return;
    }
    std::unique_lock lock(m_mutex);
    const uint64_t target = m_sent;
    // Woken by Drain each time a batch is applied (m_applied moves on) and by
    // Close; the UI thread drains as long as it runs its event loop, and the
    // window closes the adapter before it stops doing so.
    m_appliedCv.wait(lock, [&] { return m_closed || m_applied >= target; });
}

void WorkerAdapter::Close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_queue = Queue();
        m_queuedCalls = 0;
        m_slots = {};
    }
    m_batch = Queue();
    m_batchNext = 0;
    m_batchRow = 0;
    m_roomCv.notify_all();
    m_appliedCv.notify_all();
}

uint64_t WorkerAdapter::RowsSent() {
    std::lock_guard lock(m_mutex);
    return m_rowsSent;
}

void WorkerAdapter::ApplyAll() {
    Drain(-1);
}

void WorkerAdapter::ApplyColumnCalls() {
    std::vector<std::array<int32_t, kColumnCount>> calls;
    // The batch in hand was queued before whatever waits in the queue.
    auto takeFrom = [&](Queue& queue, size_t first) {
        for (size_t i = first; i < queue.commands.size(); ++i) {
            Command& command = queue.commands[i];
            if (command.kind != Kind::Widths) continue;
            calls.push_back(queue.widths[static_cast<size_t>(command.a)]);
            command = Command{Kind::None};
        }
    };
    {
        std::lock_guard lock(m_mutex);
        if (!m_columnCallsQueued) return;
        m_columnCallsQueued = false;
        takeFrom(m_batch, m_batchNext);
        takeFrom(m_queue, 0);
    }
    for (const auto& widths : calls) ApplyWidths(widths);
}

void WorkerAdapter::Drain(int budgetMs) {
    QElapsedTimer clock;
    clock.start();
    const QElapsedTimer* timer = budgetMs >= 0 ? &clock : nullptr;
    for (;;) {
        if (m_batchNext == m_batch.commands.size()) {
            m_batch.Reset();
            m_batchNext = 0;
            m_batchRow = 0;
            std::unique_lock lock(m_mutex);
            // The emptied buffers go back to the queue, so a steady stream of
            // rows allocates nothing.
            std::swap(m_batch, m_queue);
            m_queuedCalls = 0;
            m_batchSlots = std::move(m_slots);
            m_slots = {};
            m_batchSent = m_sent;
            lock.unlock();
            m_roomCv.notify_all();
        }
        bool outOfTime = false;
        while (m_batchNext < m_batch.commands.size()) {
            const Command& command = m_batch.commands[m_batchNext];
            m_batchRow += Apply(command, m_batchRow, timer, budgetMs);
            if (command.kind == Kind::AddRows && m_batchRow < command.b) {
                outOfTime = true;
                break;
            }
            m_batchRow = 0;
            ++m_batchNext;
            if (timer != nullptr && (m_batchNext & 255) == 0 && clock.elapsed() >= budgetMs) {
                outOfTime = m_batchNext < m_batch.commands.size();
                break;
            }
        }
        m_model->Publish();
        if (outOfTime) {
            // The rest of this batch goes first in the next slice.
            QTimer::singleShot(0, this, [this] { Drain(kSliceMs); });
            return;
        }
        ApplySlots(m_batchSlots);
        bool more;
        {
            std::lock_guard lock(m_mutex);
            m_applied = std::max(m_applied, m_batchSent);
            more =
                !m_closed && (!m_queue.Empty() || m_slots.status || m_slots.range || m_slots.pos);
            if (!more) m_scheduled = false;
        }
        m_appliedCv.notify_all();
        if (!more) {
            // A burst of rows leaves big buffers behind; a search's end must
            // not keep them.
            if (m_batch.rows.capacity() > kQueueLimit / 4) {
                m_batch = Queue();
                m_batchNext = 0;
                m_batchRow = 0;
            }
            return;
        }
        if (budgetMs >= 0 && clock.elapsed() >= budgetMs) {
            QTimer::singleShot(0, this, [this] { Drain(kSliceMs); });
            return;
        }
    }
}

int64_t WorkerAdapter::Apply(const Command& command, int64_t from, const QElapsedTimer* clock,
                             int budgetMs) {
    switch (command.kind) {
        case Kind::None:
            break;
        case Kind::Clear:
            m_model->Clear();
            std::vector<uint32_t>().swap(m_files);
            ReleaseFreedMemory();
            break;
        case Kind::Widths:
            ApplyWidths(m_batch.widths[static_cast<size_t>(command.a)]);
            break;
        case Kind::BeginFile: {
            const std::string_view text =
                std::string_view(m_batch.text).substr(command.textOffset, command.textLength);
            const auto nameLength = static_cast<size_t>(command.b);
            const auto id = static_cast<size_t>(command.a);
            if (id >= m_files.size()) m_files.resize(id + 1, kNoFile);
            m_files[id] = m_model->AddFile(text.substr(0, nameLength), text.substr(nameLength));
            break;
        }
        case Kind::AddRows: {
            const std::string_view text = m_batch.text;
            const QueuedRow* rows = m_batch.rows.data() + command.a;
            for (int64_t i = from; i < command.b; ++i) {
                const QueuedRow& row = rows[i];
                const LineSnip snip{row.snipAt,
                                    text.substr(row.textOffset + row.textLength, row.snipLength),
                                    row.snipMore};
                LineFacts facts;
                facts.at = row.at;
                facts.bytes = row.bytes;
                facts.hash = row.hash;
                m_model->StageRow(ModelFile(row.file), row.line, row.count,
                                  text.substr(row.textOffset, row.textLength), snip, facts);
                if (clock != nullptr && ((i + 1) & 1023) == 0 && clock->elapsed() >= budgetMs) {
                    return i + 1 - from;
                }
            }
            return command.b - from;
        }
        case Kind::SetCount:
            m_model->SetCount(command.a, command.b);
            break;
    }
    return 0;
}

void WorkerAdapter::ApplyWidths(const std::array<int32_t, kColumnCount>& widths) {
    for (int32_t column = 0; column < kColumnCount; ++column) {
        m_view->SetColumnWidth(column, widths[static_cast<size_t>(column)]);
    }
}

uint32_t WorkerAdapter::ModelFile(FileId file) const {
    return file < m_files.size() ? m_files[file] : kNoFile;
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
