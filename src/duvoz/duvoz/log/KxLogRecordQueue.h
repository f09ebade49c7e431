#pragma once

#include "duvoz/duvoz/dao/KxBaseDao.h"
#include "duvoz/duvoz/log/KxLog.h"

#include <SQLiteCpp/Database.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace kx {

// Log records waiting in memory for the log database to open, in key order.
// The queue is bounded in records and bytes: beyond either bound the oldest
// records (lowest keys) are dropped, with one warning per overflow, so a log
// database that never opens cannot exhaust memory. A flush writes every
// record in one transaction and empties the queue only when all were written,
// so a failed flush leaves nothing behind in the table and can be repeated.
// Safe to use from any thread.
template<typename T>
class LogRecordQueue
{
public:
    using Key = int64_t;
    using SizeOf = std::size_t (*)(const T&);

    LogRecordQueue(const char* name, std::size_t maxRecords, std::size_t maxBytes, SizeOf sizeOf)
        : m_name(name), m_maxRecords(maxRecords), m_maxBytes(maxBytes), m_sizeOf(sizeOf)
    {
    }
    LogRecordQueue(const LogRecordQueue&) = delete;
    LogRecordQueue& operator=(const LogRecordQueue&) = delete;

    // Stores the record under the key, replacing one stored there.
    void put(Key key, T record)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        putLocked(key, std::move(record));
    }

    // Stores the record after every record queued so far.
    void append(T record)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Key key = m_records.empty() ? 0 : m_records.rbegin()->first + 1;
        putLocked(key, std::move(record));
    }

    // Changes the record stored under the key; false when there is none.
    bool update(Key key, const std::function<void(T&)>& change)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_records.find(key);
        if (found == m_records.end())
            return false;
        m_bytes -= m_sizeOf(found->second);
        change(found->second);
        m_bytes += m_sizeOf(found->second);
        trimLocked();
        return true;
    }

    // Writes every record, in key order, in one transaction, and empties the
    // queue when that succeeded. True also for an empty queue (nothing is touched).
    bool flush(SQLite::Database& database)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_records.empty())
            return true;
        std::vector<const T*> records;
        records.reserve(m_records.size());
        for (const auto& entry : m_records)
            records.push_back(&entry.second);
        if (!KxBaseDao<T>::insertAll(records, database))
            return false;
        clearLocked();
        return true;
    }

    // Drops every record; returns how many there were.
    std::size_t discard()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::size_t count = m_records.size();
        clearLocked();
        return count;
    }

    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records.size();
    }

    std::size_t bytes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }

    // Copies of the queued records in key order.
    std::vector<T> records() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<T> copies;
        copies.reserve(m_records.size());
        for (const auto& entry : m_records)
            copies.push_back(entry.second);
        return copies;
    }

    std::size_t maxRecords() const { return m_maxRecords; }
    std::size_t maxBytes() const { return m_maxBytes; }

private:
    void putLocked(Key key, T record)
    {
        const auto found = m_records.find(key);
        if (found != m_records.end()) {
            m_bytes -= m_sizeOf(found->second);
            m_records.erase(found);
        }
        m_bytes += m_sizeOf(record);
        m_records.emplace(key, std::move(record));
        trimLocked();
    }

    void trimLocked()
    {
        std::size_t dropped = 0;
        while (!m_records.empty() && (m_records.size() > m_maxRecords || m_bytes > m_maxBytes)) {
            m_bytes -= m_sizeOf(m_records.begin()->second);
            m_records.erase(m_records.begin());
            ++dropped;
        }
        if (dropped > 0 && !m_overflowReported) {
            m_overflowReported = true;
            KXLOG_WARN("The {} queue is full ({} records or {} bytes): dropping its oldest records until log.db "
                       "opens",
                       m_name, m_maxRecords, m_maxBytes);
        }
    }

    void clearLocked()
    {
        m_records.clear();
        m_bytes = 0;
        m_overflowReported = false;
    }

    const char* const m_name;
    const std::size_t m_maxRecords;
    const std::size_t m_maxBytes;
    const SizeOf m_sizeOf;
    mutable std::mutex m_mutex;
    std::map<Key, T> m_records;
    std::size_t m_bytes = 0;
    bool m_overflowReported = false;
};

} // namespace kx
