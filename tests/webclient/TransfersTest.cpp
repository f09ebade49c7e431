/*
 * Runs the web client's downloads and uploads against a test service and checks the files left on
 * disk, the progress signals and what the reply handler learns. A download test starts a request,
 * ties a record holding the file's transfer to the reply, and processes events until the handler
 * has stored the outcome under the record's sequence number. The record has to be in place before
 * events are processed, because progress, cancelling and the handler find the transfer through it.
 * Faults set on the service before a request pace, stall, hold or replace its answer.
 */
#include "WebClientFixture.h"

#include "FileBytes.h"
#include "FileSizeLimit.h"
#include "OpenSslCli.h"
#include "RequestTimeouts.h"
#include "TransferProgress.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace kivo::test {
namespace {

// How a download ended, as its handler saw the record.
struct DownloadEnd
{
    // Stays 0 until the handler has run, which is what waitForEnd() polls for.
    int calls = 0;
    bool committed = false;
    QString error;
    qint64 written = 0;
    QString md5;
    bool jsonInsteadOfFile = false;
    int networkError = 0;
    bool timedOut = false;
    QString body;
    // What isNetworkOrJsonError() makes of the reply and body: an HTTP status such as 200, a
    // negated network error, or TimedOutStatus, together with any JSON error.
    KivoWebError checked;
};

class TransfersTest : public WebClientTest
{
protected:
    // The base class goes first, since the client and the home folder used here belong to it. The
    // downloads get a subfolder of their own, so that a listing shows nothing but what the tests
    // and the transfers put there.
    void SetUp() override
    {
        WebClientTest::SetUp();
        folder = home.filePath(QStringLiteral("downloads"));
        ASSERT_TRUE(QDir().mkpath(folder));
        destination = folder + QStringLiteral("/attachment.bin");
        for (WebClient::RequestType type :
             {WebClient::GetFile, WebClient::DownloadUrl, WebClient::KxKivoServer})
            handleDownloads(type);
    }

    // One handler serves all three download types and copies the outcome into ends. It has to
    // copy, because takeUserData() hands the record over as a unique_ptr and the transfer is
    // destroyed with it when the handler returns.
    void handleDownloads(WebClient::RequestType type)
    {
        client->registerReplyHandler(type, [this](QNetworkReply* reply, const QString& body) {
            std::unique_ptr<WebClient::UserData> record = client->takeUserData(reply);
            // A reply without a record is filed under 0, and the fields that come from the
            // transfer keep their defaults.
            DownloadEnd& end = ends[record ? record->sequenceNumber : 0];
            ++end.calls;
            end.networkError = int(reply->error());
            end.timedOut = WebClient::hasReplyTimedOut(reply);
            end.body = body;
            WebClient::isNetworkOrJsonError(reply, body, &end.checked, -1);
            if (record) {
                end.committed = record->transfer.isCommitted();
                end.error = record->transfer.error();
                end.written = record->transfer.bytesWritten();
                end.md5 = record->transfer.md5();
                end.jsonInsteadOfFile = record->transfer.isErrorInsteadOfFile();
            }
            return true;
        });
    }

    // Streams the reply into `path` as the file calls do; the sequence number.
    int attach(QNetworkReply* reply, WebClient::RequestType type, const QString& path, int id,
               const QString& expectedMd5 = QString(), const QString& downloadUuid = QString())
    {
        // Handed to the client by setUserData() below, and given back as a unique_ptr by
        // takeUserData() in the handler, so nothing here deletes it.
        auto* record = new WebClient::UserData();
        // Two numbers with different uses: id is what attachmentProgress carries, while
        // sequenceNumber is what cancelAttachment() takes and what ends is keyed by.
        record->id = id;
        record->sequenceNumber = WebClient::nextRequestSequenceNumber();
        record->requestType = type;
        record->downloadUuid = downloadUuid;
        // The result is not looked at. If the path cannot be opened the request goes on, and the
        // failure reaches the handler through the transfer's error().
        record->transfer.openDestination(path);
        if (!expectedMd5.isEmpty())
            record->transfer.expectMd5(expectedMd5);
        else
            record->transfer.computeMd5();
        // The record is attached before the signals are connected, so that a progress report or a
        // read finds its transfer.
        client->setUserData(reply, record);
        client->connectDownloadRelatedSignals(reply);
        lastReply = reply;
        return record->sequenceNumber;
    }

    // savedName is the name the service stores the file under and path is where it lands locally.
    // The id comes back in the progress signal; the number returned is the one to wait for or
    // cancel.
    int getFile(const QString& savedName, const QString& path, int attachmentId,
                const QString& expectedMd5 = QString())
    {
        QVariantMap data = client->defaultRequestData();
        data.insert(QStringLiteral("file_name"), savedName);
        QNetworkReply* reply =
            client->postJsonRequest(WebClient::FileServer, QStringLiteral("/services/get_file"),
                                    JsonUtil::formatMessage(QVariant(data), false), WebClient::GetFile);
        return attach(reply, WebClient::GetFile, path, attachmentId, expectedMd5);
    }

    // Unlike attach(), this uses the sequence number as the id too, so a test can compare the id
    // in downloadUrlProgress with the returned value. It asks for no MD5.
    int downloadUrl(const QString& urlPath, const QString& path,
                    WebClient::RequestType type = WebClient::DownloadUrl, const QString& uuid = QString())
    {
        QNetworkReply* reply = client->getJsonRequestToUrl(service.url() + urlPath, {}, true, type);
        const int sequence = WebClient::nextRequestSequenceNumber();
        auto* record = new WebClient::UserData();
        record->id = record->sequenceNumber = sequence;
        record->requestType = type;
        record->downloadUuid = uuid;
        record->transfer.openDestination(path);
        client->setUserData(reply, record);
        client->connectDownloadRelatedSignals(reply);
        lastReply = reply;
        return sequence;
    }

    // value() gives a default record with 0 calls for an unknown number and inserts nothing, so
    // polling leaves the map unchanged. Returns false if the handler has not run within the
    // time-out.
    bool waitForEnd(int sequence, int timeoutMs = 30000)
    {
        return processEventsUntil([&] { return ends.value(sequence).calls > 0; }, timeoutMs);
    }

    // Hidden and System widen the listing to dot files and special entries, so a leftover of an
    // unusual kind shows up as well.
    QStringList filesInFolder() const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    void storeFile(const QString& name, const QByteArray& bytes)
    {
        service.withState([&](ServiceState& state) { state.storeFile(name, bytes); });
    }

    QString folder;
    QString destination;
    QMap<int, DownloadEnd> ends;
    // A QPointer, so it turns null once the reply is deleted instead of dangling.
    QPointer<QNetworkReply> lastReply;
};

TEST_F(TransfersTest, ADownloadOfSeveralMiBLandsWholeWithItsProgressAndMd5)
{
    // The service's file calls are made after a login here, while the tests that fetch a plain
    // /bytes path do without one.
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    // The 17 extra bytes keep the size off any block boundary. In 256 KiB steps that makes 20 full
    // ones and a last one of 17 bytes, spread over about 0.8 s, which leaves time for several
    // progress reports.
    const QByteArray bytes = patternBytes(5 * 1024 * 1024 + 17);
    storeFile(QStringLiteral("f-5mib.bin"), bytes);
    // In steps, as a slow line delivers it.
    service.addFault(QStringLiteral("get_file"), Fault::paced(256 * 1024, 40));
    QList<QPair<qlonglong, qlonglong>> progress;
    QObject guard; // goes first, and with it the connections to the locals above
    QObject::connect(client.get(), &WebClient::attachmentProgress, &guard,
                     [&](qlonglong done, qlonglong total, int id) {
                         EXPECT_EQ(id, 42);
                         progress << qMakePair(done, total);
                     });

    const int sequence = getFile(QStringLiteral("f-5mib.bin"), destination, 42, md5Hex(bytes));
    ASSERT_TRUE(waitForEnd(sequence));
    const DownloadEnd end = ends.value(sequence);
    EXPECT_TRUE(end.committed) << end.error.toStdString();
    EXPECT_EQ(end.written, bytes.size());
    EXPECT_EQ(readAll(destination), bytes);
    EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral("attachment.bin")}) << "nothing left beside it";
    // The mask covers the group bits (0x0070) and the bits for others (0x0007); the rights of
    // owner and user lie above it.
    EXPECT_EQ(QFileInfo(destination).permissions() & 0x0077, 0) << "readable by the user only";

    // The digest made on the way is the file's, as openssl computes it.
    const CliResult digest =
        openssl({QStringLiteral("dgst"), QStringLiteral("-md5"), QStringLiteral("-r"), destination});
    ASSERT_TRUE(digest.succeeded()) << digest.err.constData();
    // With -r openssl prints the digest before the file name, so the first 32 characters are the
    // MD5 in hex.
    EXPECT_EQ(end.md5, QString::fromLatin1(digest.out.left(32)));

    expectProgressUpToTheWhole(progress, bytes.size());
    // The handler has taken the record by now, so the sequence number no longer leads to a
    // transfer.
    EXPECT_FALSE(client->cancelAttachment(sequence)) << "a finished download is gone";
}

TEST_F(TransfersTest, ACancelHalfwayLeavesNothingAndTheOldFileAsItWas)
{
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    // In 64 KiB steps 20 ms apart the 2 MiB take about 0.6 s, so there is still a good part to
    // come when the halfway mark is seen at 1 MiB.
    const QByteArray bytes = patternBytes(2 * 1024 * 1024);
    storeFile(QStringLiteral("f-2mib.bin"), bytes);
    QFile old(destination);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the earlier copy");
    old.close();
    service.addFault(QStringLiteral("get_file"), Fault::paced(64 * 1024, 20));

    // Captured by reference, because the number is known only when getFile() returns, after the
    // connection has been made.
    int sequence = 0;
    bool cancelled = false;
    QObject guard; // goes first, and with it the connections to the locals above
    QObject::connect(client.get(), &WebClient::attachmentProgress, &guard,
                     [&](qlonglong done, qlonglong, int) {
                         // Once a cancel has succeeded, later reports must not try again: a second
                         // call would return false and overwrite the result.
                         if (!cancelled && done >= bytes.size() / 2)
                             cancelled = client->cancelAttachment(sequence);
                     });
    sequence = getFile(QStringLiteral("f-2mib.bin"), destination, 7);
    ASSERT_TRUE(waitForEnd(sequence));
    EXPECT_TRUE(cancelled);
    const DownloadEnd end = ends.value(sequence);
    EXPECT_EQ(end.networkError, int(QNetworkReply::OperationCanceledError));
    EXPECT_FALSE(end.committed);
    // Some bytes were written, but not all, so the transfer was under way when it stopped. They
    // went somewhere other than the destination, which still holds the earlier copy.
    EXPECT_GT(end.written, 0);
    EXPECT_LT(end.written, bytes.size());
    // A network error is reported as its negated code, so a cancel, code 5 in Qt, becomes -5
    // although the service had begun a normal answer.
    EXPECT_EQ(end.checked.status, -int(QNetworkReply::OperationCanceledError)) << "cancelled, not a 200";
    EXPECT_EQ(readAll(destination), QByteArray("the earlier copy"));
    EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral("attachment.bin")});

    // Four numbers with no running download behind them: one that has ended, zero, a negative one
    // and one far beyond those in use here. Each is refused.
    EXPECT_FALSE(client->cancelAttachment(sequence));
    EXPECT_FALSE(client->cancelAttachment(0));
    EXPECT_FALSE(client->cancelAttachment(-3));
    EXPECT_FALSE(client->cancelAttachment(sequence + 1000));
}

TEST_F(TransfersTest, AnMd5MismatchLeavesNoFile)
{
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    const QByteArray bytes = patternBytes(300 * 1024);
    storeFile(QStringLiteral("f-300k.bin"), bytes);
    const int sequence = getFile(QStringLiteral("f-300k.bin"), destination, 1, md5Hex("something else"));
    ASSERT_TRUE(waitForEnd(sequence));
    const DownloadEnd end = ends.value(sequence);
    EXPECT_FALSE(end.committed);
    EXPECT_TRUE(end.error.startsWith(QStringLiteral("MD5 mismatch"))) << end.error.toStdString();
    // The digest can be judged only when the last byte is in, so the real MD5 and the full size
    // are known even though the file is thrown away.
    EXPECT_EQ(end.md5, md5Hex(bytes));
    EXPECT_EQ(end.written, bytes.size());
    // There was no earlier file in this test, so a rejected download must leave the path empty.
    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_TRUE(filesInFolder().isEmpty()) << filesInFolder().join(QLatin1Char(',')).toStdString();

    // The same file with the right digest lands; the digest's case does not matter.
    const int again = getFile(QStringLiteral("f-300k.bin"), destination, 1, md5Hex(bytes).toUpper());
    ASSERT_TRUE(waitForEnd(again));
    EXPECT_TRUE(ends.value(again).committed) << ends.value(again).error.toStdString();
    EXPECT_EQ(readAll(destination), bytes);
}

TEST_F(TransfersTest, AnUnwritableDestinationIsReportedAndTheTransferStopped)
{
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    storeFile(QStringLiteral("f-1m.bin"), patternBytes(1024 * 1024));
    // A folder that is a file: no one can create anything in it, root included.
    const QString notAFolder = folder + QStringLiteral("/plain-file");
    QFile plain(notAFolder);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString path = notAFolder + QStringLiteral("/attachment.bin");

    // attach() goes on although the open fails, so the request is really sent and the client has
    // to cope with a body it cannot store.
    const int sequence = getFile(QStringLiteral("f-1m.bin"), path, 3);
    ASSERT_TRUE(waitForEnd(sequence));
    const DownloadEnd end = ends.value(sequence);
    EXPECT_FALSE(end.committed);
    EXPECT_TRUE(end.error.startsWith(QStringLiteral("Could not open file for writing")))
        << end.error.toStdString();
    EXPECT_EQ(end.written, 0);
    // The check on the reply fails too, so a caller that looks only at the KivoWebError does not
    // take the download for a good one.
    EXPECT_TRUE(end.checked.isError());
    // The one entry is the file the test made itself.
    EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral("plain-file")});
}

TEST_F(TransfersTest, AFullDiskIsDetectedAndLeavesNoFile)
{
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    storeFile(QStringLiteral("f-3m.bin"), patternBytes(3 * 1024 * 1024));
    // 3 MiB in 128 KiB steps are 24 steps. The limit of 1 MiB is used up after eight, so the
    // failure comes in the middle of the transfer.
    service.addFault(QStringLiteral("get_file"), Fault::paced(128 * 1024, 2));
    int sequence = 0;
    {
        // The limit has to last until the download has ended, because the writes happen while
        // waitForEnd() processes events, not inside getFile().
        FileSizeLimit full(1024 * 1024);
        ASSERT_TRUE(full.isActive());
        sequence = getFile(QStringLiteral("f-3m.bin"), destination, 4);
        ASSERT_TRUE(waitForEnd(sequence));
    }
    const DownloadEnd end = ends.value(sequence);
    EXPECT_FALSE(end.committed);
    EXPECT_TRUE(end.error.startsWith(QStringLiteral("Could not write to"))) << end.error.toStdString();
    // Equality is allowed, since the writes may fill the limit exactly before the next one fails.
    EXPECT_LE(end.written, 1024 * 1024);
    EXPECT_EQ(end.networkError, int(QNetworkReply::OperationCanceledError)) << "stopped at the failed write";
    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_TRUE(filesInFolder().isEmpty()) << filesInFolder().join(QLatin1Char(',')).toStdString();
}

TEST_F(TransfersTest, AJsonErrorInPlaceOfTheFileReachesTheHandlerNotTheDisk)
{
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    // Nothing is stored under this name, so the service answers with a JSON error in place of file
    // bytes.
    const int sequence = getFile(QStringLiteral("no-such-file"), destination, 5);
    ASSERT_TRUE(waitForEnd(sequence));
    const DownloadEnd end = ends.value(sequence);
    EXPECT_TRUE(end.jsonInsteadOfFile);
    EXPECT_FALSE(end.committed);
    // The HTTP exchange itself succeeded, so the status is 200 and the failure shows only in the
    // JSON error code and message taken from the body.
    EXPECT_EQ(end.checked.status, 200);
    EXPECT_EQ(end.checked.jsonError, 106);
    EXPECT_EQ(end.checked.message, QStringLiteral("No such file: no-such-file"));
    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_TRUE(filesInFolder().isEmpty());
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel,
        QStringLiteral("Detected JSON Content-Type for a download request. Assuming kivo "
                       "webserver error response instead of file data")));
}

TEST_F(TransfersTest, AnHttpErrorOrARedirectIsNotSavedAsTheFile)
{
    // The redirect points to another /bytes path, so following it would leave a file at the
    // destination. The checks below would then fail.
    for (const Fault& fault : {Fault::httpStatus(404), Fault::redirect(302, QStringLiteral("/bytes/10"))}) {
        ends.clear();
        service.addFault(QStringLiteral("/bytes/100"), fault);
        const int sequence = downloadUrl(QStringLiteral("/bytes/100"), destination);
        ASSERT_TRUE(waitForEnd(sequence));
        EXPECT_FALSE(ends.value(sequence).committed);
        EXPECT_FALSE(QFileInfo::exists(destination));
        EXPECT_TRUE(filesInFolder().isEmpty());
    }
}

TEST_F(TransfersTest, UrlAndKxDownloadsReportTheirOwnProgress)
{
    // Each kind of download has its own signal, and the three run side by side, so a report sent
    // through the wrong signal or with another's id would show up in these lists.
    QList<int> urlIds;
    QStringList uuids;
    int attachmentSignals = 0;
    QObject guard; // goes first, and with it the connections to the locals above
    QObject::connect(client.get(), &WebClient::downloadUrlProgress, &guard,
                     [&](qlonglong, qlonglong total, int id) {
                         EXPECT_EQ(total, 2000);
                         urlIds << id;
                     });
    QObject::connect(client.get(), &WebClient::fileDownloadProgress, &guard,
                     [&](const QString& uuid, qlonglong, qlonglong) { uuids << uuid; });
    QObject::connect(client.get(), &WebClient::attachmentProgress, &guard, [&] { ++attachmentSignals; });

    const int url = downloadUrl(QStringLiteral("/bytes/2000"), destination);
    const int kxWithUuid = downloadUrl(QStringLiteral("/bytes/2000"), folder + QStringLiteral("/kx1.bin"),
                                       WebClient::KxKivoServer, QStringLiteral("d-uuid-1"));
    const int kxWithout = downloadUrl(QStringLiteral("/bytes/2000"), folder + QStringLiteral("/kx2.bin"),
                                      WebClient::KxKivoServer);
    // The waits run one after the other, but a download that ended during an earlier wait is
    // already in ends and returns at once.
    ASSERT_TRUE(waitForEnd(url) && waitForEnd(kxWithUuid) && waitForEnd(kxWithout));
    EXPECT_FALSE(urlIds.isEmpty());
    for (int id : urlIds)
        EXPECT_EQ(id, url) << "a URL download reports its sequence number";
    EXPECT_FALSE(uuids.isEmpty());
    for (const QString& uuid : uuids)
        EXPECT_EQ(uuid, QStringLiteral("d-uuid-1")) << "a kx download without uuid reports nothing";
    EXPECT_EQ(attachmentSignals, 0);
    // Leaving out the uuid silences the progress only; the file is still saved.
    EXPECT_TRUE(ends.value(kxWithout).committed);
}

TEST_F(TransfersTest, AnUnknownTotalIsTheContentLengthWhenThereIsOne)
{
    QList<qlonglong> totals;
    QObject guard; // goes first, and with it the connections to the locals above
    QObject::connect(client.get(), &WebClient::downloadUrlProgress, &guard,
                     [&](qlonglong, qlonglong total, int) { totals << total; });

    // Before any header came there is no length to fall back on.
    service.addFault(QStringLiteral("/bytes/4000"), Fault::hold());
    const int held = downloadUrl(QStringLiteral("/bytes/4000"), destination);
    // Waiting until the service has the request makes sure it is the held answer, and not a
    // request still unsent, that keeps the headers away.
    ASSERT_TRUE(processEventsUntil([&] { return service.requestCount(QStringLiteral("/bytes/4000")) == 1; }));
    ASSERT_TRUE(lastReply);
    // Qt's signals are public, so the test can send the report itself. A total of -1 is how Qt
    // says that the size is unknown, and with no header to consult it is passed on as it is.
    emit lastReply->downloadProgress(5, -1);
    ASSERT_EQ(totals.size(), 1);
    EXPECT_EQ(totals[0], -1);

    // Once the Content-Length header is in, it stands for the unknown total.
    service.releaseHeld(QStringLiteral("/bytes/4000"));
    // The headers and the first 100 of 3000 bytes come, then nothing more, so the reply stays open
    // with its Content-Length known.
    service.addFault(QStringLiteral("/bytes/3000"), Fault::stallAfter(100));
    const int stalled = downloadUrl(QStringLiteral("/bytes/3000"), folder + QStringLiteral("/b.bin"));
    QPointer<QNetworkReply> reply = lastReply;
    // The pointer is tested first, because the reply could be deleted while events are processed.
    ASSERT_TRUE(processEventsUntil(
        [&] { return reply && reply->header(QNetworkRequest::ContentLengthHeader).isValid(); }, 15000));
    // The released download may have reported its own total of 4000 in the meantime. Clearing the
    // list right before the emit, with no events processed in between, leaves just the one report
    // to compare.
    totals.clear();
    emit reply->downloadProgress(100, -1);
    EXPECT_EQ(totals, QList<qlonglong>{3000});
    // The stalled download would not end by itself, so it is cancelled. Both downloads then end
    // while the locals they report to still exist.
    EXPECT_TRUE(client->cancelAttachment(stalled));
    ASSERT_TRUE(waitForEnd(held) && waitForEnd(stalled));
}

TEST_F(TransfersTest, AStallPastTheLimitIsAbortedAsTimedOut)
{
    // Time is moved by expire(), so the test does not have to sit out the real limit.
    RequestTimeouts timeouts(*client);
    service.addFault(QStringLiteral("/bytes/100000"), Fault::stallAfter(1000));
    const int sequence = downloadUrl(QStringLiteral("/bytes/100000"), destination);
    // Read now, since the reply may be gone once its handler has run, and the id is needed for the
    // log check at the end.
    const unsigned requestId = lastReply->property(BaseRestClient::RequestIdProperty).toUInt();
    bool bodyArrived = false;
    QObject guard; // goes first, and with it the connection to `bodyArrived`
    QObject::connect(lastReply, &QNetworkReply::readyRead, &guard, [&] { bodyArrived = true; });
    // The time passes once the body has begun to come.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            // This condition is evaluated again and again while events are processed, so it also
            // drives the clock. The check on timedOut() keeps it from expiring a second time.
            if (bodyArrived && timeouts.timedOut() == 0)
                timeouts.expire();
            return ends.value(sequence).calls > 0;
        },
        15000));
    const DownloadEnd end = ends.value(sequence);
    EXPECT_TRUE(end.timedOut);
    // The client ends the request itself, yet the caller sees a time-out and not the negated code
    // of a cancel.
    EXPECT_EQ(end.checked.status, KivoWebError::TimedOutStatus);
    EXPECT_FALSE(end.committed);
    EXPECT_TRUE(filesInFolder().isEmpty());
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                QStringLiteral("Request timed out: \"/bytes/100000\"")));
    // The space after the number matters: without it, id 12 would also match a line about id 123.
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("Error for id: %1 ").arg(requestId)))
        << "its error signal was disconnected first";

    // A JSON request whose answer never comes reaches its callback as timed out.
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    // This handler passes the error it found on to the request's callback, which is how the
    // outcome recorded below gets its value.
    client->registerReplyHandler(WebClient::GetUserConfig, [this](QNetworkReply* reply, const QString& body) {
        KivoWebError error;
        WebClient::isNetworkOrJsonError(reply, body, &error, 7);
        client->callCallback(reply, error, QVariant());
        return true;
    });
    service.addFault(QStringLiteral("get_user_config"), Fault::silence());
    WebOutcome outcome;
    post(QStringLiteral("get_user_config"), client->defaultRequestData(), WebClient::GetUserConfig,
         recordInto(outcome));
    ASSERT_TRUE(processEventsUntil(
        [&] {
            // The count already stands at 1 from the download above, so this request is the
            // second. Time moves only after the service has received it, so that it is the answer
            // that is missing.
            if (service.requestCount(QStringLiteral("get_user_config")) > 0 && timeouts.timedOut() < 2)
                timeouts.expire();
            return outcome.calls > 0;
        },
        15000));
    EXPECT_EQ(outcome.error.status, KivoWebError::TimedOutStatus);
    EXPECT_EQ(outcome.error.toString(),
              QStringLiteral("Network or webserver error. The request has timed out."));
}

TEST_F(TransfersTest, ATrickleOfOneBytePerPeriodIsNeverAborted)
{
    RequestTimeouts timeouts(*client);
    // A byte every 100 ms, and the client's clock moves almost the limit with
    // each one: twenty limits in all, alive only through its activity.
    service.addFault(QStringLiteral("/bytes/20"), Fault::paced(1, 100));
    const int sequence = downloadUrl(QStringLiteral("/bytes/20"), destination);
    QObject guard; // goes first, and with it the connection to `timeouts`
    // Each progress report moves the clock to 1 ms short of the limit, so the request survives
    // only if activity restarts the count. Counted from the start, the second report would already
    // bring it to twice the limit less 2 ms.
    QObject::connect(lastReply, &QNetworkReply::downloadProgress, &guard,
                     [&](qint64, qint64) { timeouts.advance(RequestTimeouts::LimitMs - 1); });
    // The 20 bytes take about 2 s of real time, well within these 15 s.
    ASSERT_TRUE(waitForEnd(sequence, 15000));
    const DownloadEnd end = ends.value(sequence);
    EXPECT_FALSE(end.timedOut);
    EXPECT_EQ(end.networkError, 0);
    EXPECT_TRUE(end.committed) << end.error.toStdString();
    EXPECT_EQ(readAll(destination).size(), 20);
}

TEST_F(TransfersTest, UploadsReportTheirProgressWithTheCallersId)
{
    QList<QPair<qlonglong, int>> progress;
    QObject guard; // goes first, and with it the connections to the locals above
    QObject::connect(client.get(), &WebClient::attachmentProgress, &guard,
                     [&](qlonglong sent, qlonglong, int id) { progress << qMakePair(sent, id); });
    // Base64 keeps the pattern valid inside a JSON string and makes it a third larger: 2,097,152
    // bytes become 2,796,204 characters, enough to be sent in several steps.
    const QString json = QStringLiteral("{\"Message\":{\"Data\":{\"blob\":\"%1\"}}}")
                             .arg(QString::fromLatin1(patternBytes(2 * 1024 * 1024).toBase64()));
    QNetworkReply* reply = client->postJsonRequestToUrl(service.url() + QStringLiteral("/echo/upload"), json,
                                                        {}, true, WebClient::PutFile, WebClient::Post);
    auto* record = new WebClient::UserData();
    // The progress signal carries this id. No destination is opened, so the record stands for an
    // upload and not for a download.
    record->id = 77;
    client->setUserData(reply, record);
    client->connectUploadRelatedSignals(reply);
    client->registerReplyHandler(WebClient::PutFile, [](QNetworkReply*, const QString&) { return true; });
    // The handler for this type stores nothing in ends, so the end is seen by the count of open
    // requests falling to 0.
    ASSERT_TRUE(processEventsUntil([&] { return client->outstandingRequestCount() == 0; }, 30000));
    ASSERT_FALSE(progress.isEmpty());
    // Qt closes with (0, 0) once the reply is finished; the steps before it climb to the whole body.
    qlonglong most = 0;
    for (const auto& step : progress) {
        EXPECT_EQ(step.second, 77);
        // The largest value is kept because the last report cannot serve as the end of the climb.
        most = qMax(most, step.first);
    }
    // Three reports or more mean that at least two came besides the closing one, so the progress
    // was not a single jump.
    EXPECT_GT(progress.size(), 2);
    EXPECT_EQ(most, json.toUtf8().size());
}

TEST_F(TransfersTest, ARefusedApiKeyIsLoggedWithoutTheKey)
{
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    const QString apiKey = client->apiKey();
    // An empty key is contained in every string, so the search through the log would fail whatever
    // was logged.
    ASSERT_FALSE(apiKey.isEmpty());
    client->registerReplyHandler(WebClient::GetUserConfig,
                                 [](QNetworkReply*, const QString&) { return true; });
    service.addFault(QStringLiteral("get_user_config"), Fault::httpStatus(401));
    post(QStringLiteral("get_user_config"), client->defaultRequestData(), WebClient::GetUserConfig, nullptr);
    ASSERT_TRUE(waitUntilIdle());
    // Log lines are queued, so they have to be written out before the search; a line still waiting
    // could hold the key and be missed.
    ASSERT_TRUE(QsLogging::Logger::instance().waitForQueuedLines(10000));
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("HTTP status: 401")));
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("The server refused the credentials")));
    // Goes through all captured lines and not just the two expected ones, since the key could slip
    // into any message about the request.
    for (const QString& line : capturedLines())
        EXPECT_FALSE(line.contains(apiKey)) << line.toStdString();
}

} // namespace
} // namespace kivo::test
