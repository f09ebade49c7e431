/*
 * Keeps each chat as a multiparty row and a sip_contact row, reached by two routes: Qt queries on
 * the connection passed in, and kxlib's tables on the connection KxDatabase hands out. Checks,
 * counts and deletes take the first route and storeChat the second. getByParticipants uses both,
 * finding candidates with a Qt query and loading the match through getById. A transaction on one
 * connection does not cover work done on the other.
 */
#include "dao/MultiPartyChatDao.h"

#include "dao/DaoTransaction.h"
#include "dao/DaoUtil.h"
#include "dao/SipContactDao.h"
#include "db/DebugSqlQuery.h"
#include "duvoz/duvoz/dao/KxMultipartyDao.h"
#include "duvoz/duvoz/dao/KxSipContactDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/KxQtConversions.h"

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <exception>
#include <set>

bool MultiPartyChatDao::existsWithId(const QString& kivoId, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    // A statement that finds no row still succeeds, so next() gives the actual answer.
    return DaoUtil::exec(&query,
                         QStringLiteral("SELECT kivo_id FROM multiparty WHERE kivo_id = :kivo_id LIMIT 1"),
                         {{":kivo_id", DaoUtil::text(kivoId)}}) &&
           query.next();
}

bool MultiPartyChatDao::delete_(const QString& kivoId, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DaoTransaction transaction(db);
    if (!transaction.isActive())
        return false;
    DebugSqlQuery query(db);
    if (!DaoUtil::exec(&query, QStringLiteral("DELETE FROM multiparty WHERE kivo_id = :kivo_id"),
                       {{":kivo_id", DaoUtil::text(kivoId)}}))
        return false;
    // Runs on the same connection and therefore inside the transaction opened above; returning
    // before commit() keeps the multiparty row too.
    if (!SipContactDao::delete_(kivoId, db))
        return false;
    return transaction.commit();
}

bool MultiPartyChatDao::deleteAll(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return query.exec(QStringLiteral("DELETE FROM multiparty"));
}

int MultiPartyChatDao::count(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return 0;
    DebugSqlQuery query(db);
    // COUNT yields one row even for an empty table, so 0 rows is read here and not taken from the
    // fallback below.
    if (query.exec(QStringLiteral("SELECT COUNT(kivo_id) FROM multiparty")) && query.next())
        return query.value(0).toInt();
    return 0;
}

MultiPartyChat MultiPartyChatDao::getById(const QString& kivoId, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO) || kivoId.isEmpty())
        return MultiPartyChat();
    // The db parameter serves only for the check above; both rows are read on this connection.
    const KxDatabase::Connection connection = KxDatabase::database();
    const std::string id = kx::toStd(kivoId);
    MultiPartyChat chat;
    if (!KxBaseDao<kx::Multiparty>::selectOneInto(&chat, kx::MultipartyDao::KivoId, id, 0, *connection))
        return MultiPartyChat();
    // The key row fills the key fields of the same record.
    kx::SipContact* keys = &chat;
    // On failure a new empty chat is returned instead of `chat`, which by now holds the multiparty
    // fields without their keys.
    if (!KxBaseDao<kx::SipContact>::selectOneInto(keys, kx::SipContactDao::ContactKivoId, id, 0, *connection))
        return MultiPartyChat();
    return chat;
}

MultiPartyChat MultiPartyChatDao::getByParticipants(const QSet<QString>& kivoIds, QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO) || kivoIds.isEmpty())
        return MultiPartyChat();
    // The pairwise comparison below needs both sides in the same order; this set supplies the ids
    // in ascending byte order.
    std::set<std::string> wanted;
    for (const QString& id : kivoIds)
        wanted.insert(kx::toStd(id));
    // Entries are written in ascending byte order of the kivo id, but texts
    // an upgrade changed hold the user's own id last: the texts that hold one
    // wanted id as a whole entry (";" or "~" after it), wherever it stands,
    // are read back and compared as sets, roles aside.
    const QString entry = QLatin1Char(';') + storedParticipantId(kx::toQt(*wanted.begin()));
    // The added semicolons make the first and last entries look like the others. For a wanted id
    // a, the stored text "a~x;b" becomes ";a~x;b;" and matches ";a~", while "ab;b" matches neither
    // form. Unlike LIKE, instr has no wildcards and respects case.
    DebugSqlQuery query(db);
    if (!DaoUtil::exec(&query,
                       QStringLiteral("SELECT kivo_id, participants FROM multiparty "
                                      "WHERE instr(';' || participants || ';', :plain) > 0 "
                                      "OR instr(';' || participants || ';', :withRole) > 0"),
                       {{":plain", entry + QLatin1Char(';')}, {":withRole", entry + QLatin1Char('~')}}))
        return MultiPartyChat();
    while (query.next()) {
        kx::Multiparty stored;
        kx::MultipartyDao::addParticipantsFromText(kx::toStd(query.value(1).toString()), &stored);
        // Besides ruling out chats with more or fewer members, this keeps std::equal, which is
        // given no end for `wanted`, from reading past it.
        if (stored.participants.size() != wanted.size())
            continue;
        if (std::equal(
                stored.participants.begin(), stored.participants.end(), wanted.begin(),
                [](const kx::Multiparty::Participant& p, const std::string& id) { return p.kivoId == id; })) {
            // An empty result does not end the search; the next candidate is tried.
            const MultiPartyChat chat = getById(query.value(0).toString(), db);
            if (!chat.isEmpty())
                return chat;
        }
    }
    return MultiPartyChat();
}

namespace {

// The type of the record selects the table. InsertOnly goes straight to the insert, so an existing
// row makes it fail instead of being replaced. The check and the write are separate statements and
// rely on the transaction storeChat holds.
template <typename T> bool writeRow(const T& record, MultiPartyChatDao::StoreMode mode, SQLite::Database& db)
{
    if (mode == MultiPartyChatDao::InsertOrUpdate &&
        KxBaseDao<T>::exists(KxBaseDao<T>::primaryKey(record), db))
        return KxBaseDao<T>::update(record, db);
    return KxBaseDao<T>::insert(record, db) > 0;
}

} // namespace

bool MultiPartyChatDao::storeChat(const kx::Multiparty& chat, StoreMode mode)
{
    if (chat.kivoId.empty())
        return false;
    const KxDatabase::Connection connection = KxDatabase::database();
    SQLite::Database& db = *connection;
    try {
        // IMMEDIATE takes the write lock at once, so no other connection can write between an
        // existence check and its write, and a lock that cannot be had fails here, before anything
        // is changed.
        KxStatement::execute(db, "BEGIN IMMEDIATE TRANSACTION");
    } catch (const std::exception& e) {
        KXLOG_ERROR("Cannot store multiparty chat {}: {}", chat.kivoId, e.what());
        return false;
    }
    // The base reference makes writeRow work on the sip_contact row; passing `chat` itself selects
    // the multiparty row.
    const kx::SipContact& keys = chat;
    // If the key row fails, the multiparty row is not attempted and the transaction is rolled
    // back.
    const bool ok = writeRow(keys, mode, db) && writeRow(chat, mode, db);
    try {
        KxStatement::execute(db, ok ? "COMMIT TRANSACTION" : "ROLLBACK TRANSACTION");
        return ok;
    } catch (const std::exception& e) {
        KXLOG_ERROR("Cannot store multiparty chat {}: {}", chat.kivoId, e.what());
        // A failed COMMIT can leave the transaction open, which would make the next BEGIN on this
        // connection fail. tryExec returns an error code instead of throwing, so a transaction
        // that has already ended does no harm.
        db.tryExec("ROLLBACK TRANSACTION");
        return false;
    }
}

// Lets kxlib write a chat with this single participant, so the id takes the same form as in the
// stored lists that getByParticipants searches. The role is empty, leaving the caller to append
// the ';' or '~' that must follow.
QString MultiPartyChatDao::storedParticipantId(const QString& kivoId)
{
    kx::Multiparty alone;
    alone.participants.emplace(kx::toStd(kivoId), std::string());
    return kx::toQt(kx::MultipartyDao::participantsText(alone));
}
