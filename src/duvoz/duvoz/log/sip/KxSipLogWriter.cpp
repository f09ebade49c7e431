#include "duvoz/duvoz/log/sip/KxSipLogWriter.h"

#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/log/sip/KxSipLogRecordDao.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kx {

namespace {

using Clock = std::chrono::steady_clock;

// A sent chat message passes about nine datagrams within a few tens of
// milliseconds: most of them share a transaction.
constexpr auto batchWindow = std::chrono::milliseconds(50);
constexpr std::size_t maxBatch = 256;
// Rows are a few kilobytes each: a SIP burst far beyond any real one fits.
constexpr std::size_t capacity = 4096;
// While another connection holds log.db's write lock, a batch is tried
// again this often (each try itself waits out the busy time-out) for this
// long; only then, or when the log database closes meanwhile, do its rows
// go, counted and logged.
constexpr auto retryDelay = std::chrono::milliseconds(250);
constexpr auto lockPatience = std::chrono::seconds(60);

enum class Outcome { Written, Locked, NoDatabase };

struct Pending
{
    SipLogRecord record;
    bool isRequest = false;
    std::int64_t now = 0;
    Clock::time_point queuedAt;
};

class Writer
{
public:
    ~Writer() { stop(); }

    void enqueue(Pending pending)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        assert(std::this_thread::get_id() != m_thread.get_id());
        m_changed.wait(lock, [this] { return m_queue.size() < capacity; });
        m_queue.push_back(std::move(pending));
        ++m_queued;
        if (!m_running) {
            // The last thread has let go of the lock for good; only its clean-up may be left.
            if (m_thread.joinable())
                m_thread.join();
            m_running = true;
            m_thread = std::thread([this] { run(); });
        }
        m_wake.notify_one();
    }

    void flush()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const std::uint64_t target = m_queued;
        m_flushTarget = std::max(m_flushTarget, target);
        m_wake.notify_one();
        m_changed.wait(lock, [this, target] { return m_written >= target || !m_running; });
    }

    void stop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_wake.notify_one();
        m_changed.wait(lock, [this] { return !m_running; });
        if (m_thread.joinable())
            m_thread.join();
        m_stopping = false;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                break;
            const Clock::time_point due = m_queue.front().queuedAt + batchWindow;
            m_wake.wait_until(lock, due, [this] {
                return m_stopping || m_flushTarget > m_written || m_queue.size() >= maxBatch;
            });
            const auto end =
                m_queue.begin() + static_cast<std::ptrdiff_t>(std::min(m_queue.size(), maxBatch));
            std::vector<Pending> batch(std::make_move_iterator(m_queue.begin()),
                                       std::make_move_iterator(end));
            m_queue.erase(m_queue.begin(), end);
            m_changed.notify_all(); // room in the queue
            if (m_stopping && m_lockedAtStop) {
                // The file closes and the lock is still held: the rest goes
                // without another wait.
                drop(batch.size(), "log.db stayed locked by another connection until it closed");
            } else {
                lock.unlock();
                writeOrDrop(batch);
                lock.lock();
            }
            m_written += batch.size();
            m_changed.notify_all();
        }
        // Nothing is taken under the lock after this.
        m_running = false;
        m_lockedAtStop = false;
        m_changed.notify_all();
        lock.unlock();
        m_statements.reset();
        m_connection.reset();
    }

    // Writes the batch, trying again while log.db is locked; drops it
    // (counted and logged) only past the patience, or once the log database
    // closes with the lock still held, or when none is open at all.
    void writeOrDrop(const std::vector<Pending>& batch)
    {
        const Clock::time_point since = Clock::now();
        bool lastTry = false;
        for (bool waited = false;; waited = true) {
            const Outcome outcome = write(batch);
            if (outcome == Outcome::Written)
                return;
            std::unique_lock<std::mutex> lock(m_mutex);
            if (outcome == Outcome::NoDatabase) {
                drop(batch.size(), "no log database is open");
                return;
            }
            if (lastTry || Clock::now() - since >= lockPatience) {
                m_lockedAtStop = m_stopping;
                drop(batch.size(), m_stopping ? "log.db stayed locked by another connection until it closed"
                                              : "log.db stayed locked by another connection");
                return;
            }
            if (!waited)
                KXLOG_WARN("{} SIP log row(s) wait for log.db, locked by another connection", batch.size());
            m_wake.wait_for(lock, retryDelay, [this] { return m_stopping; });
            lastTry = m_stopping;
        }
    }

    // Under m_mutex.
    void drop(std::size_t rows, const char* why)
    {
        m_dropped += rows;
        KXLOG_ERROR("{} SIP log row(s) not written: {}; {} dropped since the program started", rows, why,
                    m_dropped);
    }

    Outcome write(const std::vector<Pending>& batch)
    {
        KxDatabase::Connection connection = LogDatabase::openDatabase();
        if (!connection) {
            // The default instance is open, but this thread's connection to
            // it could not be made yet (log.db locked while it opened).
            return LogDatabase::isDefaultInstanceOpen() ? Outcome::Locked : Outcome::NoDatabase;
        }
        if (connection != m_connection) {
            // Another log database (another user's, or one opened again):
            // statements belong to the connection they were made on.
            m_statements.reset();
            m_connection = std::move(connection);
            m_statements = std::make_unique<SipLogRecordDao::Statements>(*m_connection);
        }
        // The write lock first, for the whole batch: while another
        // connection holds it past the busy time-out, no row has failed yet
        // and the batch is tried again whole.
        try {
            KxStatement::execute(*m_connection, "BEGIN IMMEDIATE");
        } catch (const SQLite::Exception& e) {
            if (isLocked(e))
                return Outcome::Locked;
            // Each row then commits on its own.
            KXLOG_ERROR("Cannot begin a transaction for SIP log rows: {}", e.what());
        } catch (const std::exception& e) {
            KXLOG_ERROR("Cannot begin a transaction for SIP log rows: {}", e.what());
        }
        for (const Pending& pending : batch)
            m_statements->save(pending.record, pending.isRequest, pending.now);
        if (sqlite3_get_autocommit(m_connection->getHandle()) == 0) {
            try {
                KxStatement::execute(*m_connection, "COMMIT");
            } catch (const std::exception& e) {
                m_connection->tryExec("ROLLBACK");
                const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&e);
                if (sqlite && isLocked(*sqlite))
                    return Outcome::Locked;
                KXLOG_ERROR("Cannot commit SIP log rows: {}", e.what());
            }
        }
        return Outcome::Written;
    }

    static bool isLocked(const SQLite::Exception& e)
    {
        const int code = e.getErrorCode() & 0xff;
        return code == SQLITE_BUSY || code == SQLITE_LOCKED;
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;    // the writer: rows came, a flush or the stop
    std::condition_variable m_changed; // the others: room in the queue, rows written, the writer ended
    std::deque<Pending> m_queue;
    std::uint64_t m_queued = 0;
    std::uint64_t m_written = 0;
    std::uint64_t m_flushTarget = 0;
    bool m_running = false;
    bool m_stopping = false;
    // The batch in hand went for the lock while the log database closed.
    bool m_lockedAtStop = false;
    std::uint64_t m_dropped = 0;
    std::thread m_thread;
    // The writer thread's own.
    KxDatabase::Connection m_connection;
    std::unique_ptr<SipLogRecordDao::Statements> m_statements;
};

Writer& writer()
{
    static Writer w;
    return w;
}

} // namespace

void SipLogWriter::enqueue(SipLogRecord record, bool isRequest, std::int64_t now)
{
    writer().enqueue(Pending{std::move(record), isRequest, now, Clock::now()});
}

void SipLogWriter::flush()
{
    writer().flush();
}

void SipLogWriter::stop()
{
    writer().stop();
}

} // namespace kx
