/*
 * Runs two chat engines, Alice's and Bob's, through sending and fetching messages that carry an
 * encrypted file, and checks the result in memory, in each user's database, on disk and on the
 * file server. A test starts the engines, arms a fault on the key service where it needs one,
 * sends or downloads, and runs the event loop until the expected status shows. Signals of both
 * engines land in the same lists, so a test clears them before the step it observes. Some tests
 * emit the web client's signals by hand or swap in a manager that refuses uploads, to reach states
 * the network would not give.
 */
#include "AttachmentFixture.h"

#include "../../webclient/RequestTimeouts.h"
#include "core/AesCipher.h"

#include <QJsonArray>

namespace kivo::test {
namespace {

// One emission of chatMessageStatusChanged, copied by value so that a test can check it after the
// event loop has moved on.
struct StatusSignal
{
    QString toUserId;
    QString uuid;
    int status;
};

class ChatEngineAttachmentTest : public AttachmentFixture
{
protected:
    // Both users' engines over their own web clients; with SIP through the
    // Kamailio only when asked, since most hooks never reach it.
    void startAttachmentEngines(bool withSip)
    {
        if (withSip) {
            startKamailio();
            // A fatal failure inside startBoth ends only this method, which is why the tests wrap
            // the call to startAttachmentEngines in ASSERT_NO_FATAL_FAILURE as well.
            ASSERT_NO_FATAL_FAILURE(startBoth());
        }
        // The clients are kept apart from the engines because some tests destroy an engine and
        // build the next one over the same client, as a new session would.
        aliceClient = webClientOf(alice);
        bobClient = webClientOf(bob);
        aliceEngine = attachmentEngineOf(alice, aliceClient);
        bobEngine = attachmentEngineOf(bob, bobClient);
        watch(aliceEngine.get());
        watch(bobEngine.get());
    }

    // Connections end with the engine that sends the signals, so a test that rebuilds an engine
    // has to call this again or it records nothing from the new one.
    void watch(RiruDodevar* engine)
    {
        QObject::connect(engine, &RiruDodevar::chatMessageStatusChanged, &guard,
                         [this](const QString& to, const QString& uuid, int status) {
                             statusSignals.push_back({to, uuid, status});
                         });
        // The status is copied at the moment of the signal. The attachment is a shared object that
        // goes on changing, so keeping the pointer would show just its last state and lose the
        // sequence.
        QObject::connect(
            engine, &RiruDodevar::chatMessageAttachmentStatusChanged, &guard,
            [this](const AttachmentPtr& attachment) { attachmentStatuses.push_back(attachment->status); });
        QObject::connect(
            engine, &RiruDodevar::chatMessageAttachmentProgressChanged, &guard,
            [this](const AttachmentPtr& attachment) { progressSignals << attachment->progress; });
    }

    std::shared_ptr<ChatMessage> sendWithAttachment(RiruDodevar& engine, const QString& to,
                                                    const QString& path)
    {
        // The EXPECT below does not stop the test and a null message can be returned, so a caller
        // has to check the result before it dereferences it.
        core::connect::SendMessageParams params;
        params.to = to;
        params.text = QStringLiteral("see the scan");
        params.subject = QStringLiteral("scan");
        params.attachmentPath = path;
        QString error;
        std::shared_ptr<ChatMessage> message = engine.sendMessage(params, &error);
        EXPECT_TRUE(message) << error.toStdString();
        return message;
    }

    static AttachmentPtr attachmentOf(const ChatMessage& message)
    {
        // Gives a null pointer for a message without attachments. The messages here carry one file
        // each, so the first entry is the one meant.
        return message.attachments().empty() ? AttachmentPtr() : message.attachments().front();
    }

    // A received message with its attachment row, as the incoming path stores them.
    AttachmentPtr storeReceived(Party& party, const QVariantMap& attachmentData, int* messageId = nullptr)
    {
        ChatMessage message;
        message.metadata = core::Metadata::createNew();
        // The sender is the other one of the two users, so the row reads as a message the party
        // received rather than one it wrote.
        message.fromUserId = party.kivoId == alice.kivoId ? bob.kivoId : alice.kivoId;
        message.toUserId = party.kivoId;
        message.text = QStringLiteral("received");
        message.hasAttachment = true;
        // A delivered status to start from: the download tests later compare against this 200 to
        // show that a failed download leaves the message row alone.
        message.setDeliveryStatus(200);
        const int id = DBHelperConversation::addMessage(message, party.database);
        EXPECT_GT(id, 0);
        // The message id is optional, since just the tests that look at the message row again need
        // it.
        if (messageId)
            *messageId = id;
        auto attachment = AttachmentPtr::create(Attachment::fromMap(attachmentData));
        // The uuid ties the attachment row to its message. It and the status are set before the
        // insert, because the row is written from the object as it stands then.
        attachment->uuid = message.metadata.uuid;
        attachment->status = Attachment::ToDownload;
        // The insert also gives the object its id, which the tests use to read the row back and to
        // address the attachment in the web client's signals.
        EXPECT_TRUE(DBHelperConversation::insertAttachment(attachment, party.database));
        return attachment;
    }

    // Builds the description a sender would put in the envelope. Size and checksum come from the
    // bytes passed in, so a download passes the check when the server holds the same bytes and
    // fails once a test overwrites the checksum. The tests that use it compare the downloaded
    // bytes as they are and do not decrypt them.
    static QVariantMap attachmentData(const QString& url, const QByteArray& bytes)
    {
        QVariantMap data;
        data.insert(QStringLiteral("url"), url);
        data.insert(QStringLiteral("fileName"), QStringLiteral("file.bin"));
        data.insert(QStringLiteral("mime"), QStringLiteral("application/octet-stream"));
        data.insert(QStringLiteral("size"), bytes.size());
        data.insert(QStringLiteral("checksum"), md5Hex(bytes));
        data.insert(QStringLiteral("key"), QStringLiteral("k"));
        data.insert(QStringLiteral("encryptionMethod"), 1);
        return data;
    }

    static bool waitForStatus(const AttachmentPtr& attachment, int status, int timeoutMs = 30000)
    {
        // Watches the object in memory, which works because the engine updates the same shared
        // attachment the test holds. A test that cares about the database checks storedStatus
        // separately.
        return processEventsUntil([&] { return attachment->status == status; }, timeoutMs);
    }

    QObject guard; // destroyed before what its connections write to
    // Both are null until startAttachmentEngines has run.
    WebClient* aliceClient = nullptr;
    WebClient* bobClient = nullptr;
    std::vector<StatusSignal> statusSignals;
    // Statuses and progress values in the order they were signalled, without telling which engine
    // or attachment they came from.
    QList<int> attachmentStatuses;
    QList<int> progressSignals;
};

TEST_F(ChatEngineAttachmentTest, AMessageWithAnAttachmentReachesBobWhoDownloadsAndDecryptsItByteExact)
{
    ASSERT_NO_FATAL_FAILURE(startAttachmentEngines(true));
    // Two whole cipher pieces and a shorter last one, so the encryption and decryption have to get
    // both the piece boundaries and the tail right.
    const QByteArray plain = patternBytes(2 * core::AesCipher::PieceSize + 777);
    const std::shared_ptr<ChatMessage> sent =
        sendWithAttachment(*aliceEngine, bob.kivoId, writeSource(QStringLiteral("scan.pdf"), plain));
    ASSERT_TRUE(sent);
    const AttachmentPtr outgoing = attachmentOf(*sent);
    ASSERT_TRUE(outgoing);
    // No events have been processed since sendMessage returned, so the upload cannot have ended
    // yet and the in-between state can be checked without a race.
    EXPECT_EQ(outgoing->status, Attachment::Sending);
    EXPECT_EQ(aliceEngine->messagesInFlightCount(), 1);
    EXPECT_TRUE(alice.received.empty()) << "nothing goes by SIP before the file is on the server";

    // Bob's SIP message is the last step of the chain of encryption, upload and sending, so once
    // it is here the upload's results can be checked without further waiting.
    ASSERT_TRUE(processEventsUntil([&] { return !bob.received.empty(); }, 30000));
    EXPECT_EQ(alice.received.size(), 1u) << "the own devices' copy went first";
    EXPECT_EQ(outgoing->status, Attachment::Sent);
    EXPECT_EQ(storedStatus(alice, outgoing->id), Attachment::Sent);
    EXPECT_EQ(value(alice, QStringLiteral("SELECT url FROM message_attachment WHERE id = ?"), {outgoing->id})
                  .toString(),
              outgoing->url);
    // The url stored in the attachment is also the name under which the server keeps the file.
    const QByteArray onServer =
        keyService->withState([&](ServiceState& state) { return state.file(outgoing->url); });
    EXPECT_TRUE(onServer == readFile(outgoing->localPath)) << "the encrypted copy went, byte for byte";

    // The attachment's description travels inside the message, as an array under "Data", so Bob
    // needs nothing but the envelope to fetch and open the file.
    const QJsonArray carried = envelopeOf(bob.received.front())
                                   .value(QStringLiteral("Data"))
                                   .toObject()
                                   .value(QStringLiteral("attachments"))
                                   .toArray();
    ASSERT_EQ(carried.size(), 1);
    const QVariantMap data = carried.at(0).toObject().toVariantMap();
    EXPECT_EQ(data.value(QStringLiteral("url")).toString(), outgoing->url);
    EXPECT_EQ(data.value(QStringLiteral("key")).toString(), outgoing->encryptionKey);
    // The checksum is that of the encrypted bytes on the server, not of the plain file, so the
    // receiver can check a download before it decrypts it.
    EXPECT_EQ(data.value(QStringLiteral("checksum")).toString(), md5Hex(onServer));

    // Bob's side: the row as received, downloaded, checked and decrypted.
    const AttachmentPtr incoming = storeReceived(bob, data);
    // Bob's engine works on the row made from the data Alice really sent, so url, key and checksum
    // are tested as a set: one wrong value and the download or the decryption fails.
    bobEngine->downloadAttachment(incoming);
    EXPECT_EQ(incoming->status, Attachment::Downloading);
    ASSERT_TRUE(waitForStatus(incoming, Attachment::Downloaded));
    EXPECT_EQ(storedStatus(bob, incoming->id), Attachment::Downloaded);
    QString decrypted;
    bool justDecrypted = false;
    // The downloaded file stays encrypted until its path is asked for. This call writes the plain
    // copy, and justDecrypted tells that it did so now.
    ASSERT_EQ(managerOf(*bobEngine)->attachmentFilePath(incoming, decrypted, justDecrypted),
              AttachmentManager::NoError);
    EXPECT_TRUE(justDecrypted);
    EXPECT_TRUE(readFile(decrypted) == plain);

    // Alice's message ends delivered, and an upload end for a message no
    // longer waiting sends nothing again.
    ASSERT_TRUE(processEventsUntil([&] { return aliceEngine->messagesInFlightCount() == 0; }, 15000));
    // Integer division accepts the whole class of success codes: 200 and 202 both give 2, while
    // 500 gives 5 and 1008 gives 10.
    EXPECT_EQ(storedDeliveryStatus(alice, sent->id) / 100, 2);
    // Repeats the successful upload end for an attachment that is already sent. The slots run
    // within the emit, so the counts can be checked on the next line.
    emit aliceClient->attachmentUploadFinished(outgoing->url, int(outgoing->id), 0);
    EXPECT_EQ(aliceEngine->messagesInFlightCount(), 0);
    EXPECT_EQ(outgoing->status, Attachment::Sent);
}

TEST_F(ChatEngineAttachmentTest, AFailedUploadMarksTheAttachmentAndTheWaitingMessage)
{
    ASSERT_NO_FATAL_FAILURE(startAttachmentEngines(false));
    const QString source = writeSource(QStringLiteral("report.txt"), patternBytes(20000));
    // The error the server gives decides whether a retry makes sense: code 103 ends in
    // SendFailedNoRetry and 1008, while another server error or an HTTP error stays retryable with
    // 500.
    const struct
    {
        const char* name;
        Fault fault;
        int attachmentStatus;
        int messageStatus;
    } cases[] = {
        {"refused for good", Fault::jsonError(103, QStringLiteral("Not allowed")),
         Attachment::SendFailedNoRetry, 1008},
        {"another server error", Fault::jsonError(5, QStringLiteral("Busy")), Attachment::SendFailed, 500},
        {"HTTP error", Fault::httpStatus(503), Attachment::SendFailed, 500},
    };
    int waiting = 0;
    for (const auto& c : cases) {
        keyService->addFault(QStringLiteral("put_file"), c.fault);
        // Cleared for each case, as exactly one signal is expected per failed message.
        statusSignals.clear();
        const std::shared_ptr<ChatMessage> message = sendWithAttachment(*aliceEngine, bob.kivoId, source);
        ASSERT_TRUE(message) << c.name;
        const AttachmentPtr attachment = attachmentOf(*message);
        ASSERT_TRUE(waitForStatus(attachment, c.attachmentStatus)) << c.name;
        EXPECT_EQ(storedStatus(alice, attachment->id), c.attachmentStatus) << c.name;
        EXPECT_EQ(message->deliveryStatus, c.messageStatus) << c.name;
        EXPECT_EQ(storedDeliveryStatus(alice, message->id), c.messageStatus) << c.name;
        ASSERT_EQ(statusSignals.size(), 1u) << c.name;
        EXPECT_EQ(statusSignals[0].toUserId, bob.kivoId) << c.name;
        EXPECT_EQ(statusSignals[0].uuid, message->metadata.uuid) << c.name;
        EXPECT_EQ(statusSignals[0].status, c.messageStatus) << c.name;
        // None of the three failures takes its message out of flight, so the count climbs 1, 2, 3
        // over the cases instead of returning to zero.
        EXPECT_EQ(aliceEngine->messagesInFlightCount(), ++waiting) << c.name << ": left for the resend loop";
    }

    // What a failed upload leaves on disk is its encrypted copy, readable only
    // with the key in the encrypted database.
    const QByteArray plain = readFile(source);
    const QStringList files = filesIn(home.filePath(QStringLiteral("alice/attachments")));
    // The same source was sent three times and left three files, so each send makes a copy of its
    // own and does not overwrite the one before.
    EXPECT_EQ(files.size(), 3);
    for (const QString& file : files) {
        // The first 64 bytes of the source serve as the marker: finding them in a copy would mean
        // that plain text reached the disk.
        EXPECT_FALSE(readFile(file).contains(plain.left(64))) << file.toStdString();
        EXPECT_EQ(permissionBits(file), OwnerReadWrite) << file.toStdString();
    }

    // A success without a name is no success: nothing could point to the file.
    keyService->addFault(QStringLiteral("put_file"), Fault::silence());
    statusSignals.clear();
    const std::shared_ptr<ChatMessage> message = sendWithAttachment(*aliceEngine, bob.kivoId, source);
    const AttachmentPtr attachment = attachmentOf(*message);
    // Error code 0 means success, but the name is empty. The engine has to treat this as a
    // retryable failure, with SendFailed on the attachment and 500 on the message.
    emit aliceClient->attachmentUploadFinished(QString(), int(attachment->id), 0);
    EXPECT_EQ(attachment->status, Attachment::SendFailed);
    EXPECT_TRUE(attachment->url.isEmpty());
    EXPECT_EQ(storedDeliveryStatus(alice, message->id), 500);
    ASSERT_EQ(statusSignals.size(), 1u);
    EXPECT_EQ(statusSignals[0].status, 500);

    // Signals for rows that do not exist change nothing.
    attachmentStatuses.clear();
    progressSignals.clear();
    // The id lies far above those of the few rows made here, so the lookup finds nothing and the
    // signals must pass without a status or progress signal to the views.
    emit aliceClient->attachmentUploadFinished(QStringLiteral("x"), 999999, 0);
    emit aliceClient->attachmentDownloadStarted(999999);
    emit aliceClient->attachmentDownloadFinished(999999, true, false, QStringLiteral("File not found"),
                                                 QString());
    emit aliceClient->attachmentProgress(1, 2, 999999);
    EXPECT_TRUE(attachmentStatuses.isEmpty());
    EXPECT_TRUE(progressSignals.isEmpty());
}

// Stores the attachment as the real manager does, and never starts an upload.
class RefusingManager : public core::connect::ChatAttachmentManager
{
public:
    // QSqlDatabase is a handle: the copy works on the same connection as the caller's, so rows
    // inserted here are visible to the engine and the test.
    explicit RefusingManager(QSqlDatabase db) : db(std::move(db)) {}
    core::connect::ChatMessageAttachmentSharedPtr
    createAttachment(const QString& path, const QString& messageUuid, QString*) override
    {
        // Writes the row but neither copies nor encrypts the file, so no encrypted copy exists
        // behind it. The second half of the next test relies on that.
        auto attachment = core::connect::ChatMessageAttachmentSharedPtr::create();
        attachment->uuid = messageUuid;
        attachment->fileName = QFileInfo(path).fileName();
        attachment->status = core::connect::ChatMessageAttachment::ToSend;
        core::connect::DBHelperConversation::insertAttachment(attachment, db);
        return attachment;
    }
    bool sendAttachment(const core::connect::ChatMessageAttachmentSharedPtr&, const QString&) override
    {
        // Returning false tells the engine that no upload was started and so no end signal will
        // follow. The count shows that the engine did ask.
        ++refused;
        return false;
    }
    QSqlDatabase db;
    int refused = 0;
};

TEST_F(ChatEngineAttachmentTest, AnUploadThatCannotStartLeavesNoMessageWaitingForIt)
{
    ASSERT_NO_FATAL_FAILURE(startAttachmentEngines(false));
    // The engine keeps a plain pointer to its manager, and the refusing one lives only as long as
    // this test body. The engine's own manager is remembered here so that it can be put back.
    core::connect::ChatAttachmentManager* own = aliceEngine->attachmentManager();
    RefusingManager refusing(alice.database);
    aliceEngine->setAttachmentManager(&refusing);
    const std::shared_ptr<ChatMessage> message =
        sendWithAttachment(*aliceEngine, bob.kivoId, writeSource(QStringLiteral("a.txt"), "abc"));
    ASSERT_TRUE(message);
    EXPECT_EQ(refusing.refused, 1);
    // Contrast with a failed upload, which leaves 500 and a message in flight: here the final 1008
    // is set before sendMessage returns, without the event loop running.
    EXPECT_EQ(storedDeliveryStatus(alice, message->id), 1008);
    ASSERT_EQ(statusSignals.size(), 1u);
    EXPECT_EQ(statusSignals[0].status, 1008);
    EXPECT_EQ(aliceEngine->messagesInFlightCount(), 0) << "no upload end will ever come for it";

    // A retry that cannot start does not call the message "Sending" either.
    aliceEngine->setAttachmentManager(own);
    const AttachmentPtr attachment = attachmentOf(*message);
    // Puts the attachment into the state from which a user would retry. The real manager is back
    // in place, but there is no encrypted copy to send.
    attachment->status = Attachment::SendFailedNoRetry;
    statusSignals.clear();
    aliceEngine->uploadAttachment(attachment);
    EXPECT_EQ(storedDeliveryStatus(alice, message->id), 1008);
    // No signal at all, because the message keeps the 1008 it already had. A short change to 0 and
    // back would show up here.
    EXPECT_TRUE(statusSignals.empty());
    EXPECT_EQ(aliceEngine->messagesInFlightCount(), 0);
    EXPECT_TRUE(keyService->requests(QStringLiteral("put_file")).isEmpty());
}

// A message whose upload failed is taken up by the resend loop of a later
// session; when its encrypted file is gone the upload cannot start, and the
// message ends with 1008 at once instead of waiting in flight for an upload
// end that never comes.
// A view of the attachments (the media browser's list) hears of the user's
// own message once it and its attachment are stored, before the upload.
TEST_F(ChatEngineAttachmentTest, AStoredMessageIsAnnouncedWithItsAttachmentBeforeItGoesOut)
{
    ASSERT_NO_FATAL_FAILURE(startAttachmentEngines(false));
    core::connect::ChatAttachmentManager* own = aliceEngine->attachmentManager();
    RefusingManager refusing(alice.database);
    // The refusing manager makes the order visible: its counter rises when the upload is asked
    // for, so a value of 0 within the slot proves that the announcement came first.
    aliceEngine->setAttachmentManager(&refusing);
    std::vector<ChatMessage> created;
    QObject::connect(aliceEngine.get(), &RiruDodevar::chatMessageCreated, &guard,
                     [&created, &refusing](const ChatMessage& message) {
                         EXPECT_EQ(refusing.refused, 0) << "announced before the upload starts";
                         // The signal passes a reference, so the message is copied to be checked
                         // after sendMessage has returned.
                         created.push_back(message);
                     });
    const std::shared_ptr<ChatMessage> message =
        sendWithAttachment(*aliceEngine, bob.kivoId, writeSource(QStringLiteral("scan.txt"), "abc"));
    // Put back before the first ASSERT, since a failing one leaves the test at once and the engine
    // would keep a pointer to a manager that is gone.
    aliceEngine->setAttachmentManager(own);
    ASSERT_TRUE(message);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].id, message->id);
    EXPECT_TRUE(created[0].hasAttachment);
    ASSERT_EQ(created[0].attachments().size(), 1u);
    EXPECT_GT(created[0].attachments().front()->id, 0u) << "its row is stored";
}

TEST_F(ChatEngineAttachmentTest, AResendWhoseUploadCannotStartEndsTheMessage)
{
    ASSERT_NO_FATAL_FAILURE(startAttachmentEngines(false));
    // The resend loop walks the signed-in user's messages.
    KivoUserDao::setMyId(alice.kivoId);
    // The first upload has to fail in a retryable way, leaving 500 in the row. With 1008 the
    // resend loop would pass the message over.
    keyService->addFault(QStringLiteral("put_file"), Fault::httpStatus(503));
    const std::shared_ptr<ChatMessage> message = sendWithAttachment(
        *aliceEngine, bob.kivoId, writeSource(QStringLiteral("xray.png"), patternBytes(3000)));
    ASSERT_TRUE(message);
    const AttachmentPtr attachment = attachmentOf(*message);
    ASSERT_TRUE(waitForStatus(attachment, Attachment::SendFailed));
    ASSERT_EQ(storedDeliveryStatus(alice, message->id), 500);
    // The resend uploads the encrypted copy, not the user's source file, so removing that copy is
    // enough to keep the upload from starting.
    ASSERT_TRUE(QFile::remove(attachment->localPath));

    // The old engine is destroyed before the new one is made. A plain assignment would build the
    // new one first and leave both connected to the same web client for a moment.
    aliceEngine.reset();
    aliceEngine = attachmentEngineOf(alice, aliceClient);
    watch(aliceEngine.get());
    statusSignals.clear();
    VerboseLogs verbose;
    LogCapture::instance().clear();
    aliceEngine->resendUndeliveredMessages();
    // Shows that the loop really picked the message up. Without this line, a loop that skipped it
    // could be mistaken for one whose upload did not start.
    EXPECT_EQ(loggedLines({QStringLiteral("Resending message to:")}), 1);
    EXPECT_EQ(storedDeliveryStatus(alice, message->id), 1008);
    EXPECT_EQ(aliceEngine->messagesInFlightCount(), 0);
    ASSERT_EQ(statusSignals.size(), 1u);
    EXPECT_EQ(statusSignals[0].status, 1008);
    // One request in total: the upload that failed with 503. The resend added none.
    EXPECT_EQ(keyService->requests(QStringLiteral("put_file")).size(), 1);
    // Final: the next run does not try it again.
    aliceEngine->resendUndeliveredMessages();
    // The captured log was not cleared between the two runs, so a count that stays at 1 means the
    // second run added no line.
    EXPECT_EQ(loggedLines({QStringLiteral("Resending message to:")}), 1);
}

// The encrypted copy on disk is not the one its row describes: grown by a
// write after the encryption, cut short, its bytes changed at the same size,
// a folder in its place. Whether on the first send (changed between the
// encryption and the upload) or on the resend of a later session (after a
// failed upload), the file server is never asked to take it: the message
// ends with 1008 at once, the attachment is not retried, and the log says why.
TEST_F(ChatEngineAttachmentTest, AnEncryptedCopyThatIsNotTheRowsIsNeverUploaded)
{
    ASSERT_NO_FATAL_FAILURE(startAttachmentEngines(false));
    KivoUserDao::setMyId(alice.kivoId);
    // Each change gets the path of the encrypted copy and damages it in place. The functions
    // return void because ASSERT_TRUE needs that, and a failure in one leaves the function but not
    // the test.
    const struct
    {
        const char* name;
        std::function<void(const QString&)> change;
    } changes[] = {
        {"grown",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write(QByteArray(16, 'x'));
         }},
        {"cut",
         [](const QString& path) { ASSERT_TRUE(QFile::resize(path, QFileInfo(path).size() / 2)); }},
        {"same size, other bytes",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             QByteArray bytes = file.readAll();
             // XOR with a nonzero value always gives a different byte, so the size stays equal and
             // just the checksum can tell the copies apart.
             bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x5a);
             // Reading the file left the position at its end. Without the seek the write would
             // append and the case would test a grown file a second time.
             file.seek(0);
             file.write(bytes);
         }},
        {"a folder",
         [](const QString& path) {
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_TRUE(QDir().mkpath(path));
         }},
    };
    // The engine hands out the base type, while the hook used below belongs to the derived
    // manager.
    auto* manager = dynamic_cast<AttachmentManager*>(aliceEngine->attachmentManager());
    ASSERT_TRUE(manager);
    int sourceNumber = 0;
    for (const auto& change : changes) {
        for (const bool resend : {false, true}) {
            SCOPED_TRACE(std::string(change.name) + (resend ? ", resent" : ", first send"));
            // Gives each of the eight rounds its own file name and its own content, so no round
            // can find a file left by another.
            ++sourceNumber;
            const QString source =
                writeSource(QStringLiteral("scan%1.pdf").arg(sourceNumber), patternBytes(20000, sourceNumber));
            // The key service keeps its requests over the rounds, so the checks compare with a
            // starting count. The first resend round adds one upload, for example, so the third
            // round starts from 1.
            const int uploadsBefore = keyService->requests(QStringLiteral("put_file")).size();
            statusSignals.clear();
            VerboseLogs verbose;
            LogCapture::instance().clear();
            std::shared_ptr<ChatMessage> message;
            if (!resend) {
                // After the encryption made the row's size and checksum, before the upload.
                manager->setBeforeMoveHook([&](const QString& from, const QString&) { change.change(from); });
                message = sendWithAttachment(*aliceEngine, bob.kivoId, source);
                // The hook refers to this round's change by reference, so it must be gone before
                // the round ends. The resend branch also needs its first encryption left
                // untouched.
                manager->setBeforeMoveHook({});
                ASSERT_TRUE(message);
                EXPECT_EQ(keyService->requests(QStringLiteral("put_file")).size(), uploadsBefore);
            } else {
                keyService->addFault(QStringLiteral("put_file"), Fault::httpStatus(503));
                message = sendWithAttachment(*aliceEngine, bob.kivoId, source);
                ASSERT_TRUE(message);
                const AttachmentPtr attachment = attachmentOf(*message);
                // The copy is changed only after the upload has ended. Changing it earlier could
                // alter what the first upload reads and spoil the 503 this branch needs.
                ASSERT_TRUE(waitForStatus(attachment, Attachment::SendFailed));
                change.change(attachment->localPath);
                // A later session's resend loop.
                aliceEngine.reset();
                aliceEngine = attachmentEngineOf(alice, aliceClient);
                watch(aliceEngine.get());
                // The old pointer went with the old engine's manager, and the next round sets its
                // hook through this one.
                manager = dynamic_cast<AttachmentManager*>(aliceEngine->attachmentManager());
                statusSignals.clear();
                aliceEngine->resendUndeliveredMessages();
                EXPECT_EQ(keyService->requests(QStringLiteral("put_file")).size(), uploadsBefore + 1)
                    << "only the first, failed upload";
            }
            EXPECT_EQ(storedDeliveryStatus(alice, message->id), 1008);
            // The last signal is checked rather than the number of signals, as it is the state the
            // views are left with.
            ASSERT_FALSE(statusSignals.empty());
            EXPECT_EQ(statusSignals.back().status, 1008);
            EXPECT_EQ(aliceEngine->messagesInFlightCount(), 0);
            core::connect::ChatMessageAttachmentList stored;
            // Read afresh from the database: after a resend the object the message holds belongs
            // to the earlier session and would not show what the new engine stored.
            DBHelperConversation::getAttachmentsWithUuid(message->metadata.uuid, &stored, alice.database);
            ASSERT_EQ(stored.size(), 1u);
            EXPECT_EQ(stored.front()->status, Attachment::SendFailedNoRetry);
            EXPECT_EQ(loggedLines({QStringLiteral("Not sending attachment")}), 1);
            // Final: the next resend leaves it alone.
            aliceEngine->resendUndeliveredMessages();
            // A first send must still have made no request and a resent message just its first,
            // failed one, even after this further run.
            EXPECT_EQ(keyService->requests(QStringLiteral("put_file")).size(), uploadsBefore + (resend ? 1 : 0));
        }
    }
}

TEST_F(ChatEngineAttachmentTest, ProgressIsAPercentOfTheKnownTotalAndIsNotStored)
{
    ASSERT_NO_FATAL_FAILURE(startAttachmentEngines(false));
    // The percent is done * 100 / total in 64-bit integers: 512 * 100 / 2048 is 25, and 2047 * 100
    // / 2048 is 99 after truncation. A total of -1 falls back to the row's file size, so 333 of
    // 1000 gives 33. A total of 0 does not fall back and gives -2, the value for an unknown
    // percent.
    const struct
    {
        qlonglong done;
        qlonglong total;
        unsigned int fileSize;
        int progress;
    } cases[] = {
        {512, 2048, 1000, 25},
        {333, -1, 1000, 33},                 // size unknown to the server: the file's own
        {10, 0, 1000, -2},                   // no total
        {10, -1, 0, -2},                     // neither knows a size
        {3000000000LL, 4000000000LL, 0, 75}, // beyond 32 bits
        {2047, 2048, 0, 99},                 // truncated, not rounded
    };
    const AttachmentPtr attachment = storeReceived(alice, attachmentData(QStringLiteral("f.bin"), "x"));
    for (const auto& c : cases) {
        // Set in memory alone: the engine works with the same shared object, so the new size
        // counts without a write to the database.
        attachment->fileSize = c.fileSize;
        progressSignals.clear();
        emit aliceClient->attachmentProgress(c.done, c.total, int(attachment->id));
        EXPECT_EQ(attachment->progress, c.progress) << c.done << "/" << c.total;
        // Comparing the whole list also proves that each report from the web client leads to
        // exactly one signal.
        EXPECT_EQ(progressSignals, QList<int>{c.progress}) << c.done << "/" << c.total;
    }
    EXPECT_EQ(storedStatus(alice, attachment->id), Attachment::ToDownload);
}

TEST_F(ChatEngineAttachmentTest, AFailedDownloadMarksOnlyTheAttachmentNeverTheReceivedMessage)
{
    ASSERT_NO_FATAL_FAILURE(startAttachmentEngines(false));
    const QByteArray bytes = patternBytes(5000);
    // Stored once for the whole table, so the cases that name kept.bin differ just in the fault or
    // the checksum.
    keyService->withState([&](ServiceState& state) { state.storeFile(QStringLiteral("kept.bin"), bytes); });
    const struct
    {
        const char* name;
        QString url;
        std::optional<Fault> fault;
        QString checksum; // empty: the file's own
    } cases[] = {
        {"not on the server", QStringLiteral("missing.bin"), std::nullopt, QString()},
        {"the server's own words", QStringLiteral("kept.bin"),
         Fault::jsonError(106, QStringLiteral("File not found")), QString()},
        {"cut short", QStringLiteral("kept.bin"), Fault::truncateAfter(100), QString()},
        {"not the file the sender described", QStringLiteral("kept.bin"), std::nullopt, md5Hex("other")},
        {"no url to fetch", QString(), std::nullopt, QString()},
    };
    for (const auto& c : cases) {
        if (c.fault)
            keyService->addFault(QStringLiteral("get_file"), *c.fault);
        QVariantMap data = attachmentData(c.url, bytes);
        // The size still fits here, so the download completes and it is the checksum that has to
        // reject it.
        if (!c.checksum.isEmpty())
            data.insert(QStringLiteral("checksum"), c.checksum);
        int messageId = 0;
        const AttachmentPtr attachment = storeReceived(bob, data, &messageId);
        statusSignals.clear();
        attachmentStatuses.clear();
        bobEngine->downloadAttachment(attachment);
        ASSERT_TRUE(waitForStatus(attachment, Attachment::DownloadFailed)) << c.name;
        // QList::value gives 0 for an index out of range, so an empty list does not crash the test
        // as an index operator could.
        EXPECT_EQ(attachmentStatuses.value(attachmentStatuses.size() - 1), int(Attachment::DownloadFailed))
            << c.name << ": the views hear it";
        EXPECT_EQ(storedStatus(bob, attachment->id), Attachment::DownloadFailed) << c.name;
        EXPECT_FALSE(QFile::exists(attachment->localPath)) << c.name << ": nothing of a bad download is kept";
        // The sender's message did arrive, whatever became of its file, so its 200 must stay and
        // no status signal may go out for it.
        EXPECT_EQ(storedDeliveryStatus(bob, messageId), 200) << c.name;
        EXPECT_TRUE(statusSignals.empty()) << c.name;
    }

    // And a failed download may be tried again.
    int messageId = 0;
    const AttachmentPtr again =
        storeReceived(bob, attachmentData(QStringLiteral("kept.bin"), bytes), &messageId);
    // The fault is used up by the first request, so the second download of the same attachment
    // gets the real file.
    keyService->addFault(QStringLiteral("get_file"), Fault::httpStatus(500));
    bobEngine->downloadAttachment(again);
    ASSERT_TRUE(waitForStatus(again, Attachment::DownloadFailed));
    bobEngine->downloadAttachment(again);
    ASSERT_TRUE(waitForStatus(again, Attachment::Downloaded));
    EXPECT_TRUE(readFile(again->localPath) == bytes);
}

// A file server that stops sending halfway: the web client's time-out watch
// (on a clock the test moves) ends the download, which fails and keeps nothing.
TEST_F(ChatEngineAttachmentTest, AStalledDownloadEndsAsFailedOnTheStallTimeOut)
{
    ASSERT_NO_FATAL_FAILURE(startAttachmentEngines(false));
    const QByteArray bytes = patternBytes(2 * 1024 * 1024);
    keyService->withState([&](ServiceState& state) { state.storeFile(QStringLiteral("big.bin"), bytes); });
    // The server stops after half of the 2 MiB, so progress reaches 1048576 * 100 / 2097152 = 50,
    // which is the value awaited below.
    keyService->addFault(QStringLiteral("get_file"), Fault::stallAfter(1024 * 1024));
    RequestTimeouts timeouts(*bobClient);
    const AttachmentPtr attachment = storeReceived(bob, attachmentData(QStringLiteral("big.bin"), bytes));
    bobEngine->downloadAttachment(attachment);
    ASSERT_EQ(attachment->status, Attachment::Downloading);
    // Half of it came, then nothing; only then does the time pass.
    ASSERT_TRUE(processEventsUntil([&] { return attachment->progress >= 50; }, 30000))
        << "progress: " << attachment->progress;
    // Moving the clock before the first half had arrived would test a server that never answered
    // instead of one that stalled in the middle.
    timeouts.expire();
    ASSERT_TRUE(waitForStatus(attachment, Attachment::DownloadFailed, 15000));
    EXPECT_EQ(timeouts.timedOut(), 1);
    EXPECT_EQ(storedStatus(bob, attachment->id), Attachment::DownloadFailed);
    EXPECT_FALSE(QFile::exists(attachment->localPath)) << "half a file is not kept";
    // The transfer's entry is waited for rather than read at once. One left behind would mean that
    // the manager still counts the dead download as running.
    EXPECT_TRUE(processEventsUntil([&] { return managerOf(*bobEngine)->transferCount() == 0; }, 5000));

    // And it can be fetched again whole.
    bobEngine->downloadAttachment(attachment);
    ASSERT_TRUE(waitForStatus(attachment, Attachment::Downloaded));
    EXPECT_TRUE(readFile(attachment->localPath) == bytes);
}

TEST_F(ChatEngineAttachmentTest, ACancelledUploadIsStoredRetryableAndItsMessageGoesAfterARestart)
{
    ASSERT_NO_FATAL_FAILURE(startAttachmentEngines(true));
    // Keeps the upload open without an answer, so that the cancel meets a running transfer and not
    // one that has already ended.
    keyService->addFault(QStringLiteral("put_file"), Fault::hold());
    const QByteArray plain = patternBytes(40000);
    const std::shared_ptr<ChatMessage> message =
        sendWithAttachment(*aliceEngine, bob.kivoId, writeSource(QStringLiteral("ecg.pdf"), plain));
    ASSERT_TRUE(message);
    const AttachmentPtr attachment = attachmentOf(*message);
    // The request must have reached the server first, otherwise the cancel could come before there
    // was an upload to abort.
    ASSERT_TRUE(processEventsUntil(
        [&] { return !keyService->requests(QStringLiteral("put_file")).isEmpty(); }, 15000));

    attachmentStatuses.clear();
    statusSignals.clear();
    aliceEngine->cancelAttachment(attachment);
    // Waits until the aborted request has ended, so that a failure wrongly reported by the abort
    // would already be in the lists checked below.
    ASSERT_TRUE(processEventsUntil([&] { return aliceClient->outstandingRequestCount() == 0; }, 15000));
    EXPECT_EQ(attachment->status, Attachment::ToSend);
    EXPECT_EQ(attachment->progress, -1);
    EXPECT_EQ(storedStatus(alice, attachment->id), Attachment::ToSend) << "stored, not only in memory";
    EXPECT_FALSE(attachmentStatuses.contains(Attachment::SendFailed)) << "the abort is no failure";
    // A cancelled upload has a message status of its own, 1002, apart from the retryable 500 and
    // the final 1008. The resend loop relies on the difference.
    EXPECT_EQ(storedDeliveryStatus(alice, message->id), 1002);
    ASSERT_EQ(statusSignals.size(), 1u);
    EXPECT_EQ(statusSignals[0].status, 1002);
    EXPECT_EQ(aliceEngine->messagesInFlightCount(), 0);
    EXPECT_TRUE(alice.received.empty());
    EXPECT_TRUE(bob.received.empty());

    // The resend loop leaves it alone: only the user's retry takes it up.
    {
        VerboseLogs verbose;
        LogCapture::instance().clear();
        aliceEngine->resendUndeliveredMessages();
        EXPECT_EQ(loggedLines({QStringLiteral("Resending message to:")}), 0);
        EXPECT_EQ(attachment->status, Attachment::ToSend);
        EXPECT_EQ(aliceEngine->messagesInFlightCount(), 0);
        EXPECT_EQ(keyService->requests(QStringLiteral("put_file")).size(), 1);
        EXPECT_EQ(storedDeliveryStatus(alice, message->id), 1002);
    }

    // A new session over the same store retries it, and the message goes.
    aliceEngine.reset();
    // Built over the same database and web client, so what the new engine knows of the attachment
    // comes from its stored row.
    aliceEngine = attachmentEngineOf(alice, aliceClient);
    watch(aliceEngine.get());
    // A new object read from the row. The retry changes this one, while the old attachment pointer
    // keeps its state from the earlier session, so the checks below look at stored.
    const AttachmentPtr stored = managerOf(*aliceEngine)->getAttachment(attachment->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, Attachment::ToSend);
    statusSignals.clear();
    aliceEngine->uploadAttachment(stored);
    EXPECT_EQ(stored->status, Attachment::Sending);
    // The retry puts the message back to 0, its state while on the way, and announces it at once.
    // This happens only when the upload really started, unlike the refused retry, which leaves
    // 1008.
    EXPECT_EQ(storedDeliveryStatus(alice, message->id), 0);
    ASSERT_FALSE(statusSignals.empty());
    EXPECT_EQ(statusSignals[0].status, 0);
    ASSERT_TRUE(processEventsUntil([&] { return !bob.received.empty(); }, 30000));
    EXPECT_EQ(stored->status, Attachment::Sent);
    const QJsonObject data = envelopeOf(bob.received.front()).value(QStringLiteral("Data")).toObject();
    // The retry sends the same message under its first uuid, and not a new one with the same text.
    EXPECT_EQ(data.value(QStringLiteral("messageId")).toString(), message->metadata.uuid);
    EXPECT_EQ(data.value(QStringLiteral("attachments"))
                  .toArray()
                  .at(0)
                  .toObject()
                  .value(QStringLiteral("url"))
                  .toString(),
              stored->url);
}

TEST_F(ChatEngineAttachmentTest, ACancelledDownloadGoesBackToBeDownloadedAgain)
{
    ASSERT_NO_FATAL_FAILURE(startAttachmentEngines(false));
    const QByteArray bytes = patternBytes(64 * 1024);
    keyService->withState([&](ServiceState& state) { state.storeFile(QStringLiteral("slow.bin"), bytes); });
    // Slows the server down so that the download is still under way when it is cancelled.
    keyService->addFault(QStringLiteral("get_file"), Fault::paced(1024, 50));
    const AttachmentPtr attachment = storeReceived(bob, attachmentData(QStringLiteral("slow.bin"), bytes));
    bobEngine->downloadAttachment(attachment);
    // Waits for the first progress, so part of the file has arrived and the cancel has something
    // to clean up.
    ASSERT_TRUE(processEventsUntil([&] { return !progressSignals.isEmpty(); }, 15000));

    attachmentStatuses.clear();
    bobEngine->cancelAttachment(attachment);
    // As with the upload, the aborted request must have ended before the lists can show that it
    // was not reported as a failure.
    ASSERT_TRUE(processEventsUntil([&] { return bobClient->outstandingRequestCount() == 0; }, 15000));
    EXPECT_EQ(attachment->status, Attachment::ToDownload);
    EXPECT_EQ(storedStatus(bob, attachment->id), Attachment::ToDownload);
    EXPECT_FALSE(attachmentStatuses.contains(Attachment::DownloadFailed));
    EXPECT_FALSE(QFile::exists(attachment->localPath));

    // Nothing is running any more: a second cancel changes nothing.
    bobEngine->cancelAttachment(attachment);
    EXPECT_EQ(attachment->status, Attachment::ToDownload);

    bobEngine->downloadAttachment(attachment);
    ASSERT_TRUE(waitForStatus(attachment, Attachment::Downloaded));
    EXPECT_TRUE(readFile(attachment->localPath) == bytes);
}

TEST_F(ChatEngineAttachmentTest, WordsExtensionsAndTheSizeLimit)
{
    using Engine = core::connect::RiruDodevar;
    const struct
    {
        Engine::VideoChatEvent event;
        const char* word;
    } words[] = {{Engine::VideoChatInvitation, "invitation"},
                 {Engine::VideoChatJoined, "joined"},
                 {Engine::VideoChatDeclined, "declined"},
                 {Engine::VideoChatLeft, "left"}};
    // Checks both directions against the same table, so the words that go over the wire and those
    // understood on arrival cannot drift apart.
    for (const auto& w : words) {
        EXPECT_EQ(Engine::videoChatEventToString(w.event), QLatin1String(w.word));
        EXPECT_EQ(Engine::videoChatEventFromString(QLatin1String(w.word)), w.event);
    }
    // The match is case-sensitive, and a word that is not known, or an empty one, reads as
    // VideoChatLeft. A caller therefore cannot tell such a word from a real "left".
    EXPECT_EQ(Engine::videoChatEventFromString(QStringLiteral("JOINED")), Engine::VideoChatLeft);
    EXPECT_EQ(Engine::videoChatEventFromString(QString()), Engine::VideoChatLeft);
    // A value outside the enum gives an empty string, not a word that the other side would take
    // for an event.
    EXPECT_TRUE(Engine::videoChatEventToString(static_cast<Engine::VideoChatEvent>(7)).isEmpty());

    // Just the exact lower-case names of JPEG and PNG have an extension. Another type, another
    // case or an empty string gives an empty one.
    const struct
    {
        const char* mime;
        const char* extension;
    } extensions[] = {{"image/jpeg", ".jpg"}, {"image/jpg", ".jpg"}, {"image/png", ".png"},
                      {"image/gif", ""},      {"IMAGE/PNG", ""},     {"", ""}};
    for (const auto& e : extensions) {
        EXPECT_EQ(Engine::extensionForMimeType(QLatin1String(e.mime)), QLatin1String(e.extension)) << e.mime;
    }

    const Engine engine(nullptr, nullptr, nullptr);
    // The limit is 20 MiB: 20 * 1024 * 1024 = 20971520 bytes. It can be asked for even from an
    // engine built without its services.
    EXPECT_EQ(engine.maximumAttachmentFileSize(), 20971520);
    EXPECT_EQ(engine.attachmentManager(), nullptr) << "without a web client there is no manager";
}

} // namespace
} // namespace kivo::test
