/*
 * Translates group records to table rows and back for the generic KxBaseDao code, with the text
 * kivo_id as the primary key. bind and fillFromQuery have to name the same columns, or a field
 * would be lost between writing and reading.
 */
#include "duvoz/duvoz/dao/KxKivoGroupDao.h"

#include "duvoz/duvoz/dao/KxTableCatalogue.h"

#include <SQLiteCpp/Statement.h>

KX_DAO_TABLE_FROM_CATALOGUE(kx::KivoGroup, KivoGroup);

template <> std::string KxBaseDao<kx::KivoGroup>::primaryKey(const kx::KivoGroup& record)
{
    return record.kivoId;
}

template <> void KxBaseDao<kx::KivoGroup>::setPrimaryKey(kx::KivoGroup* record, const std::string& key)
{
    record->kivoId = key;
}

template <>
void KxBaseDao<kx::KivoGroup>::bind(SQLite::Statement& query, const kx::KivoGroup& record,
                                    bool skipPrimaryKey)
{
    // Left out for statements that have no ":kivo_id" placeholder, where binding the name would
    // throw.
    if (!skipPrimaryKey)
        query.bind(":kivo_id", record.kivoId);
    query.bind(":parent_kivo_id", record.parentKivoId);
    query.bind(":name", record.name);
    query.bind(":acronym", record.acronym);
    query.bind(":open_membership", record.openMembership ? 1 : 0);
    query.bind(":belongs", record.belongs ? 1 : 0);
    query.bind(":can_broadcast", record.canBroadcast ? 1 : 0);
    query.bind(":can_message", record.canMessage ? 1 : 0);
    query.bind(":deleted", record.deleted ? 1 : 0);
    // The type passes through as a plain number in both directions, so a value this code has no
    // name for survives being read and written.
    query.bind(":type", record.groupType);
}

template <> void KxBaseDao<kx::KivoGroup>::fillFromQuery(kx::KivoGroup* record, SQLite::Statement& query)
{
    using kx::dao::intColumn;
    using kx::dao::textColumn;
    record->kivoId = textColumn(query, "kivo_id");
    record->parentKivoId = textColumn(query, "parent_kivo_id");
    record->name = textColumn(query, "name");
    record->acronym = textColumn(query, "acronym");
    // For the flags anything but 0 is true, while bind writes 1 or 0: a stored 2 reads as true and
    // would be written back as 1.
    record->openMembership = intColumn(query, "open_membership") != 0;
    record->belongs = intColumn(query, "belongs") != 0;
    record->canBroadcast = intColumn(query, "can_broadcast") != 0;
    record->canMessage = intColumn(query, "can_message") != 0;
    record->deleted = intColumn(query, "deleted") != 0;
    record->groupType = intColumn(query, "type");
}
