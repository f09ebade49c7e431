#include "QuietBenchmarkMain.h"

#include "ChatEngineSession.h"
#include "EngineTestAccess.h"
#include "core/connect/store/DBHelperConversation.h"
#include "dao/ChatMessageDao.h"
#include "dao/KivoUserDao.h"
#include "dao/MessageSearch.h"
#include "models/DeliveryStatus.h"
#include "models/Metadata.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <memory>
#include <random>

// What one message, one page and one keystroke cost as the history grows:
// the processor time (every thread of the process) of sending, receiving, a
// status change, the unread and urgent counts, opening a conversation's first
// page and deleting a conversation; of reading a long conversation's first
// page, its newest message and every page back to its start; of the resend
// loop's list of opened statuses to tell; of searching a common word, a rare
// prefix (its first step, and every step to the end, as a prefix found
// nowhere) and each keystroke of a word typed; of the unread list, "Mark all
// read", the retention when nothing is old, and the database step of a
// sign-in; on stores of 1,000, 20,000 and 200,000 messages. The goal is the
// same figure at every size, per page and per keystroke; scrolling to the
// start costs the same per page, so its whole is linear in the length.
//
// The store is Bob's: a conversation per 400 messages (at least ten), a
// tenth of them with a group; 30 % of the messages are his, half of those
// copies from his other device; 3 % deleted, 2 % urgent, a tenth ask for an
// acknowledgement, 5 % carry an attachment, and 3 % of his failed at least
// once (2 % of those were given up for good, and a third of those among the
// newest 300 messages are still owed, to other recipients than Alice). Every
// message reads "bed 4 is free, patient moved to 7" but one in a thousand,
// which speaks of a patella. Everything but the newest 300 messages is read
// and acknowledged, as a user reads what arrives. Thirty conversations of 40
// messages each with Alice are the ones opened and deleted, the same at every
// size but the smallest (25 each there); a long one with her holds a quarter
// of the store, at most 50,000 messages (50,000 in the largest), spread over
// its whole time. Each store is built once into the build folder
// (chat_history_<messages>.db) and copied for every run; remove the file to
// build it again.
namespace {

using core::connect::RiruDodevarTestAccess;
using Store = core::connect::DBHelperConversation;

constexpr int probeConversations = 30;
constexpr int probeMessages = 40;
constexpr int recentMessages = 300;
constexpr qint64 now = 1780000000;
// Alice's long conversation, after the probe conversations.
constexpr int longConversation = probeConversations + 1;
constexpr int pageSize = 50;
// The user's copies from another device are stored owing no opened status,
// as the receiving code stores them and the schema's migration 96 leaves the
// rows stored before it.
constexpr int syncedCopyOpenedSent = 1;

int longConversationSize(int messages)
{
    return std::min(50000, messages / 4);
}

bool exec(QSqlQuery& query)
{
    if (query.exec())
        return true;
    qWarning("benchmark fixture: %s", qPrintable(query.lastError().text()));
    return false;
}

bool fill(QSqlDatabase db, int messages)
{
    std::mt19937 random(177);
    std::uniform_int_distribution<int> percent(0, 999);
    const int conversations = std::max(10, messages / 400) + probeConversations + 1;
    std::uniform_int_distribution<int> anyConversation(longConversation + 1, conversations);
    const QString me = QStringLiteral("bob");

    if (!db.transaction())
        return false;
    QSqlQuery conversation(db);
    conversation.prepare(QStringLiteral(
        "INSERT INTO conversation (id, subject, created_at, last_updated, status, contact_kivo_id, "
        "conversation_uuid, is_broadcast) VALUES (?, 'Rounds', 0, 0, 0, ?, ?, 0)"));
    QStringList peerOf;
    peerOf << QString();
    for (int c = 1; c <= conversations; ++c) {
        // Probe conversations and the long one are Alice's; a tenth of the others a group's.
        const QString peer = c <= longConversation ? QStringLiteral("alice")
                             : c % 10 == 0         ? QStringLiteral("group-%1").arg(c % 40)
                                                   : QStringLiteral("user-%1").arg(c % 300);
        peerOf << peer;
        conversation.addBindValue(c);
        conversation.addBindValue(peer);
        conversation.addBindValue(QStringLiteral("conversation-%1").arg(c));
        if (!exec(conversation))
            return false;
    }
    QSqlQuery message(db);
    message.prepare(QStringLiteral(
        "INSERT INTO message (conversation_id, from_user_id, to_user_id, message, uuid, timestamp, "
        "last_sent_at, read_at, deleted, recall_status, type, priority, ack_required, ack_sent_at, "
        "ack_sent_to_server_at, is_rev_dirty, has_attachment, delivery_status, failed_attempts, "
        "self_delivery_status, opened_sent) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
        "?, 0, 0, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?)"));
    QSqlQuery history(db);
    history.prepare(QStringLiteral("INSERT INTO message_status_log (message_id, status) VALUES (?, 2)"));
    QSqlQuery attachment(db);
    attachment.prepare(
        QStringLiteral("INSERT INTO message_attachment (uuid, url, mime, file_name, local_path, status) "
                       "VALUES (?, ?, 'image/png', 'scan.png', ?, 0)"));
    const int probeTotal = probeConversations * probeMessages;
    const qint64 longSize = longConversationSize(messages);
    int probesStored = 0;
    for (int m = 1; m <= messages; ++m) {
        // The long conversation's messages spread evenly over the whole
        // history; the probe conversations' the oldest of the others (fewer
        // than 40 each in the smallest store, which holds fewer in all).
        const bool inLong = qint64(m) * longSize / messages != qint64(m - 1) * longSize / messages;
        const int c = inLong                      ? longConversation
                      : probesStored < probeTotal ? 1 + probesStored++ % probeConversations
                                                  : anyConversation(random);
        const qint64 sent = now - qint64(messages - m) * 60;
        const bool recent = m > messages - recentMessages;
        const bool mine = percent(random) < 300;
        const QString uuid = QStringLiteral("message-%1").arg(m);
        const bool urgent = percent(random) < 20;
        const bool ackRequired = urgent || percent(random) < 100;
        const bool failed = mine && c > longConversation && percent(random) < 100;
        const bool syncedCopy = mine && !failed && percent(random) < 500;
        // Failures end delivered, or given up for good (404) now and then;
        // only the newest are still owed.
        const bool stillOwed = failed && recent && percent(random) < 333;
        const bool givenUp = failed && !stillOwed && percent(random) < 20;
        const bool withAttachment = percent(random) < 50;
        message.addBindValue(c);
        message.addBindValue(mine ? me : peerOf.at(c));
        message.addBindValue(mine ? peerOf.at(c) : me);
        message.addBindValue(m % 1000 == 500 ? QStringLiteral("knee x-ray: patella fracture, bed 4")
                                             : QStringLiteral("bed 4 is free, patient moved to 7"));
        message.addBindValue(uuid);
        message.addBindValue(sent);
        message.addBindValue(sent);
        message.addBindValue(recent && !mine && percent(random) < 500 ? 0 : sent + 30);
        // Deleted, and the deletion told to the peer (2) but for the newest.
        message.addBindValue(percent(random) < 30 ? (recent ? 1 : 2) : 0);
        message.addBindValue(urgent ? 3 : 0);
        message.addBindValue(ackRequired ? 1 : 0);
        // An acknowledgement asked of Bob is sent, except for the newest.
        const bool acknowledged = ackRequired && !mine && !recent;
        message.addBindValue(acknowledged ? sent + 60 : 0);
        message.addBindValue(acknowledged ? sent + 61 : 0);
        message.addBindValue(withAttachment ? 1 : 0);
        message.addBindValue(stillOwed ? 408 : givenUp ? 404 : syncedCopy ? 299 : 200);
        message.addBindValue(failed ? 1 + percent(random) % 3 : 0);
        message.addBindValue(syncedCopy ? 299 : 200);
        message.addBindValue(syncedCopy ? syncedCopyOpenedSent : 1);
        if (!exec(message))
            return false;
        history.addBindValue(message.lastInsertId());
        if (!exec(history))
            return false;
        if (withAttachment) {
            attachment.addBindValue(uuid);
            attachment.addBindValue(QStringLiteral("file-%1").arg(m));
            attachment.addBindValue(QStringLiteral("/nonexistent/attachments/%1.png").arg(m));
            if (!exec(attachment))
                return false;
        }
    }
    return db.commit();
}

// The store of the given size in the build folder, built when missing.
QString storeFile(int messages)
{
    const QString file = QDir(QCoreApplication::applicationDirPath())
                             .filePath(QStringLiteral("chat_history_%1.db").arg(messages));
    if (QFileInfo::exists(file))
        return file;
    const QString building = file + QStringLiteral(".building");
    QFile::remove(building);
    {
        Database database;
        database.setDatabasePath(building);
        database.setEncryptionKeyHexString(ChatEngineSession::hexKey());
        database.setMyKivoId(QStringLiteral("bob"));
        QString error;
        const bool built = database.open(&error) && fill(database.database(), messages);
        database.close();
        KxDatabase::deleteDefaultInstance();
        if (!built)
            return QString();
    }
    for (const char* suffix : {"-wal", "-shm"})
        QFile::remove(building + QLatin1String(suffix));
    // The file's cipher version beside it, as the database layer keeps it.
    const QString version = building + QStringLiteral(".ini");
    if (QFileInfo::exists(version) && !QFile::rename(version, file + QStringLiteral(".ini")))
        return QString();
    return QFile::rename(building, file) ? file : QString();
}

// One session at a time (kxlib's default connection is the process's).
std::unique_ptr<ChatEngineSession> s_session;
int s_sessionSize = 0;
int s_nextProbe = 1;

ChatEngineSession* session(benchmark::State& state)
{
    const int messages = static_cast<int>(state.range(0));
    if (s_sessionSize != messages) {
        s_session.reset();
        s_sessionSize = messages;
        s_nextProbe = 1;
        const QString file = storeFile(messages);
        if (file.isEmpty()) {
            state.SkipWithError("cannot build the store");
            return nullptr;
        }
        s_session = std::make_unique<ChatEngineSession>(file);
        KivoUserDao::setMyId(QStringLiteral("bob"));
    }
    if (!s_session->ok) {
        state.SkipWithError("cannot open the store");
        return nullptr;
    }
    return s_session.get();
}

core::connect::SendMessageParams toAlice()
{
    core::connect::SendMessageParams params;
    params.to = QStringLiteral("alice");
    params.text = QStringLiteral("bed 4 is free, patient moved to 7");
    params.subject = QStringLiteral("Rounds");
    return params;
}

// The send call: the row stored and handed to the SIP layer, the own
// devices' copy answered and the recipient's handed over.
std::shared_ptr<core::connect::ChatMessage> sendAndHandOver(ChatEngineSession& s, benchmark::State& state)
{
    const std::shared_ptr<core::connect::ChatMessage> message = s.engine->sendMessage(toAlice());
    if (!message) {
        state.SkipWithError("the message was not sent");
        return nullptr;
    }
    RiruDodevarTestAccess::answerSentCopy(*s.engine, message, DeliveryStatus::Delivered);
    RiruDodevarTestAccess::handOver(*s.engine, message);
    return message;
}

void BM_Send(benchmark::State& state)
{
    ChatEngineSession* s = session(state);
    if (!s)
        return;
    for (auto _ : state)
        if (!sendAndHandOver(*s, state))
            return;
}

// A sent message's statuses: the recipient copy's answer, the service's
// "Delivered" and its "Read".
void BM_StatusChange(benchmark::State& state)
{
    ChatEngineSession* s = session(state);
    if (!s)
        return;
    for (auto _ : state) {
        state.PauseTiming();
        const std::shared_ptr<core::connect::ChatMessage> message = sendAndHandOver(*s, state);
        if (!message)
            return;
        state.ResumeTiming();
        RiruDodevarTestAccess::answerSentCopy(*s->engine, message, DeliveryStatus::WaitingForRecipient);
        const qint64 at = QDateTime::currentSecsSinceEpoch();
        emit s->sip->pendingMessageStatusChanged(message->metadata.uuid, DeliveryStatus::Delivered,
                                                 QStringLiteral("alice"), 1, 1, at);
        emit s->sip->messageOpened(message->metadata.uuid, QStringLiteral("alice"), 1, 1, at);
    }
}

// A message from Alice into one of her conversations.
void BM_Receive(benchmark::State& state)
{
    ChatEngineSession* s = session(state);
    if (!s)
        return;
    for (auto _ : state) {
        const QString uuid = core::Metadata::generateUuid();
        const QVariantMap data{{QStringLiteral("messageId"), uuid},
                               {QStringLiteral("conversationUuid"), QStringLiteral("conversation-1")},
                               {QStringLiteral("conversationSubject"), QStringLiteral("Rounds")},
                               {QStringLiteral("text"), QStringLiteral("bed 4 is free, patient moved to 7")}};
        const QVariantMap message{{QStringLiteral("Command"), QStringLiteral("extended-im")},
                                  {QStringLiteral("Subject"), QStringLiteral("text")},
                                  {QStringLiteral("Data"), data}};
        emit s->sip->messageReceived(QStringLiteral("bob"), QStringLiteral("alice"), message,
                                     {{QStringLiteral("Call-ID"), uuid}});
    }
}

// The unread counts (conversations and care channels) and the urgent count
// and list, as a recount reads them.
void BM_UnreadAndUrgentCounts(benchmark::State& state)
{
    ChatEngineSession* s = session(state);
    if (!s)
        return;
    const QSqlDatabase db = s->database->database();
    for (auto _ : state) {
        s->engine->refreshUnreadAndUrgentCountsOnCurrentThread(db);
        core::connect::ChatMessageList urgent;
        Store::getUrgentMessages(&urgent, db);
        benchmark::DoNotOptimize(urgent);
    }
}

// The newest 50 messages of one of Alice's conversations with its unread
// count and first unread message, as the chat view asks when it opens one.
void BM_OpenConversationFirstPage(benchmark::State& state)
{
    ChatEngineSession* s = session(state);
    if (!s)
        return;
    const QSqlDatabase db = s->database->database();
    for (auto _ : state) {
        core::connect::ChatMessageList page;
        Store::loadPreviousMessages(probeConversations, core::connect::PagePlace::end(), 50, &page, true, db);
        benchmark::DoNotOptimize(Store::getUnreadMessagesCountForConversation(probeConversations, db));
        benchmark::DoNotOptimize(
            Store::earliestUnreadMessageId(probeConversations, core::connect::PagePlace::end(), db));
        if (page.empty()) {
            state.SkipWithError("the conversation is empty");
            return;
        }
    }
}

// The long conversation as the chat view opens it: its newest page, its
// unread count and first unread message, and its newest message for the
// recent list's row.
void BM_OpenLongConversation(benchmark::State& state)
{
    ChatEngineSession* s = session(state);
    if (!s)
        return;
    const QSqlDatabase db = s->database->database();
    for (auto _ : state) {
        core::connect::ChatMessageList page;
        Store::loadPreviousMessages(longConversation, core::connect::PagePlace::end(), pageSize, &page, true,
                                    db);
        if (page.empty()) {
            state.SkipWithError("the conversation is empty");
            return;
        }
        benchmark::DoNotOptimize(Store::getUnreadMessagesCountForConversation(longConversation, db));
        benchmark::DoNotOptimize(
            Store::earliestUnreadMessageId(longConversation, core::connect::PagePlace::of(*page.back()), db));
        benchmark::DoNotOptimize(Store::getLatestMsg(longConversation, db));
    }
}

// Every page of the long conversation from the newest to its start, as the
// chat view scrolls up; pages per second stay the same at every length.
void BM_ScrollLongConversationToStart(benchmark::State& state)
{
    ChatEngineSession* s = session(state);
    if (!s)
        return;
    const QSqlDatabase db = s->database->database();
    qint64 pages = 0;
    qint64 messages = 0;
    for (auto _ : state) {
        core::connect::PagePlace before = core::connect::PagePlace::end();
        for (;;) {
            core::connect::ChatMessageList page;
            const bool more =
                Store::loadPreviousMessages(longConversation, before, pageSize, &page, true, db);
            ++pages;
            messages += static_cast<qint64>(page.size());
            if (page.empty() || !more)
                break;
            before = core::connect::PagePlace::of(*page.back());
        }
    }
    state.SetItemsProcessed(pages);
    state.counters["messages"] = benchmark::Counter(double(messages), benchmark::Counter::kAvgIterations);
}

// The resend loop's list of opened statuses to tell, with nothing owed.
void BM_OpenedStatusWorkList(benchmark::State& state)
{
    ChatEngineSession* s = session(state);
    if (!s)
        return;
    const QSqlDatabase db = s->database->database();
    for (auto _ : state) {
        core::connect::ChatMessageList list;
        benchmark::DoNotOptimize(Store::getUndeliveredOpenedStatus(100, 0, &list, db));
    }
}

// What the roster's search asks for one text: the topics and the first
// step of the messages, a page of 20 hits at most.
void searchOnce(const QString& text, bool startsWith, QSqlDatabase db)
{
    const MessageSearch::Query query{text, startsWith, ChatMessageDao::RegularConversations,
                                     QStringLiteral("<b>"), QStringLiteral("</b>")};
    benchmark::DoNotOptimize(ChatMessageDao::conversationFullTextSearch(
        text, startsWith, query.filter, query.beginMarker, query.endMarker, 20, 0, db));
    benchmark::DoNotOptimize(MessageSearch::step(query, INT_MAX, 20, db));
}

// A word in nearly every message, as full words.
void BM_SearchCommonWord(benchmark::State& state)
{
    ChatEngineSession* s = session(state);
    if (!s)
        return;
    for (auto _ : state)
        searchOnce(QStringLiteral("patient"), false, s->database->database());
}

// Each keystroke of a word typed with "Starts with" from its third letter on.
void BM_SearchAsTypedPerKeystroke(benchmark::State& state)
{
    ChatEngineSession* s = session(state);
    if (!s)
        return;
    const QString word = QStringLiteral("patient");
    qint64 keystrokes = 0;
    for (auto _ : state) {
        for (int letters = 3; letters <= word.size(); ++letters, ++keystrokes)
            searchOnce(word.left(letters), true, s->database->database());
    }
    state.SetItemsProcessed(keystrokes);
}

// The first step of a prefix that one message in a thousand holds.
void BM_SearchRarePrefixFirstStep(benchmark::State& state)
{
    ChatEngineSession* s = session(state);
    if (!s)
        return;
    for (auto _ : state)
        searchOnce(QStringLiteral("patel"), true, s->database->database());
}

// Every step of a message search with "Starts with", to its end, as the
// roster takes them when fewer hits than a page came: a prefix found nowhere
// and the rare one. The steps taken are counted.
void searchToTheEnd(benchmark::State& state, const QString& text)
{
    ChatEngineSession* s = session(state);
    if (!s)
        return;
    const MessageSearch::Query query{text, true, ChatMessageDao::RegularConversations, QStringLiteral("<b>"),
                                     QStringLiteral("</b>")};
    qint64 steps = 0;
    for (auto _ : state) {
        int below = INT_MAX;
        for (;;) {
            const MessageSearch::Step step = MessageSearch::step(query, below, 20, s->database->database());
            ++steps;
            if (step.finished)
                break;
            below = step.below;
        }
    }
    state.counters["steps"] = benchmark::Counter(double(steps), benchmark::Counter::kAvgIterations);
}

void BM_SearchPrefixFoundNowhereToTheEnd(benchmark::State& state)
{
    searchToTheEnd(state, QStringLiteral("patez"));
}

void BM_SearchRarePrefixToTheEnd(benchmark::State& state)
{
    searchToTheEnd(state, QStringLiteral("patel"));
}

// The roster's list of unread messages.
void BM_UnreadSearch(benchmark::State& state)
{
    ChatEngineSession* s = session(state);
    if (!s)
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(ChatMessageDao::searchUnread(ChatMessageDao::RegularConversations, 20, 0,
                                                              s->database->database()));
}

// "Mark all read" over the newest messages left unread (made unread again,
// untimed, before each run).
void BM_MarkAllRead(benchmark::State& state)
{
    ChatEngineSession* s = session(state);
    if (!s)
        return;
    const QSqlDatabase db = s->database->database();
    const qint64 total = s->messageRows();
    for (auto _ : state) {
        state.PauseTiming();
        if (!s->exec(QStringLiteral("UPDATE message SET read_at = 0 WHERE id > %1 AND from_user_id != 'bob'")
                         .arg(total - recentMessages))) {
            state.SkipWithError("the messages were not made unread");
            return;
        }
        state.ResumeTiming();
        if (!Store::markAllMessagesAsRead(db)) {
            state.SkipWithError("not marked read");
            return;
        }
    }
}

// The daily retention clean-up when nothing is old enough to go.
void BM_RetentionNothingOld(benchmark::State& state)
{
    ChatEngineSession* s = session(state);
    if (!s)
        return;
    s->engine->setMessageRetentionPeriod(3650 * 86400);
    s->engine->setRetentionClock([] { return QDateTime::fromSecsSinceEpoch(now + 60); });
    const qint64 before = s->messageRows();
    // The first run after the store was made looks at every conversation, as
    // the first after the migration does; the daily one at what changed since.
    s->engine->deleteOldMessages(s->database->database());
    for (auto _ : state)
        s->engine->deleteOldMessages(s->database->database());
    if (s->messageRows() != before)
        state.SkipWithError("the retention deleted messages");
}

// The database step of a sign-in on the GUI thread: the file opened, keyed,
// its schema checked and the log databases opened beside it.
void BM_SignInDatabaseStep(benchmark::State& state)
{
    const int messages = static_cast<int>(state.range(0));
    const QString file = storeFile(messages);
    if (file.isEmpty()) {
        state.SkipWithError("cannot build the store");
        return;
    }
    // Another session's file than the one the other benchmarks hold.
    s_session.reset();
    s_sessionSize = 0;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("kivo.db"));
    if (!QFile::copy(file, path) ||
        !QFile::copy(file + QStringLiteral(".ini"), path + QStringLiteral(".ini"))) {
        state.SkipWithError("cannot copy the store");
        return;
    }
    for (auto _ : state) {
        Database database;
        database.setDatabasePath(path);
        database.setEncryptionKeyHexString(ChatEngineSession::hexKey());
        database.setMyKivoId(QStringLiteral("bob"));
        QString error;
        if (!database.open(&error)) {
            state.SkipWithError("cannot open the store");
            return;
        }
        state.PauseTiming();
        database.close();
        KxDatabase::deleteDefaultInstance();
        state.ResumeTiming();
    }
}

// The user deletes one of Alice's conversations of 40 messages.
void BM_DeleteConversation(benchmark::State& state)
{
    ChatEngineSession* s = session(state);
    if (!s)
        return;
    for (auto _ : state) {
        if (s_nextProbe >= probeConversations) {
            state.SkipWithError("no conversation left to delete");
            return;
        }
        if (!s->engine->deleteConversation(s_nextProbe++)) {
            state.SkipWithError("the conversation was not deleted");
            return;
        }
    }
}

void registerAll()
{
    const struct
    {
        const char* name;
        void (*run)(benchmark::State&);
        int iterations;
    } operations[] = {
        {"Send", BM_Send, 0},
        {"StatusChange", BM_StatusChange, 0},
        {"Receive", BM_Receive, 0},
        {"UnreadAndUrgentCounts", BM_UnreadAndUrgentCounts, 0},
        {"OpenConversationFirstPage", BM_OpenConversationFirstPage, 0},
        {"OpenLongConversation", BM_OpenLongConversation, 0},
        {"ScrollLongConversationToStart", BM_ScrollLongConversationToStart, 1},
        {"OpenedStatusWorkList", BM_OpenedStatusWorkList, 0},
        {"SearchCommonWord", BM_SearchCommonWord, 0},
        {"SearchAsTypedPerKeystroke", BM_SearchAsTypedPerKeystroke, 0},
        {"SearchRarePrefixFirstStep", BM_SearchRarePrefixFirstStep, 0},
        {"SearchPrefixFoundNowhereToTheEnd", BM_SearchPrefixFoundNowhereToTheEnd, 0},
        {"SearchRarePrefixToTheEnd", BM_SearchRarePrefixToTheEnd, 0},
        {"UnreadSearch", BM_UnreadSearch, 0},
        {"MarkAllRead", BM_MarkAllRead, 0},
        {"RetentionNothingOld", BM_RetentionNothingOld, 0},
        {"DeleteConversation", BM_DeleteConversation, probeConversations - 2},
        {"SignInDatabaseStep", BM_SignInDatabaseStep, 0},
    };
    for (const int messages : {1000, 20000, 200000}) {
        for (const auto& operation : operations) {
            auto* b = benchmark::RegisterBenchmark(operation.name, operation.run)
                          ->Arg(messages)
                          ->MeasureProcessCPUTime()
                          ->Unit(benchmark::kMicrosecond);
            if (operation.iterations)
                b->Iterations(operation.iterations);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    registerAll();
    return runBenchmarksQuietly(argc, argv, [] { s_session.reset(); });
}
