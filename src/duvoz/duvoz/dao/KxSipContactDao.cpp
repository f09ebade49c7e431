/*
 * Ties the contact record to its table for the shared DAO template. The key is a text id that the
 * record brings along, read and set through the two key functions. bind() and fillFromQuery()
 * carry the same four columns in opposite directions, so a column added to one belongs in the
 * other and in the catalogue.
 */
#include "duvoz/duvoz/dao/KxSipContactDao.h"

#include "duvoz/duvoz/dao/KxTableCatalogue.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

KX_DAO_TABLE_FROM_CATALOGUE(kx::SipContact, SipContact);

template <> std::string KxBaseDao<kx::SipContact>::primaryKey(const kx::SipContact& record)
{
    return record.kivoId;
}

template <> void KxBaseDao<kx::SipContact>::setPrimaryKey(kx::SipContact* record, const std::string& key)
{
    record->kivoId = key;
}

template <>
void KxBaseDao<kx::SipContact>::bind(SQLite::Statement& query, const kx::SipContact& record,
                                     bool skipPrimaryKey)
{
    if (!skipPrimaryKey)
        query.bind(":contact_kivo_id", record.kivoId);
    query.bind(":private_key", record.privateKey);
    query.bind(":public_key", record.publicKey);
    query.bind(":type", static_cast<int>(record.type));
}

template <> void KxBaseDao<kx::SipContact>::fillFromQuery(kx::SipContact* record, SQLite::Statement& query)
{
    record->kivoId = kx::dao::textColumn(query, "contact_kivo_id");
    record->privateKey = kx::dao::textColumn(query, "private_key");
    record->publicKey = kx::dao::textColumn(query, "public_key");
    record->type = static_cast<kx::SipContact::Type>(kx::dao::intColumn(query, "type"));
}

namespace kx {

bool SipContactDao::deletePublicKey(const std::string& kivoId, SQLite::Database& database)
{
    // Overwrites one column in the row matched by its key, so the private key and the type stay.
    return KxBaseDao<SipContact>::update({{PublicKey, std::string()}}, {{ContactKivoId, kivoId}}, database);
}

} // namespace kx
