/*
 * Translates user records to table rows and back for the generic KxBaseDao code, and adds a select
 * by one column and a pair of presence calls with SQL of their own. The presence calls work on
 * three columns of the same row, so presence can be read or changed without going through the
 * whole user. Reads and writes of presence agree that NULL equals 0 or the empty text. Exceptions
 * from the queries written here are logged and turned into an empty result or false.
 */
#include "duvoz/duvoz/dao/KxKivoUserDao.h"

#include "duvoz/duvoz/dao/KxTableCatalogue.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/log/KxLog.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

KX_DAO_TABLE_FROM_CATALOGUE(kx::KivoUser, KivoUser);

template <> std::string KxBaseDao<kx::KivoUser>::primaryKey(const kx::KivoUser& record)
{
    return record.kivoId;
}

template <> void KxBaseDao<kx::KivoUser>::setPrimaryKey(kx::KivoUser* record, const std::string& key)
{
    record->kivoId = key;
}

template <>
void KxBaseDao<kx::KivoUser>::bind(SQLite::Statement& query, const kx::KivoUser& record, bool skipPrimaryKey)
{
    if (!skipPrimaryKey)
        query.bind(":kivo_id", record.kivoId);
    query.bind(":first_name", record.firstName);
    query.bind(":middle_name", record.middleName);
    query.bind(":last_name", record.lastName);
    query.bind(":email", record.email);
    query.bind(":mobile", record.mobile);
    query.bind(":phone", record.phone);
    query.bind(":fax", record.fax);
    // Carries a status word the program does not know through a read and a write. fillFromQuery
    // keeps such a word in unknownAccountStatusWord, and it is written back as long as the status
    // is Pending. Once the status has been set to something else, that status is stored and the
    // kept word is ignored.
    const bool keepsStoredWord =
        record.accountStatus == kx::KivoUser::Pending && !record.unknownAccountStatusWord.empty();
    query.bind(":status", keepsStoredWord ? record.unknownAccountStatusWord
                                          : kx::KivoUser::accountStatusToString(record.accountStatus));
    query.bind(":avatar_url", record.avatarUrl);
    query.bind(":address", record.address);
    query.bind(":city", record.city);
    query.bind(":state", record.state);
    query.bind(":zip", record.zip);
    query.bind(":profession", record.profession);
    query.bind(":credentials", record.credentials);
    query.bind(":taxonomy_code", record.taxonomyCode);
    query.bind(":npi", record.npi);
    query.bind(":pager_info", record.pagerInfo);
    query.bind(":is_pager_only_user", record.isPagerOnlyUser ? 1 : 0);
    // The enum's number is what the table holds, so renumbering Presence::Status would change the
    // meaning of rows already stored.
    query.bind(":presence_status", static_cast<int>(record.presenceStatus));
    query.bind(":presence_message", record.presenceMessage);
    query.bind(":forwarding_kivo_id", record.forwardingKivoId);
}

template <> void KxBaseDao<kx::KivoUser>::fillFromQuery(kx::KivoUser* record, SQLite::Statement& query)
{
    using kx::dao::intColumn;
    using kx::dao::textColumn;
    record->kivoId = textColumn(query, "kivo_id");
    record->firstName = textColumn(query, "first_name");
    record->middleName = textColumn(query, "middle_name");
    record->lastName = textColumn(query, "last_name");
    record->email = textColumn(query, "email");
    record->mobile = textColumn(query, "mobile");
    record->phone = textColumn(query, "phone");
    record->fax = textColumn(query, "fax");
    const std::string statusWord = textColumn(query, "status");
    bool known = false;
    record->accountStatus = kx::KivoUser::accountStatusFromString(statusWord, &known);
    // Emptied for a known word, so that a record filled a second time cannot hand bind a word left
    // over from the earlier row.
    record->unknownAccountStatusWord = known ? std::string() : statusWord;
    record->avatarUrl = textColumn(query, "avatar_url");
    record->address = textColumn(query, "address");
    record->city = textColumn(query, "city");
    record->state = textColumn(query, "state");
    record->zip = textColumn(query, "zip");
    record->profession = textColumn(query, "profession");
    record->credentials = textColumn(query, "credentials");
    record->taxonomyCode = textColumn(query, "taxonomy_code");
    record->npi = textColumn(query, "npi");
    record->pagerInfo = textColumn(query, "pager_info");
    // Unlike the group flags, where anything but 0 is true, this one needs exactly 1.
    record->isPagerOnlyUser = intColumn(query, "is_pager_only_user") == 1;
    record->presenceStatus = static_cast<kx::Presence::Status>(intColumn(query, "presence_status"));
    record->presenceMessage = textColumn(query, "presence_message");
    record->forwardingKivoId = textColumn(query, "forwarding_kivo_id");
}

namespace kx {

namespace {

// selectPresenceById reads these columns by position, 0 to 2, so their order here must match its
// calls.
const char* const selectPresenceSql =
    "SELECT presence_status, presence_message, forwarding_kivo_id FROM kivo_user "
    "WHERE kivo_id = :kivo_id LIMIT 1";
// The WHERE clause repeats the new values, so an equal presence changes no
// row and is not announced. NULL reads as 0 or the empty text, both here and
// when read back: a plain "!=" against NULL is never true, which would keep
// the first presence of a row with a NULL column from ever being stored.
const char* const updatePresenceSql =
    "UPDATE kivo_user SET presence_status = :presence_status, presence_message = :presence_message, "
    "forwarding_kivo_id = :forwarding_kivo_id WHERE kivo_id = :kivo_id AND "
    "(IFNULL(presence_status, 0) != :presence_status OR IFNULL(presence_message, '') != :presence_message OR "
    "IFNULL(forwarding_kivo_id, '') != :forwarding_kivo_id)";

// Gives the same empty text for NULL and for '', in line with the IFNULL tests of
// updatePresenceSql.
std::string textAt(SQLite::Statement& query, int index)
{
    const SQLite::Column column = query.getColumn(index);
    return column.isNull() ? std::string() : column.getString();
}

} // namespace

// The first match after skipping `offset` others. A user with an empty kivoId comes back when
// nothing matches, the column is out of range or the query fails, and ContactEntityProvider tests
// for just that.
KivoUser KivoUserDao::selectOneBy(Column column, const std::string& value, int offset,
                                  SQLite::Database& database)
{
    using Users = KxBaseDao<KivoUser>;
    // The enum's values are positions in columnNames, so the two must keep the same order. The
    // name goes into the SQL as text because a column name cannot be a bound parameter; the value
    // is bound.
    const auto index = static_cast<std::size_t>(column);
    if (index >= Users::columnNames.size()) {
        KXLOG_FATAL("Assertion failed: column < columnNames.size()");
        return KivoUser();
    }
    // Qualified with the table, unlike the generic select by column.
    const std::string sql = std::string("SELECT * FROM ") + Users::tableName + " " + " WHERE kivo_user." +
                            Users::columnNames[index] + " = :qvalue LIMIT 1 OFFSET " + std::to_string(offset);
    try {
        KxStatement query(database, sql);
        query.bind(":qvalue", value);
        if (!query.executeStep())
            return KivoUser();
        // Local to the try block: if reading a column throws, the half-filled user is dropped and
        // an empty one returned.
        KivoUser user;
        Users::fillFromQuery(&user, query);
        return user;
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
        return KivoUser();
    }
}

// Gives a default Presence both when the user has no row and when the query fails; the log tells
// the two apart.
Presence KivoUserDao::selectPresenceById(const std::string& kivoId, SQLite::Database& database)
{
    Presence presence;
    try {
        KxStatement query(database, selectPresenceSql);
        query.bind(":kivo_id", kivoId);
        if (query.executeStep()) {
            // Copied to the result after the last column has been read, so an exception on the way
            // leaves the result at its default rather than partly filled.
            Presence stored;
            stored.kivoId = kivoId;
            // SQLite reads a NULL integer as 0, which matches IFNULL(presence_status, 0) in the
            // update.
            stored.status = static_cast<Presence::Status>(query.getColumn(0).getInt());
            stored.message = textAt(query, 1);
            stored.forwardingKivoId = textAt(query, 2);
            presence = stored;
        }
    } catch (const std::exception& e) {
        dao::logQueryException(selectPresenceSql, e);
    }
    return presence;
}

// True means that the stored presence really changed. False covers an unknown user, a presence
// equal to the stored one, and an error. For a row with three NULLs, status 0 with empty texts
// gives false, while status 2 gives true.
bool KivoUserDao::updatePresence(const Presence& presence, SQLite::Database& database)
{
    try {
        KxStatement query(database, updatePresenceSql);
        // The status, message and forwarding placeholders each stand twice in the SQL, once to set
        // and once to compare. SQLite treats equal names as one parameter, so a single bind serves
        // both.
        query.bind(":presence_status", static_cast<int>(presence.status));
        query.bind(":presence_message", presence.message);
        query.bind(":forwarding_kivo_id", presence.forwardingKivoId);
        query.bind(":kivo_id", presence.kivoId);
        return query.exec() > 0;
    } catch (const std::exception& e) {
        dao::logQueryException(updatePresenceSql, e);
        return false;
    }
}

} // namespace kx
