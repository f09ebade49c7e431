#pragma once

#include "models/ChatMessage.h"

#include <memory>
#include <unordered_map>

namespace core::connect {

// The chat engine's records of what it sent and still waits to hear the end
// of: a chat message's copies, or an acknowledgement. Each SIP status finds
// its record by the pointer the request carried, and the resend loop asks
// for each stored row whether its record is out: both are looked up, not
// searched, so a sender with thousands in flight pays the same per status as
// one with a handful. A record is known by the row id it had when it went
// out. GUI thread only, as the engine.
class InFlightRecords
{
public:
    using Record = std::shared_ptr<ChatMessage>;

    // False when the record was in already.
    bool insert(const Record& record);
    // How many were taken out (0 or 1).
    size_t erase(const Record& record);
    size_t count(const Record& record) const { return m_records.count(record.get()); }
    // The record whose object is `record` (a request's user data); null when
    // none is in flight.
    Record find(const void* record) const;
    bool holdsId(int id) const { return m_ids.count(id) != 0; }
    // Every record of that row.
    void eraseId(int id);
    size_t size() const { return m_records.size(); }
    bool empty() const { return m_records.empty(); }
    void clear();

    // Every record, in no order.
    template<typename Function>
    void forEach(Function function) const
    {
        for (const auto& entry : m_records)
            function(entry.second.record);
    }

private:
    struct Entry
    {
        Record record;
        int id = 0;
    };
    std::unordered_map<const void*, Entry> m_records;
    // Row id -> how many records of it are in flight.
    std::unordered_map<int, int> m_ids;
};

} // namespace core::connect
