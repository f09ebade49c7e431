/*
 * Keeps two maps in step: records by object address, and a count per row id, so holdsId needs no
 * scan.
 */
#include "core/connect/InFlightRecords.h"

#include <vector>

namespace core::connect {

bool InFlightRecords::insert(const Record& record)
{
    if (!record)
        return false;
    // The id is copied into the entry, so erase lowers the same count even if the record's id
    // changes meanwhile.
    const bool added = m_records.emplace(record.get(), Entry{record, record->id}).second;
    if (added)
        ++m_ids[record->id];
    return added;
}

size_t InFlightRecords::erase(const Record& record)
{
    const auto it = m_records.find(record.get());
    if (it == m_records.end())
        return 0;
    const auto id = m_ids.find(it->second.id);
    // With two records of row 7, the first erase leaves 1, the second removes the id: holdsId
    // tests presence only.
    if (id != m_ids.end() && --id->second <= 0)
        m_ids.erase(id);
    m_records.erase(it);
    return 1;
}

InFlightRecords::Record InFlightRecords::find(const void* record) const
{
    const auto it = m_records.find(record);
    return it == m_records.end() ? nullptr : it->second.record;
}

void InFlightRecords::eraseId(int id)
{
    if (!holdsId(id))
        return;
    // Collected first, since erasing inside the loop would invalidate its iterator.
    std::vector<Record> matching;
    for (const auto& entry : m_records) {
        if (entry.second.id == id)
            matching.push_back(entry.second.record);
    }
    for (const Record& record : matching)
        erase(record);
}

void InFlightRecords::clear()
{
    m_records.clear();
    m_ids.clear();
}

} // namespace core::connect
