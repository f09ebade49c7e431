#include "LocalEngineFixture.h"

#include "LogCapture.h"
#include "VerboseLogs.h"

#include "dao/ConversationDao.h"
#include "dao/EncryptedSipMessageDao.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSqlRecord>
#include <QTimer>

#include <climits>

using namespace kivo::test;
using core::connect::ChatMessage;
using core::connect::ChatMessageAttachment;
using core::connect::ChatMessageAttachmentSharedPtr;

namespace {

constexpr int day = 86400;

// Records the wipe of the attachment directory.
class RecordingAttachmentManager : public core::connect::ChatAttachmentManager
{
public:
    ChatMessageAttachmentSharedPtr createAttachment(const QString&, const QString&, QString*) override
    {
        return {};
    }
    bool sendAttachment(const ChatMessageAttachmentSharedPtr&, const QString&) override { return false; }
    bool wipeAttachmentFiles() override
    {
        ++wipes;
        return true;
    }
    int wipes = 0;
};

// The engine's clock stands at a fixed time, so message ages are set, not
// waited for.
class ChatEngineRetention : public LocalEngineFixture
{
protected:
    void SetUp() override
    {
        LocalEngineFixture::SetUp();
        engine->setRetentionClock([this] { return now; });
        LogCapture::instance().clear();
    }

    // A message from Alice last sent `age` seconds before now, with a
    // history row and an archive-status row.
    int aged(int conversationId, qint64 age, bool pushed, bool withAttachment = false)
    {
        ChatMessage m = message(conversationId, true);
        m.lastSentAt = static_cast<unsigned int>(now.toSecsSinceEpoch() - age);
        m.timestamp = m.lastSentAt;
        m.metadata.revisionDirty = !pushed;
        m.hasAttachment = withAttachment;
        const int id = add(m);
        QSqlQuery(alice.database)
            .exec(
                QStringLiteral("INSERT INTO message_status_log (message_id, status) VALUES (%1, 2)").arg(id));
        QSqlQuery(alice.database)
            .exec(QStringLiteral("INSERT INTO message_kivostor_status (message_id, kivostor_kivo_id, status) "
                                 "VALUES (%1, 'store', %2)")
                      .arg(id)
                      .arg(pushed ? 1 : 0));
        if (withAttachment)
            attach(m.metadata.uuid, QString::number(id));
        return id;
    }

    // An attachment row with both its files on disk.
    ChatMessageAttachmentSharedPtr attach(const QString& messageUuid, const QString& name)
    {
        auto a = ChatMessageAttachmentSharedPtr::create();
        a->uuid = messageUuid;
        a->fileName = name;
        a->status = ChatMessageAttachment::Sent;
        a->localPath = file(QStringLiteral("enc-") + name);
        a->decryptedPath = file(QStringLiteral("dec-") + name);
        const QFileInfo decrypted(a->decryptedPath);
        a->decryptedSize = static_cast<unsigned int>(decrypted.size());
        a->decryptedModificationDate = static_cast<unsigned int>(decrypted.lastModified().toSecsSinceEpoch());
        EXPECT_TRUE(Store::insertAttachment(a, alice.database));
        return a;
    }

    QString file(const QString& name)
    {
        const QString path = home.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("contents of " + name.toUtf8());
        return path;
    }

    QStringList filesLeft(const QStringList& names) const
    {
        QStringList left;
        for (const QString& name : names) {
            if (QFile::exists(home.filePath(name)))
                left.append(name);
        }
        return left;
    }

    void parked(qint64 age)
    {
        EncryptedSipMessage m;
        m.from = QStringLiteral("sip:mp@example.test");
        m.to = QStringLiteral("mp");
        m.body = QStringLiteral("c2VjcmV0");
        m.timestamp = now.addSecs(-age);
        ASSERT_TRUE(EncryptedSipMessageDao::insert(m, alice.database));
    }

    int status(int conversationId)
    {
        return value(alice, QStringLiteral("SELECT status FROM conversation WHERE id = ?"), {conversationId})
            .toInt();
    }

    bool exists(int conversationId)
    {
        return rows("conversation", QStringLiteral("id = %1").arg(conversationId)) == 1;
    }

    QString deletedOf(int messageId)
    {
        const QVariant v =
            value(alice, QStringLiteral("SELECT deleted FROM message WHERE id = ?"), {messageId});
        return v.isValid() ? v.toString() : QStringLiteral("gone");
    }

    const QDateTime now = QDateTime(QDate(2026, 6, 1), QTime(12, 0));
    VerboseLogs verbose;
};

struct PeriodCase
{
    const char* name;
    int seconds;
    int stored;
    bool logsError;
};

class ChatEngineRetentionPeriod : public ChatEngineRetention, public ::testing::WithParamInterface<PeriodCase>
{
};

// Less than a day turns retention off, also after a valid period; 0 is the
// service saying there is no period, logged only for debugging.
TEST_P(ChatEngineRetentionPeriod, APeriodBelowOneDayTurnsRetentionOff)
{
    const PeriodCase& c = GetParam();
    engine->setMessageRetentionPeriod(30 * day);
    engine->setMessageRetentionPeriod(c.seconds);
    EXPECT_EQ(engine->messageRetentionPeriod(), c.stored);
    EXPECT_EQ(LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("is less than 1 day. Ignoring it")),
              c.logsError);
    if (!c.logsError) {
        // A valid period, and 0 for none set, are no fault: nothing above
        // debug speaks of them, neither now nor at the clean-up.
        engine->deleteOldMessages();
        for (const QsLogging::Level level : {QsLogging::ErrorLevel, QsLogging::WarnLevel, QsLogging::InfoLevel})
            EXPECT_FALSE(LogCapture::instance().contains(level, QStringLiteral("retention period"))) << level;
    }
}

INSTANTIATE_TEST_SUITE_P(Periods, ChatEngineRetentionPeriod,
                         ::testing::Values(PeriodCase{"one_second_short", day - 1, 0, true},
                                           PeriodCase{"one_day", day, day, false},
                                           PeriodCase{"zero", 0, 0, false},
                                           PeriodCase{"negative", -5, 0, true},
                                           PeriodCase{"thirty_days", 30 * day, 30 * day, false}),
                         [](const ::testing::TestParamInfo<PeriodCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ChatEngineRetention, WithRetentionOffNothingChanges)
{
    const int c = conversation();
    aged(c, 400 * day, true);
    parked(400 * day);
    engine->deleteOldMessages();
    EXPECT_EQ(rows("message"), 1);
    EXPECT_EQ(rows("encrypted_sip_message"), 1);
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::WarnLevel,
                                                QStringLiteral("Message retention period is not set")));
}

enum Outcome { Gone, Hidden, Kept };

struct AgeCase
{
    const char* name;
    qint64 age;
    bool pushed;
    bool withAttachment;
    Outcome outcome;
};

// Thirty days: each message alone in its conversation, so the conversation
// goes (emptied), is marked deleted (only hidden messages left) or stays.
TEST_F(ChatEngineRetention, ThirtyDaysDeletePushedMessagesHideUnpushedOnesAndTheirConversations)
{
    const std::vector<AgeCase> cases{
        {"pushed, 31 days", 31 * day, true, false, Gone},
        {"pushed with attachment, 31 days", 31 * day, true, true, Gone},
        {"unpushed, 31 days", 31 * day, false, false, Hidden},
        {"unpushed with attachment, 31 days", 31 * day, false, true, Hidden},
        {"pushed, a second short of 30 days", 30 * day - 1, true, false, Kept},
        {"pushed with attachment, 2 days", 2 * day, true, true, Kept},
    };
    struct Row
    {
        int conversation;
        int message;
    };
    std::vector<Row> made;
    for (const AgeCase& c : cases) {
        const int conversationId = conversation(QString::fromLatin1(c.name));
        made.push_back({conversationId, aged(conversationId, c.age, c.pushed, c.withAttachment)});
    }
    // A conversation that loses its old message but keeps a recent one.
    const int mixed = conversation(QStringLiteral("mixed"));
    const int mixedOld = aged(mixed, 40 * day, true);
    const int mixedNew = aged(mixed, day, true);
    parked(31 * day);
    parked(day);
    engine->refreshUnreadAndUrgentCountsOnCurrentThread(alice.database);
    deliverQueued();
    heard.clear();

    engine->setMessageRetentionPeriod(30 * day);
    engine->deleteOldMessages();

    QStringList emptiedSignals;
    QStringList hiddenSignals;
    for (size_t i = 0; i < cases.size(); ++i) {
        const AgeCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const Row& row = made[i];
        const QString n = QString::number(row.message);
        switch (c.outcome) {
        case Gone:
            EXPECT_EQ(deletedOf(row.message), QStringLiteral("gone"));
            EXPECT_EQ(rows("message_status_log", QStringLiteral("message_id = ") + n), 0);
            EXPECT_EQ(rows("message_kivostor_status", QStringLiteral("message_id = ") + n), 0);
            EXPECT_FALSE(exists(row.conversation));
            emptiedSignals.append(QStringLiteral("deleted %1").arg(row.conversation));
            break;
        case Hidden:
            EXPECT_EQ(deletedOf(row.message), QStringLiteral("1"));
            EXPECT_EQ(rows("message_status_log", QStringLiteral("message_id = ") + n), 1);
            EXPECT_EQ(status(row.conversation), Conversation::Deleted);
            hiddenSignals.append(QStringLiteral("deleted %1").arg(row.conversation));
            break;
        case Kept:
            EXPECT_EQ(deletedOf(row.message), QStringLiteral("0"));
            EXPECT_EQ(status(row.conversation), Conversation::Active);
            break;
        }
        if (c.withAttachment) {
            const QStringList files{QStringLiteral("enc-") + n, QStringLiteral("dec-") + n};
            EXPECT_EQ(filesLeft(files), c.outcome == Gone ? QStringList() : files);
            EXPECT_EQ(rows("message_attachment", QStringLiteral("file_name = '%1'").arg(n)),
                      c.outcome == Gone ? 0 : 1);
        }
    }
    EXPECT_EQ(deletedOf(mixedOld), QStringLiteral("gone"));
    EXPECT_EQ(deletedOf(mixedNew), QStringLiteral("0"));
    EXPECT_EQ(status(mixed), Conversation::Active);
    EXPECT_EQ(rows("encrypted_sip_message"), 1);
    // Emptied conversations are announced first, then the hidden ones; the
    // recount follows the commit.
    deliverQueued();
    const QStringList recount{QStringLiteral("urgent 0"), QStringLiteral("unread 3")};
    EXPECT_EQ(heard, emptiedSignals + hiddenSignals + recount);
    expectCountsMatchDatabase("after the clean-up");
}

// One statement fails late in the clean-up: everything before it is undone,
// no file is deleted and no conversation announced.
TEST_F(ChatEngineRetention, AFailedStatementRollsBackTheWholeCleanUpAndKeepsTheFiles)
{
    const int emptied = conversation(QStringLiteral("emptied"));
    const int plain = aged(emptied, 31 * day, true);
    const int withFiles = conversation(QStringLiteral("files"));
    const int attached = aged(withFiles, 31 * day, true, true);
    const int hidden = conversation(QStringLiteral("hidden"));
    const int unpushed = aged(hidden, 31 * day, false);
    parked(31 * day);
    QSqlQuery(alice.database)
        .exec(QStringLiteral("CREATE TEMP TRIGGER refuse_orphans BEFORE DELETE ON message "
                             "WHEN old.conversation_id = -1 BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // An orphan makes the last step run into the trigger.
    ChatMessage orphan = message(hidden, true);
    orphan.conversationId = -1;
    add(orphan);
    const int before = rows("message");

    engine->setMessageRetentionPeriod(30 * day);
    engine->deleteOldMessages();

    EXPECT_EQ(rows("message"), before);
    EXPECT_EQ(deletedOf(plain), QStringLiteral("0"));
    EXPECT_EQ(deletedOf(attached), QStringLiteral("0"));
    EXPECT_EQ(deletedOf(unpushed), QStringLiteral("0"));
    EXPECT_TRUE(exists(emptied));
    EXPECT_EQ(status(hidden), Conversation::Active);
    EXPECT_EQ(rows("encrypted_sip_message"), 1);
    EXPECT_EQ(rows("message_attachment"), 1);
    const QString n = QString::number(attached);
    EXPECT_EQ(filesLeft({QStringLiteral("enc-") + n, QStringLiteral("dec-") + n}).size(), 2);
    deliverQueued();
    EXPECT_TRUE(heard.isEmpty()) << heard.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(
        LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("nothing was deleted")));
}

// A period longer than the time since 1970 keeps everything rather than
// wrapping the unsigned cut-off into the future.
TEST_F(ChatEngineRetention, APeriodReachingBefore1970KeepsEverything)
{
    const int c = conversation();
    const int recent = aged(c, day, true);
    const int old = aged(c, 3000 * day, true);
    // The clock stands at 2026: INT_MAX seconds reach back to 1958.
    engine->setMessageRetentionPeriod(INT_MAX);
    engine->deleteOldMessages();
    EXPECT_EQ(deletedOf(recent), QStringLiteral("0"));
    EXPECT_EQ(deletedOf(old), QStringLiteral("0"));
}

// The engine's timer runs the clean-up every 24 hours on its own connection;
// the test shortens the interval instead of waiting a day.
TEST_F(ChatEngineRetention, TheRetentionTimerRunsTheCleanUpDaily)
{
    auto* timer = engine->findChild<QTimer*>(QStringLiteral("retentionTimer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 86400000);
    EXPECT_FALSE(timer->isSingleShot());
    EXPECT_TRUE(timer->isActive());

    const int c = conversation();
    const int old = aged(c, 31 * day, true);
    engine->setMessageRetentionPeriod(30 * day);
    timer->start(5);
    EXPECT_TRUE(processEventsUntil([&] { return deletedOf(old) == QStringLiteral("gone"); }, 5000));
}

TEST_F(ChatEngineRetention, VacuumRunsAfterTheCommitWhenAsked)
{
    const int c = conversation();
    aged(c, 31 * day, true);
    engine->setMessageRetentionPeriod(30 * day);
    engine->setVacuumDatabaseOnDeleteOldMessages(true);
    engine->deleteOldMessages();
    EXPECT_EQ(rows("message"), 0);
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("Vacummed the database")));
}

struct StaleCase
{
    const char* name;
    bool removeFile;
    int sizeChange;
    int ageChange;
    bool fileStays;
    bool rowForgetsCopy;
};

class ChatEngineStaleCopies : public ChatEngineRetention, public ::testing::WithParamInterface<StaleCase>
{
};

// A decrypted copy goes, as this client left it or changed by the user (size
// or time): no plain copy stays on disk; the row forgets a changed one. A
// missing one changes nothing.
TEST_P(ChatEngineStaleCopies, StaleDecryptedCopiesGoChangedOrNot)
{
    const StaleCase& c = GetParam();
    const int conversationId = conversation();
    ChatMessage m = message(conversationId);
    m.id = add(m);
    ChatMessageAttachmentSharedPtr a = attach(m.metadata.uuid, QStringLiteral("x"));
    const QString copy = a->decryptedPath;
    if (c.removeFile)
        QFile::remove(copy);
    if (c.sizeChange) {
        QFile f(copy);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("edited");
    }
    if (c.ageChange) {
        QFile f(copy);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(a->decryptedModificationDate + c.ageChange),
                                  QFileDevice::FileModificationTime));
    }
    const unsigned int size = a->decryptedSize;
    RiruDodevar::removeDecryptedAttachmentsFromPreviousSession(alice.database);

    EXPECT_EQ(QFile::exists(copy), c.fileStays);
    EXPECT_TRUE(QFile::exists(a->localPath)) << "the encrypted copy is kept";
    const QVariant path =
        value(alice, QStringLiteral("SELECT decrypted_path FROM message_attachment WHERE id = ?"), {a->id});
    const QVariant storedSize =
        value(alice, QStringLiteral("SELECT decrypted_size FROM message_attachment WHERE id = ?"), {a->id});
    EXPECT_EQ(path.toString(), c.rowForgetsCopy ? QString() : copy);
    EXPECT_EQ(storedSize.toUInt(), c.rowForgetsCopy ? 0u : size);
    EXPECT_EQ(a->decryptedPath.isEmpty(), c.rowForgetsCopy) << "the shared object follows the row";
}

INSTANTIATE_TEST_SUITE_P(Copies, ChatEngineStaleCopies,
                         ::testing::Values(StaleCase{"unchanged", false, 0, 0, false, false},
                                           StaleCase{"missing", true, 0, 0, false, false},
                                           StaleCase{"grown", false, 6, 0, false, true},
                                           StaleCase{"touched", false, 0, 60, false, true}),
                         [](const ::testing::TestParamInfo<StaleCase>& info) {
                             return std::string(info.param.name);
                         });

// The folder of decrypted copies holds nothing once the rows' copies are
// gone: a copy and the atomic writer's temporary file that a crash left
// before the row was written go too. The encrypted copy beside stays, and
// so does the row of a copy as this client left it.
TEST_F(ChatEngineRetention, WhatNoRowKnowsInTheFolderOfDecryptedCopiesGoesToo)
{
    const QString folder = home.filePath(QStringLiteral("decrypted"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ChatMessage m = message(conversation());
    m.id = add(m);
    ChatMessageAttachmentSharedPtr a = attach(m.metadata.uuid, QStringLiteral("kept-row"));
    const QString copy = QDir(folder).filePath(QStringLiteral("ward-round-a1B2c3.pdf"));
    ASSERT_TRUE(QFile::rename(a->decryptedPath, copy));
    a->decryptedPath = copy;
    ASSERT_TRUE(Store::updateAttachment(a, alice.database));
    const QStringList orphans{QStringLiteral("patient-x9Y8z7.pdf"),
                              QStringLiteral("patient-x9Y8z7.pdf.Qk3mP1"), QStringLiteral(".hidden-left")};
    for (const QString& name : orphans) {
        QFile f(QDir(folder).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Jane Roe, record 4711");
    }

    RiruDodevar::removeDecryptedAttachmentsFromPreviousSession(alice.database, folder);

    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
    EXPECT_TRUE(QFile::exists(a->localPath)) << "the encrypted copy is kept";
    EXPECT_EQ(
        value(alice, QStringLiteral("SELECT decrypted_path FROM message_attachment WHERE id = ?"), {a->id})
            .toString(),
        copy);
    EXPECT_TRUE(LogCapture::instance().contains(
        QStringLiteral("Removed 3 files of decrypted attachments left by no row")));
}

// Every table of the user's database whose rows hold the text.
QStringList tablesHolding(QSqlDatabase db, const QByteArray& text)
{
    QStringList tables;
    QSqlQuery names(db);
    EXPECT_TRUE(
        names.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")));
    while (names.next()) {
        const QString table = names.value(0).toString();
        QSqlQuery rows(db);
        if (!rows.exec(QStringLiteral("SELECT * FROM \"%1\"").arg(table)))
            continue;
        bool found = false;
        while (!found && rows.next()) {
            for (int column = 0; column < rows.record().count(); ++column) {
                const QVariant v = rows.value(column);
                if (v.toByteArray().contains(text) || v.toString().toUtf8().contains(text)) {
                    found = true;
                    break;
                }
            }
        }
        if (found)
            tables.append(table);
    }
    return tables;
}

// Every file under the folder that holds the text.
QStringList filesHolding(const QString& folder, const QByteArray& text)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
            files.append(file.fileName());
    }
    return files;
}

// The wipe leaves no patient text anywhere: no table of the database holds
// it (messages, attachments, history, archive status, conversations, the
// parked SIP messages and the received message kept for a later try), no
// file under the user's folders (decrypted copies the user changed
// included), the directory to the manager, zero counts, and nothing kept in
// memory that a later try or a look-up could store again.
TEST_F(ChatEngineRetention, WipeLeavesNoPatientTextInAnyTableOrFile)
{
    RecordingAttachmentManager manager;
    engine->setAttachmentManager(&manager);
    const QString canary = QStringLiteral("canary-%1").arg(core::Metadata::generateUuid());
    const QByteArray text = canary.toUtf8();
    const int c = conversation(canary);
    ChatMessage urgent = message(c, false, ChatMessage::Urgent);
    urgent.text = canary;
    urgent.id = add(urgent);
    ChatMessageAttachmentSharedPtr a = attach(urgent.metadata.uuid, canary);
    {
        QFile edited(a->decryptedPath);
        ASSERT_TRUE(edited.open(QIODevice::Append));
        edited.write("the user's notes");
    }
    aged(conversation(QStringLiteral("other")), day, true, true);
    EncryptedSipMessage parkedRow;
    parkedRow.from = QStringLiteral("sip:mp@example.test");
    parkedRow.to = QStringLiteral("mp");
    parkedRow.body = canary;
    parkedRow.timestamp = now;
    ASSERT_TRUE(EncryptedSipMessageDao::insert(parkedRow, alice.database));
    // A received message from someone nobody can look up here: kept.
    emit sip->messageReceived(alice.kivoId, QStringLiteral("carol"),
                              {{QStringLiteral("Type"), QStringLiteral("u2u")},
                               {QStringLiteral("Command"), QStringLiteral("extended-im")},
                               {QStringLiteral("Subject"), QStringLiteral("text")},
                               {QStringLiteral("Data"), QVariantMap{{QStringLiteral("text"), canary}}}},
                              {{QStringLiteral("Call-ID"), core::Metadata::generateUuid()}});
    ASSERT_EQ(engine->parkedMessageCount(), 1);
    engine->refreshUnreadAndUrgentCountsOnCurrentThread(alice.database);
    deliverQueued();
    ASSERT_EQ(engine->urgentCount(), 1);
    ASSERT_EQ(engine->unreadCount(), 2);
    const QStringList before = tablesHolding(alice.database, text);
    for (const char* table : {"message", "message_attachment", "conversation", "encrypted_sip_message"})
        EXPECT_TRUE(before.contains(QLatin1String(table))) << table;
    ASSERT_FALSE(filesHolding(home.path(), text).isEmpty());
    heard.clear();

    engine->wipeData();

    EXPECT_EQ(tablesHolding(alice.database, text), QStringList());
    EXPECT_EQ(filesHolding(home.path(), text), QStringList());
    for (const char* table : {"message", "message_attachment", "message_status_log",
                              "message_kivostor_status", "conversation", "encrypted_sip_message"})
        EXPECT_EQ(rows(table), 0) << table;
    EXPECT_EQ(manager.wipes, 1);
    EXPECT_EQ(engine->parkedMessageCount(), 0);
    engine->retryParkedMessages();
    engine->restoreKeptMessages();
    EXPECT_EQ(rows("message"), 0) << "nothing waiting comes back";
    EXPECT_EQ(engine->unreadCount(), 0);
    EXPECT_EQ(engine->urgentCount(), 0);
    deliverQueued();
    EXPECT_EQ(heard, (QStringList{QStringLiteral("urgent 0"), QStringLiteral("unread 0")}));
}

// A message is marked for the archive servers only when one keeps it. With
// no archive client, or one that keeps nothing of this conversation, the
// user's old messages are deleted by retention like any pushed one, and no
// deletion goes to the other devices; with an archive server they are hidden
// until pushed, as before.
TEST_F(ChatEngineRetention, OwnMessagesWithoutAnArchiveDestinationAreDeletedWhenOld)
{
    struct Case
    {
        const char* name;
        bool archiveClient;
        QStringList servers;
        const char* outcome;
    };
    const Case cases[] = {
        {"no archive client", false, {}, "gone"},
        {"no archive server for it", true, {}, "gone"},
        {"an archive server", true, {QStringLiteral("store-1")}, "1"},
    };
    KivoUser me;
    me.kivoId = alice.kivoId;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingArchivePush archive;
        archive.servers = c.servers;
        RiruDodevar session(c.archiveClient ? &archive : nullptr, sip.get(), nullptr);
        session.setDatabase(alice.database);
        session.setUser(me);
        session.setRetentionClock([this] { return now; });
        session.setMessageRetentionPeriod(30 * day);
        core::connect::SendMessageParams params;
        params.to = bob.kivoId;
        params.text = QStringLiteral("old news");
        params.subject = QString::fromLatin1(c.name);
        std::unique_ptr<ChatMessage> created(session.createMessage(params));
        ASSERT_TRUE(created);
        QSqlQuery(alice.database)
            .exec(QStringLiteral("UPDATE message SET last_sent_at = %1, delivery_status = 200 WHERE id = %2")
                      .arg(now.toSecsSinceEpoch() - 31 * day)
                      .arg(created->id));
        session.deleteOldMessages();
        EXPECT_EQ(deletedOf(created->id), QString::fromLatin1(c.outcome));
        core::connect::ChatMessageList owed;
        Store::getUndeliveredDeletedStatus(0, 0, &owed, alice.database);
        EXPECT_EQ(owed.size(), QLatin1String(c.outcome) == QLatin1String("gone") ? 0u : 1u);
        QSqlQuery(alice.database).exec(QStringLiteral("DELETE FROM message"));
    }
}

} // namespace
