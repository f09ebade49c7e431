/*
 * Reads and writes the sip_contact rows through prepared statements, and keeps the signed-in
 * user's kivo id in memory behind a mutex. Functions that run SQL first ask DaoUtil::usable, then
 * prepare, bind by name and execute. Those taking a Column check it with isColumn before
 * selectWhere puts its name into the SQL text. Nothing here opens a transaction, so a caller whose
 * writes must stand or fall together has to hold one itself.
 */
#include "dao/SipContactDao.h"

#include "dao/DaoUtil.h"
#include "db/DebugSqlQuery.h"
#include "models/KivoUser.h"

#include <mutex>

namespace {

// Column order of SipContactDao::Column.
const QStringList& contactColumnNames()
{
    // Built on the first call, which C++ makes safe between threads, so the list does not depend
    // on the order in which other static objects are initialised.
    static const QStringList names = {QStringLiteral("contact_kivo_id"), QStringLiteral("private_key"),
                                      QStringLiteral("public_key"), QStringLiteral("type")};
    return names;
}

// Must pass before selectWhere is called: the column number indexes a list of four names, so a
// value such as 4 has to be turned away here.
bool isColumn(SipContactDao::Column column)
{
    return column >= SipContactDao::ContactKivoId && column <= SipContactDao::Type;
}

// Login sets the id on the GUI thread and on the database thread while other
// threads read it. A standard mutex, which the thread sanitizer sees.
std::mutex s_myIdMutex;
// Touch it only with s_myIdMutex held: assigning a QString while another thread copies it is a
// data race.
QString s_myId;

// Shared by statements with different placeholders. The full insert and update name all four;
// kUpsertTypeOnly names just the id and the type, so the keys bound here reach no column and the
// stored ones survive.
void bind(QSqlQuery* query, const SipContact& contact)
{
    query->bindValue(QStringLiteral(":contact_kivo_id"), DaoUtil::text(contact.kivoId));
    query->bindValue(QStringLiteral(":private_key"), DaoUtil::text(contact.privateKey));
    query->bindValue(QStringLiteral(":public_key"), DaoUtil::text(contact.publicKey));
    query->bindValue(QStringLiteral(":type"), contact.contactType);
}

// An upsert rather than INSERT OR REPLACE: a replaced row would lose the
// columns the statement does not name.
const char* const kUpsertTypeOnly =
    "INSERT INTO sip_contact (contact_kivo_id, type) VALUES (:contact_kivo_id, :type) "
    "ON CONFLICT (contact_kivo_id) DO UPDATE SET type = excluded.type";

// A placeholder can stand for a value but not for a column name, so the name is joined into the
// text and the value stays bound as :qvalue. For example, "*", PublicKey and " = :qvalue" give
// "SELECT * FROM sip_contact WHERE public_key = :qvalue".
QString selectWhere(const QString& what, SipContactDao::Column column, const char* comparison)
{
    return QStringLiteral("SELECT ") + what + QStringLiteral(" FROM sip_contact WHERE ") +
           contactColumnNames().at(column) + QLatin1String(comparison);
}

// The SQL must contain :qvalue. False means either that no row matched or that the statement
// failed; the caller cannot tell which.
bool anyRow(const QString& sql, const QString& value, QSqlDatabase db)
{
    DebugSqlQuery query(db);
    if (!query.prepare(sql))
        return false;
    query.bindValue(QStringLiteral(":qvalue"), DaoUtil::text(value));
    return query.exec() && query.next();
}

} // namespace

// Has no conflict clause, unlike the upserts below; insertOrUpdate is the call for a kivo id that
// may already have a row.
bool SipContactDao::insert(const SipContact& contact, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    if (!query.prepare(
            QStringLiteral("INSERT INTO sip_contact (contact_kivo_id, public_key, private_key, type) "
                           "VALUES (:contact_kivo_id, :public_key, :private_key, :type)")))
        return false;
    bind(&query, contact);
    return query.exec();
}

bool SipContactDao::insertOrReplaceWithoutKeys(const SipContact& contact, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    if (!query.prepare(QLatin1String(kUpsertTypeOnly)))
        return false;
    bind(&query, contact);
    return query.exec();
}

bool SipContactDao::insertOrReplaceWithoutKeys(const QList<KivoUser>& users, QSqlDatabase db)
{
    if (users.isEmpty() || !DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    // Prepared once and run again per user; bind overwrites the values of the previous round.
    DebugSqlQuery query(db);
    if (!query.prepare(QLatin1String(kUpsertTypeOnly)))
        return false;
    for (const KivoUser& user : users) {
        bind(&query, user);
        // Users written before the failure stay written unless the caller's transaction is rolled
        // back: if the second of three fails, the first is stored and the third is not tried.
        if (!query.exec())
            return false;
    }
    return true;
}

// Writes the keys as the record holds them, so a contact with empty keys replaces stored ones;
// insertOrReplaceWithoutKeys is the way to change the type alone. A kivo id without a row still
// gives true, since the statement itself succeeded.
bool SipContactDao::update(const SipContact& contact, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    if (!query.prepare(QStringLiteral("UPDATE sip_contact SET private_key = :private_key, public_key = "
                                      ":public_key, type = :type WHERE contact_kivo_id = :contact_kivo_id")))
        return false;
    bind(&query, contact);
    return query.exec();
}

bool SipContactDao::updatePublicKey(const QString& kivoId, const QString& publicKey, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    if (!query.prepare(QStringLiteral(
            "UPDATE sip_contact SET public_key = :public_key WHERE contact_kivo_id = :contact_kivo_id")))
        return false;
    query.bindValue(QStringLiteral(":public_key"), DaoUtil::text(publicKey));
    query.bindValue(QStringLiteral(":contact_kivo_id"), DaoUtil::text(kivoId));
    // An UPDATE that matches nothing succeeds with 0 affected rows, hence the second test. SQLite
    // counts matched rows, so storing the same key again still gives true.
    return query.exec() && query.numRowsAffected() > 0;
}

bool SipContactDao::insertOrUpdate(const SipContact& contact, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    // The lookup and the write are separate statements. A lookup that fails also reads as "no row"
    // and leads to the insert.
    if (existsWith(ContactKivoId, contact.kivoId, db))
        return update(contact, db);
    return insert(contact, db);
}

// Deleting a kivo id that has no row also gives true.
bool SipContactDao::delete_(const QString& kivoId, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    if (!query.prepare(QStringLiteral("DELETE FROM sip_contact WHERE contact_kivo_id = :contact_kivo_id")))
        return false;
    query.bindValue(QStringLiteral(":contact_kivo_id"), DaoUtil::text(kivoId));
    return query.exec();
}

SipContact SipContactDao::selectOneBy(Column column, const QString& value, QSqlDatabase db)
{
    SipContact contact;
    if (!isColumn(column) || !DaoUtil::usable(db, Q_FUNC_INFO))
        return contact;
    DebugSqlQuery query(db);
    if (!query.prepare(selectWhere(QStringLiteral("*"), column, " = :qvalue LIMIT 1")))
        return contact;
    query.bindValue(QStringLiteral(":qvalue"), DaoUtil::text(value));
    // The prefix is empty because SELECT * on a single table yields the plain column names.
    if (query.exec() && query.next())
        recordToContactFill(&contact, query.record(), QString());
    return contact;
}

// An empty list can mean no match, a refused column or a failed statement. There is no ORDER BY,
// so callers must not rely on the order of the contacts.
QList<SipContact> SipContactDao::selectBy(Column column, const QString& value, QSqlDatabase db)
{
    QList<SipContact> contacts;
    if (!isColumn(column) || !DaoUtil::usable(db, Q_FUNC_INFO))
        return contacts;
    DebugSqlQuery query(db);
    if (!query.prepare(selectWhere(QStringLiteral("*"), column, " = :qvalue")))
        return contacts;
    query.bindValue(QStringLiteral(":qvalue"), DaoUtil::text(value));
    if (!query.exec())
        return contacts;
    while (query.next()) {
        SipContact contact;
        recordToContactFill(&contact, query.record(), QString());
        contacts.append(contact);
    }
    return contacts;
}

bool SipContactDao::existsWith(Column column, const QString& value, QSqlDatabase db)
{
    if (!isColumn(column) || !DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    // Selects the id instead of "*", so a mere existence test does not load keys.
    return anyRow(selectWhere(QStringLiteral("contact_kivo_id"), column, " = :qvalue LIMIT 1"), value, db);
}

bool SipContactDao::existsWithLike(Column column, const QString& pattern, QSqlDatabase db)
{
    if (!isColumn(column) || !DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    // The C++ literal '\\' is a single backslash in the SQL. SQLite's LIKE has no escape character
    // unless one is named, so without this clause the pattern ab\_% would not match texts starting
    // with "ab_".
    return anyRow(selectWhere(QStringLiteral("contact_kivo_id"), column, " LIKE :qvalue ESCAPE '\\' LIMIT 1"),
                  pattern, db);
}

// The result is empty for a row without a private key as well as for a missing row.
QString SipContactDao::privateKeyForKivoId(const QString& kivoId, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return QString();
    DebugSqlQuery query(db);
    if (!query.prepare(QStringLiteral(
            "SELECT private_key FROM sip_contact WHERE contact_kivo_id = :contact_kivo_id LIMIT 1")))
        return QString();
    query.bindValue(QStringLiteral(":contact_kivo_id"), DaoUtil::text(kivoId));
    if (query.exec() && query.next())
        return query.value(0).toString();
    return QString();
}

// A NULL type converts to 0, so it reads the same as a missing row.
int SipContactDao::typeForKivoId(const QString& kivoId, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return SipContact::Unknown;
    DebugSqlQuery query(db);
    if (!query.prepare(
            QStringLiteral("SELECT type FROM sip_contact WHERE contact_kivo_id = :contact_kivo_id LIMIT 1")))
        return SipContact::Unknown;
    query.bindValue(QStringLiteral(":contact_kivo_id"), DaoUtil::text(kivoId));
    if (query.exec() && query.next())
        return query.value(0).toInt();
    return SipContact::Unknown;
}

void SipContactDao::setMyId(const QString& kivoId)
{
    std::lock_guard<std::mutex> lock(s_myIdMutex);
    s_myId = kivoId;
}

QString SipContactDao::myKivoId()
{
    std::lock_guard<std::mutex> lock(s_myIdMutex);
    // The returned copy is made before the lock is released, so the caller owns a string that a
    // later setMyId cannot change.
    return s_myId;
}

SipContact SipContactDao::me(QSqlDatabase db)
{
    // One copy serves both the test and the query, so a login in between cannot make them see
    // different ids. Without the test, an empty id would be looked up as if it were a real one.
    const QString myId = myKivoId();
    if (myId.isEmpty())
        return SipContact();
    return selectOneBy(ContactKivoId, myId, db);
}

const QStringList& SipContactDao::columnNames()
{
    return contactColumnNames();
}

// With the prefix "c_" the id is read from "c_contact_kivo_id". QSqlRecord gives an invalid value
// for a name it lacks, so a missing column overwrites the target's field with an empty string or
// 0.
void SipContactDao::recordToContactFill(SipContact* target, const QSqlRecord& record, const QString& prefix)
{
    target->kivoId = record.value(prefix + QLatin1String("contact_kivo_id")).toString();
    target->privateKey = record.value(prefix + QLatin1String("private_key")).toString();
    target->publicKey = record.value(prefix + QLatin1String("public_key")).toString();
    target->contactType = record.value(prefix + QLatin1String("type")).toInt();
}

void SipContactDao::queryToContactFill(SipContact* target, const DebugSqlQuery& query,
                                       const QHash<QString, int>& positions)
{
    // A name missing from the map becomes position -1, which optionalValue is left to handle. The
    // map can be worked out once for a query and reused for its rows, sparing the search by name
    // that recordToContactFill does per row.
    const auto at = [&](const char* name) {
        return query.optionalValue(positions.value(QLatin1String(name), -1));
    };
    target->kivoId = at("contact_kivo_id").toString();
    target->privateKey = at("private_key").toString();
    target->publicKey = at("public_key").toString();
    target->contactType = at("type").toInt();
}
