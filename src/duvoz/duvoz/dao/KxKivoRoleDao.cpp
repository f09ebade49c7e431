/*
 * Translates role records to table rows and back for the generic KxBaseDao code, keyed by the text
 * kivo_id.
 */
#include "duvoz/duvoz/dao/KxKivoRoleDao.h"

#include "duvoz/duvoz/dao/KxTableCatalogue.h"

#include <SQLiteCpp/Statement.h>

KX_DAO_TABLE_FROM_CATALOGUE(kx::KivoRole, KivoRole);

template <> std::string KxBaseDao<kx::KivoRole>::primaryKey(const kx::KivoRole& record)
{
    return record.kivoId;
}

template <> void KxBaseDao<kx::KivoRole>::setPrimaryKey(kx::KivoRole* record, const std::string& key)
{
    record->kivoId = key;
}

template <>
void KxBaseDao<kx::KivoRole>::bind(SQLite::Statement& query, const kx::KivoRole& record, bool skipPrimaryKey)
{
    if (!skipPrimaryKey)
        query.bind(":kivo_id", record.kivoId);
    query.bind(":name", record.name);
    query.bind(":acronym", record.acronym);
    // Of the parent group just the id goes into the row.
    query.bind(":parent_group_kivo_id", record.parentGroup.kivoId);
}

template <> void KxBaseDao<kx::KivoRole>::fillFromQuery(kx::KivoRole* record, SQLite::Statement& query)
{
    record->kivoId = kx::dao::textColumn(query, "kivo_id");
    record->name = kx::dao::textColumn(query, "name");
    record->acronym = kx::dao::textColumn(query, "acronym");
    // The parent's other fields are not touched here: whoever needs its name or flags has to read
    // the group by this id.
    record->parentGroup.kivoId = kx::dao::textColumn(query, "parent_group_kivo_id");
}
