/*
 * Drives a logged-in WebClient through uploads, attachment and URL downloads and avatar changes,
 * then compares what the test server saw with what reached the disk. SetUp connects the finish
 * signals to handlers that record each end: attachments by the caller's id, URL downloads by
 * sequence number, avatar changes in order of arrival. A test starts a transfer, runs the event
 * loop until its end is recorded, and then checks that record, the server's requests and the
 * download folder. Faults are given to the server before the transfer they are meant for.
 */
#include "WebClientFixture.h"

#include "FileBytes.h"
#include "TransferProgress.h"
#include "util/MachineId.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

namespace kivo::test {
namespace {

// How one upload ended. The other fields hold the values of the last signal while calls counts the
// signals, so a second end for the same id shows as 2.
struct UploadEnd
{
    int calls = 0;
    QString savedName;
    int id = 0;
    int code = 0;
};

struct DownloadEnd
{
    int calls = 0;
    bool failed = false;
    bool permanent = false;
    QString message;
    QString md5;
};

class FilesTest : public WebClientTest
{
protected:
    // The base fixture comes first because home and client are used right after it. The handlers
    // are connected before the login, so no transfer can end unheard. A failed ASSERT here makes
    // GoogleTest skip the test body.
    void SetUp() override
    {
        WebClientTest::SetUp();
        folder = home.filePath(QStringLiteral("downloads"));
        ASSERT_TRUE(QDir().mkpath(folder));
        destination = folder + QStringLiteral("/attachment.bin");
        QObject::connect(client.get(), &WebClient::attachmentUploadFinished, &guard,
                         [this](const QString& savedName, int id, int code) {
                             UploadEnd& end = uploads[id];
                             ++end.calls;
                             end.savedName = savedName;
                             end.id = id;
                             end.code = code;
                         });
        QObject::connect(
            client.get(), &WebClient::attachmentDownloadFinished, &guard,
            [this](int id, bool failed, bool permanent, const QString& message, const QString& md5) {
                DownloadEnd& end = downloads[id];
                ++end.calls;
                end.failed = failed;
                end.permanent = permanent;
                end.message = message;
                end.md5 = md5;
            });
        QObject::connect(client.get(), &WebClient::urlDownloaded, &guard,
                         [this](int sequence) { urlEnds[sequence] = QStringLiteral("downloaded"); });
        QObject::connect(client.get(), &WebClient::urlDownloadFailed, &guard,
                         [this](int sequence) { urlEnds[sequence] = QStringLiteral("failed"); });
        QObject::connect(client.get(), &WebClient::setAvatarFinished, &guard,
                         [this](const QString& error) { avatarEnds << error; });
        ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    }

    // EXPECT is used because GoogleTest's ASSERT macros do not compile in a function that returns
    // a value. After a failed write the path is still returned.
    QString writeSource(const QString& name, const QByteArray& bytes)
    {
        const QString path = home.filePath(name);
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }

    void storeFile(const QString& name, const QByteArray& bytes)
    {
        service.withState([&](ServiceState& state) { state.storeFile(name, bytes); });
    }

    // value() gives a default entry with calls at 0 for an unknown id and adds nothing to the map,
    // so polling leaves it unchanged.
    bool waitForUpload(int id)
    {
        return processEventsUntil([&] { return uploads.value(id).calls > 0; }, 60000);
    }

    // A download ends both by signal and by callback, and the tests read both. Waiting for one
    // alone would make them depend on which the client reports first.
    bool waitForDownload(int id, const WebOutcome& outcome)
    {
        return processEventsUntil([&] { return downloads.value(id).calls > 0 && outcome.calls > 0; }, 60000);
    }

    // Hidden and system files are listed too, so a leftover partial file with a leading dot is
    // found. QDir sorts by name unless told otherwise, which lets the tests compare with a fixed
    // order.
    QStringList filesInFolder() const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    QObject guard; // destroyed before the maps its connections write to
    QString folder;
    QString destination;
    // Keyed by the id the test passes in, not by the sequence number that uploadAttachment
    // returns.
    QMap<int, UploadEnd> uploads;
    QMap<int, DownloadEnd> downloads;
    QMap<int, QString> urlEnds;
    // The signal carries no number to tell calls apart, so the position in this list does. An
    // empty string stands for success.
    QStringList avatarEnds;
};

TEST_F(FilesTest, TwentyMiBGoUpAndComeBackByteExactWithProgress)
{
    // This is 20971523 bytes. The extra 3 make the size odd, so it is no multiple of an even chunk
    // size and the last chunk is a partial one.
    const QByteArray bytes = patternBytes(20 * 1024 * 1024 + 3);
    const QString source = writeSource(QStringLiteral("scan 1.pdf"), bytes);
    QList<QPair<qlonglong, qlonglong>> upProgress, downProgress;
    QObject::connect(client.get(), &WebClient::attachmentProgress, &guard,
                     [&](qlonglong done, qlonglong total, int id) {
                         if (id == 11)
                             upProgress << qMakePair(done, total);
                         if (id == 12)
                             downProgress << qMakePair(done, total);
                     });

    const int upload =
        client->uploadAttachment(source, QStringLiteral("application/pdf"), QStringLiteral("u101"), 11);
    EXPECT_GT(upload, 0);
    ASSERT_TRUE(waitForUpload(11));
    const UploadEnd up = uploads.value(11);
    EXPECT_EQ(up.code, 0);
    ASSERT_FALSE(up.savedName.isEmpty());

    // value(0) yields a default request when the server recorded none. The ASSERT on the number of
    // parts then stops the test before parts[0] is touched.
    const HttpRequest request = service.requests(QStringLiteral("put_file")).value(0);
    ASSERT_EQ(request.parts.size(), 2);
    EXPECT_EQ(request.parts[0].name, QByteArray("json"));
    EXPECT_TRUE(request.parts[0].header("Content-Type").isNull());
    EXPECT_EQ(request.data.value(QStringLiteral("recipient_kivo_id")).toString(), QStringLiteral("u101"));
    EXPECT_EQ(request.data.value(QStringLiteral("username")).toString(),
              QStringLiteral("alice@example.test"));
    EXPECT_EQ(request.data.value(QStringLiteral("device_uuid")).toString(), MachineId::id());
    EXPECT_EQ(request.parts[1].name, QByteArray("uploaded_file"));
    EXPECT_EQ(request.parts[1].fileName, QByteArray("scan 1.pdf"));
    EXPECT_EQ(request.parts[1].header("Content-Type"), QByteArray("application/pdf"));
    EXPECT_EQ(service.withState([&](ServiceState& state) { return state.file(up.savedName); }), bytes);
    ASSERT_FALSE(upProgress.isEmpty());
    // The largest count is taken, not the last, so the order of the steps does not matter. To pass
    // 20971523 it must include the JSON part and the multipart headers.
    qlonglong most = 0;
    for (const auto& step : upProgress)
        most = qMax(most, step.first);
    EXPECT_GT(most, bytes.size()) << "the whole body, envelope and file, went";

    // Back again, paced as a slow line delivers it, with its digest.
    service.addFault(QStringLiteral("get_file"), Fault::paced(1024 * 1024, 10));
    WebOutcome outcome;
    const int download = client->downloadAttachment(up.savedName, destination, 12, true, recordInto(outcome));
    EXPECT_GT(download, 0);
    EXPECT_NE(download, upload);
    ASSERT_TRUE(waitForDownload(12, outcome));
    const DownloadEnd down = downloads.value(12);
    EXPECT_FALSE(down.failed) << down.message.toStdString();
    EXPECT_EQ(down.md5, md5Hex(bytes));
    EXPECT_EQ(readAll(destination), bytes);
    EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral("attachment.bin")});
    EXPECT_TRUE(outcome.error.isSuccess()) << outcome.error.toString().toStdString();
    const QVariantMap value = outcome.value.toMap();
    EXPECT_EQ(value.value(QStringLiteral("filePath")).toString(), destination);
    EXPECT_EQ(value.value(QStringLiteral("md5")).toString(), md5Hex(bytes));
    expectProgressUpToTheWhole(downProgress, bytes.size());
    EXPECT_EQ(client->outstandingRequestCount(), 0);
}

// A null MIME type leaves the header out instead of sending an empty one. The non-ASCII file name
// and recipient show that both the part's header and the JSON carry UTF-8.
TEST_F(FilesTest, AnUploadWithoutMimeTypeSendsNoContentTypeAndItsJsonAsUtf8)
{
    const QString source = writeSource(QStringLiteral("Befund-Ä.txt"), "plain");
    // Recipient ids are the server's; this one only shows the part's encoding.
    const QString recipient = QStringLiteral("Zoë-東京");
    ASSERT_GT(client->uploadAttachment(source, QString(), recipient, 3), 0);
    ASSERT_TRUE(waitForUpload(3));
    const HttpRequest request = service.requests(QStringLiteral("put_file")).value(0);
    ASSERT_EQ(request.parts.size(), 2);
    EXPECT_TRUE(request.parts[1].header("Content-Type").isNull());
    EXPECT_EQ(QString::fromUtf8(request.parts[1].fileName), QStringLiteral("Befund-Ä.txt"));
    EXPECT_EQ(request.data.value(QStringLiteral("recipient_kivo_id")).toString(), recipient);
    EXPECT_EQ(uploads.value(3).code, 0);
}

// Two refusals: a source file that does not exist and an empty recipient. Both show as a return
// value of 0 and an error in the log, and no finished signal follows.
TEST_F(FilesTest, AnUploadThatCannotGoIsRefusedBeforeAnythingIsSent)
{
    EXPECT_EQ(client->uploadAttachment(home.filePath(QStringLiteral("missing.pdf")), QString(),
                                       QStringLiteral("u101"), 1),
              0);
    EXPECT_EQ(client->uploadAttachment(writeSource(QStringLiteral("a.txt"), "a"), QString(), QString(), 2),
              0);
    // A request or signal queued by mistake gets time to show, since the checks below are about
    // things that must not happen.
    processEventsFor(50);
    EXPECT_EQ(service.requestCount(QStringLiteral("put_file")), 0);
    EXPECT_TRUE(uploads.isEmpty());
    EXPECT_EQ(client->outstandingRequestCount(), 0);
    EXPECT_TRUE(
        LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("BUG: toUserId is empty")));
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                QStringLiteral("Cannot upload attachment (put file):")));
}

TEST_F(FilesTest, TheWebLogKeepsAnUploadsEnvelopeButNotItsFile)
{
    openLogDatabase();
    const QString source = writeSource(QStringLiteral("notes.txt"), "PATIENT-NOTES-CONTENT");
    ASSERT_GT(client->uploadAttachment(source, QStringLiteral("text/plain"), QStringLiteral("u101"), 9), 0);
    ASSERT_TRUE(waitForUpload(9));
    QString logged;
    // The last row for put_file wins. If there is none, logged stays empty and the first check
    // below fails, so the check that the content is absent cannot pass unnoticed for want of a
    // row.
    for (const kx::WebLogRecord& row : webLogRows()) {
        if (QString::fromStdString(row.url).endsWith(QLatin1String("/services/put_file")))
            logged = QString::fromStdString(row.request);
    }
    EXPECT_TRUE(logged.contains(QLatin1String("---multipart-json-part---"))) << logged.toStdString();
    EXPECT_TRUE(logged.contains(QLatin1String("\"recipient_kivo_id\":\"u101\"")));
    EXPECT_TRUE(logged.contains(QLatin1String("data omitted for log")));
    EXPECT_FALSE(logged.contains(QLatin1String("PATIENT-NOTES-CONTENT")));
}

// Cancels from inside the progress handler once part of the body is out. The 32 MiB leave the
// handler time to act before the whole body has gone.
TEST_F(FilesTest, AnUploadCutPartWayEndsAsAFailureAndLeavesNothingOnTheServer)
{
    const QByteArray bytes = patternBytes(32 * 1024 * 1024);
    const QString source = writeSource(QStringLiteral("big.bin"), bytes);
    // The handler reads this by reference. It gets the real number when uploadAttachment returns,
    // before waitForUpload runs the event loop; until then it is 0.
    int sequence = 0;
    bool cancelled = false;
    QObject::connect(client.get(), &WebClient::attachmentProgress, &guard,
                     [&](qlonglong done, qlonglong total, int id) {
                         // At the first sign of the body on its way: loopback is fast.
                         if (id == 4 && !cancelled && done > 0 && done < total)
                             cancelled = client->cancelAttachment(sequence);
                     });
    sequence = client->uploadAttachment(source, QString(), QStringLiteral("u101"), 4);
    ASSERT_GT(sequence, 0);
    ASSERT_TRUE(waitForUpload(4));
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(uploads.value(4).savedName.isEmpty());
    // Here the code is Qt's network error as a positive number, 5 for a cancelled operation.
    EXPECT_EQ(uploads.value(4).code, int(QNetworkReply::OperationCanceledError));
    EXPECT_EQ(service.requestCount(QStringLiteral("put_file")), 0)
        << "the server never had the whole request";
    EXPECT_FALSE(client->cancelAttachment(sequence));
}

// Five replies that must count as failures. The code is the server's own error number where it
// gives one, the negated status for an HTTP failure, such as -500, and InvalidReplyStatus for a
// 200 reply without a usable name.
TEST_F(FilesTest, AFailedUploadReplyGivesNoNameAndACode)
{
    const struct
    {
        const char* name;
        Fault fault;
        int code;
    } cases[] = {
        {"server error", Fault::jsonError(107, QStringLiteral("Quota exceeded")), 107},
        {"neither data nor error", Fault::raw(200, "application/json", R"({"Message":{}})"),
         KivoWebError::InvalidReplyStatus},
        {"empty saved name",
         Fault::raw(200, "application/json", R"({"Message":{"Data":{"saved_file_name":""}}})"),
         KivoWebError::InvalidReplyStatus},
        {"data without a name", Fault::raw(200, "application/json", R"({"Message":{"Data":{}}})"),
         KivoWebError::InvalidReplyStatus},
        {"HTTP 500", Fault::httpStatus(500), -500},
    };
    const QString source = writeSource(QStringLiteral("a.bin"), "abc");
    // Counted up before each use, so the cases get 101 to 105. With a shared id, calls would add
    // up across the cases and the check for 1 would fail.
    int id = 100;
    for (const auto& c : cases) {
        service.addFault(QStringLiteral("put_file"), c.fault);
        ASSERT_GT(client->uploadAttachment(source, QString(), QStringLiteral("u101"), ++id), 0) << c.name;
        ASSERT_TRUE(waitForUpload(id)) << c.name;
        EXPECT_EQ(uploads.value(id).calls, 1) << c.name;
        EXPECT_TRUE(uploads.value(id).savedName.isEmpty()) << c.name;
        EXPECT_EQ(uploads.value(id).code, c.code) << c.name;
    }
}

TEST_F(FilesTest, AFailedDownloadLeavesNothingAndAnOlderFileAsItWas)
{
    const QByteArray bytes = patternBytes(512 * 1024);
    storeFile(QStringLiteral("f.bin"), bytes);
    const struct
    {
        const char* name;
        QString file;
        // Left empty for the missing file: the server holds no gone.bin, so it answers with an
        // error without being told to.
        std::optional<Fault> fault;
        bool permanent;
        // A positive value is the HTTP status and a negative one the network error, so the cut
        // connection gives minus RemoteHostClosedError. The code of a finished upload uses the
        // opposite signs.
        int status;
        int jsonError;
    } cases[] = {
        // JSON in place of the file: the server's own words decide.
        {"no such file", QStringLiteral("gone.bin"), std::nullopt, true, 200, 106},
        {"HTTP 404", QStringLiteral("f.bin"), Fault::httpStatus(404), false, 404, 0},
        {"cut half-way", QStringLiteral("f.bin"), Fault::truncateAfter(256 * 1024), false,
         -int(QNetworkReply::RemoteHostClosedError), 0},
    };
    int id = 200;
    for (const auto& c : cases) {
        // Written anew for each case, so a file spoilt by one case cannot make the next one fail.
        ASSERT_TRUE(writeFile(destination, "the earlier copy"));
        if (c.fault)
            service.addFault(QStringLiteral("get_file"), *c.fault);
        WebOutcome outcome;
        ASSERT_GT(client->downloadAttachment(c.file, destination, ++id, true, recordInto(outcome)), 0)
            << c.name;
        ASSERT_TRUE(waitForDownload(id, outcome)) << c.name;
        const DownloadEnd end = downloads.value(id);
        EXPECT_TRUE(end.failed) << c.name;
        EXPECT_EQ(end.permanent, c.permanent) << c.name;
        EXPECT_TRUE(end.md5.isEmpty()) << c.name;
        EXPECT_EQ(outcome.error.status, c.status) << c.name;
        EXPECT_EQ(outcome.error.jsonError, c.jsonError) << c.name;
        EXPECT_TRUE(outcome.error.isError()) << c.name;
        EXPECT_EQ(readAll(destination), QByteArray("the earlier copy")) << c.name;
        EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral("attachment.bin")}) << c.name;
        if (c.permanent) {
            EXPECT_EQ(end.message, QStringLiteral("No such file: gone.bin"));
            EXPECT_TRUE(outcome.value.toMap().isEmpty()) << "no file to point to";
        }
    }
}

// Covers an unusable path, an empty name and a URL download. The calls return 0 and send nothing.
// downloadAttachment also runs its callback before it returns, which is why calls is checked
// without any waiting.
TEST_F(FilesTest, ADownloadThatCannotBeWrittenOrNamedIsRefusedAtOnce)
{
    // A folder that is a file: no one can create anything in it, root included.
    const QString notAFolder = folder + QStringLiteral("/plain-file");
    ASSERT_TRUE(writeFile(notAFolder, "x"));
    storeFile(QStringLiteral("f.bin"), "bytes");
    int started = 0;
    QObject::connect(client.get(), &WebClient::attachmentDownloadStarted, &guard, [&] { ++started; });

    WebOutcome unwritable;
    EXPECT_EQ(client->downloadAttachment(QStringLiteral("f.bin"), notAFolder + QStringLiteral("/a.bin"), 1,
                                         false, recordInto(unwritable)),
              0);
    EXPECT_EQ(unwritable.calls, 1);
    EXPECT_EQ(unwritable.error.jsonError, WebClient::RefusedCallCode);
    EXPECT_TRUE(unwritable.error.message.startsWith(QStringLiteral("Could not open file for writing")));

    WebOutcome unnamed;
    EXPECT_EQ(client->downloadAttachment(QString(), destination, 2, false, recordInto(unnamed)), 0);
    EXPECT_EQ(unnamed.calls, 1);
    EXPECT_EQ(unnamed.error, KivoWebError(WebClient::RefusedCallCode, QStringLiteral("BUG: url is empty")));
    // A refusal made in the client looks like a JSON error inside a successful HTTP reply: status
    // 200, with RefusedCallCode as jsonError.
    EXPECT_EQ(unnamed.error.status, 200);

    EXPECT_EQ(client->downloadUrl(QStringLiteral("/bytes/10"), notAFolder + QStringLiteral("/b.bin")), 0);
    processEventsFor(50);
    EXPECT_EQ(service.requestCount(QStringLiteral("get_file")), 0);
    EXPECT_EQ(service.requestCount(QStringLiteral("/bytes/10")), 0);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral("plain-file")});
}

// The MD5 of zero bytes is a regular 32-digit value, but the client reports an empty text for an
// empty file. Failed downloads have an empty digest too, so the digest alone does not tell the two
// apart.
TEST_F(FilesTest, AnEmptyDownloadHasAnEmptyDigest)
{
    storeFile(QStringLiteral("empty.bin"), QByteArray());
    WebOutcome outcome;
    ASSERT_GT(
        client->downloadAttachment(QStringLiteral("empty.bin"), destination, 5, true, recordInto(outcome)),
        0);
    ASSERT_TRUE(waitForDownload(5, outcome));
    EXPECT_FALSE(downloads.value(5).failed);
    EXPECT_TRUE(downloads.value(5).md5.isEmpty());
    // QFileInfo::size() is 0 for a missing file as well, so this check is what shows that the file
    // was created.
    EXPECT_TRUE(QFileInfo::exists(destination));
    EXPECT_EQ(QFileInfo(destination).size(), 0);
}

// Slashes and backslashes turn into underscores while the dots beside them stay. Thus
// "../escape.bin" becomes ".._escape.bin", a single name in which the dots no longer mean the
// parent folder.
TEST_F(FilesTest, AServerFileNameNeverLeadsOutOfTheDownloadFolder)
{
    // Names made of dots alone hold no separator and still mean a folder, so their last dot is
    // replaced: ".." becomes "._" and "." becomes "_". Blank names have no usable form and give an
    // empty path.
    const struct
    {
        const char* serverName;
        const char* localName; // empty: refused
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../escape.bin", ".._escape.bin"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"/etc/passwd", "_etc_passwd"},
        {"a\\..\\..\\b", "a_.._.._b"},
        {"..", "._"},
        {".", "_"},
        {"  ", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const QString path = WebClient::downloadPath(folder, QString::fromUtf8(c.serverName));
        if (!*c.localName) {
            EXPECT_TRUE(path.isEmpty()) << c.serverName;
            continue;
        }
        EXPECT_EQ(path, folder + QLatin1Char('/') + QString::fromUtf8(c.localName)) << c.serverName;
        EXPECT_EQ(QFileInfo(path).absoluteDir(), QDir(folder)) << c.serverName;
    }

    // Through the file server: the file lands in the folder and nowhere else.
    const QString serverName = QStringLiteral("../../escape.bin");
    // Stored and requested under the raw name; downloadPath() changes the local name alone.
    storeFile(serverName, "payload");
    WebOutcome outcome;
    ASSERT_GT(client->downloadAttachment(serverName, WebClient::downloadPath(folder, serverName), 6, false,
                                         recordInto(outcome)),
              0);
    ASSERT_TRUE(waitForDownload(6, outcome));
    EXPECT_FALSE(downloads.value(6).failed);
    EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral(".._.._escape.bin")});
    EXPECT_EQ(readAll(folder + QStringLiteral("/.._.._escape.bin")), QByteArray("payload"));
    // Taken literally, the name would climb from the download folder past home into home's parent.
    // Both levels are checked, home here and its parent in the next line.
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("escape.bin"))));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(home.path()).dir().filePath(QStringLiteral("escape.bin"))));
}

// First the mapping of addresses without any traffic, then downloads from the own server, from
// another host name and with faults. The faulty ones write to the destination of the first
// download, so they meet a good file that must survive.
TEST_F(FilesTest, UrlDownloadsReachTheWebServerAndFailWithoutLeavingAPartialFile)
{
    // A scheme in capitals names the same address: the own server's is its
    // own, not a path on it.
    QString ownInCapitals = service.url();
    const int schemeEnd = ownInCapitals.indexOf(QStringLiteral("://"));
    ownInCapitals.replace(0, schemeEnd, ownInCapitals.left(schemeEnd).toUpper());
    ownInCapitals += QStringLiteral("/avatars/x.png");
    // Relative paths are joined to the service's address, with or without a leading slash. Full
    // addresses come back exactly as given, capitals in the scheme included.
    const struct
    {
        QString given;
        QString url;
    } urls[] = {
        {QStringLiteral("avatars/x.png"), service.url() + QStringLiteral("/avatars/x.png")},
        {QStringLiteral("/avatars/x.png"), service.url() + QStringLiteral("/avatars/x.png")},
        {QStringLiteral("https://cdn.example/x.png"), QStringLiteral("https://cdn.example/x.png")},
        {QStringLiteral("http://cdn.example/x.png"), QStringLiteral("http://cdn.example/x.png")},
        {QStringLiteral("HTTPS://cdn.example/x.png"), QStringLiteral("HTTPS://cdn.example/x.png")},
        {QStringLiteral("Http://cdn.example/x.png"), QStringLiteral("Http://cdn.example/x.png")},
        {ownInCapitals, ownInCapitals},
    };
    for (const auto& u : urls)
        EXPECT_EQ(client->urlForDownload(u.given), u.url) << u.given.toStdString();
    EXPECT_TRUE(client->isOwnServerUrl(ownInCapitals));
    EXPECT_FALSE(client->isOwnServerUrl(QStringLiteral("HTTPS://cdn.example/x.png")));

    const QByteArray picture = patternBytes(200 * 1024);
    service.withState(
        [&](ServiceState& state) { state.storePublicFile(QStringLiteral("/avatars/x.png"), picture); });
    const int good = client->downloadUrl(QStringLiteral("avatars/x.png"), destination);
    ASSERT_TRUE(processEventsUntil([&] { return urlEnds.contains(good); }, 15000));
    EXPECT_EQ(urlEnds.value(good), QStringLiteral("downloaded"));
    EXPECT_EQ(readAll(destination), picture);
    const HttpRequest request = service.requests(QStringLiteral("/avatars/x.png")).value(0);
    EXPECT_EQ(request.method, QByteArray("GET"));
    EXPECT_EQ(request.header("User-Agent"), QByteArray(WebClient::UserAgent));
    EXPECT_EQ(request.header("Authorization"), "Basic " + client->apiKey().toUtf8());

    // The same service under another name is another host: it never sees the API key.
    const QString otherHost = QStringLiteral("https://localhost:%1/avatars/x.png").arg(service.port());
    const int foreign = client->downloadUrl(otherHost, folder + QStringLiteral("/other.png"));
    ASSERT_TRUE(processEventsUntil([&] { return urlEnds.contains(foreign); }, 15000));
    EXPECT_EQ(urlEnds.value(foreign), QStringLiteral("downloaded"));
    // Index 1 because both host names lead to the same service, which recorded the first download
    // of this path at index 0. Another request for the path in between would shift it.
    const HttpRequest foreignRequest = service.requests(QStringLiteral("/avatars/x.png")).value(1);
    EXPECT_TRUE(foreignRequest.header("Authorization").isNull());
    EXPECT_EQ(foreignRequest.header("User-Agent"), QByteArray(WebClient::UserAgent));

    // One fails by its status, the other by losing the connection after 100 of the 200 KiB.
    for (const Fault& fault : {Fault::httpStatus(404), Fault::truncateAfter(100 * 1024)}) {
        service.addFault(QStringLiteral("/avatars/x.png"), fault);
        const int failed = client->downloadUrl(QStringLiteral("avatars/x.png"), destination);
        ASSERT_TRUE(processEventsUntil([&] { return urlEnds.contains(failed); }, 15000));
        EXPECT_EQ(urlEnds.value(failed), QStringLiteral("failed"));
        EXPECT_EQ(readAll(destination), picture) << "the picture before stays whole";
    }
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(filesInFolder(), (QStringList{QStringLiteral("attachment.bin"), QStringLiteral("other.png")}));
}

// Sets an avatar, removes it and then has three attempts fail. Each step waits for avatarEnds to
// reach the next size, and the request indexes count from the start of the test, so a step added
// in between shifts the numbers after it.
TEST_F(FilesTest, TheAvatarIsSetAndRemoved)
{
    QStringList asked;
    client->setOwnContactInfoRequester([&](const QString& kivoId) { asked << kivoId; });
    const QByteArray picture = patternBytes(30 * 1024);
    const QString path = writeSource(QStringLiteral("me.jpg"), picture);
    EXPECT_FALSE(client->lastAvatarChange().isValid());

    // The result is 0 although the request does go out, so it says nothing about success; the end
    // comes through setAvatarFinished.
    EXPECT_EQ(client->setAvatar(path, QStringLiteral("image/jpeg")), 0);
    ASSERT_TRUE(processEventsUntil([&] { return avatarEnds.size() == 1; }, 15000));
    EXPECT_EQ(avatarEnds.value(0), QString());
    EXPECT_TRUE(client->lastAvatarChange().isValid());
    const HttpRequest set = service.requests(QStringLiteral("set_avatar")).value(0);
    ASSERT_EQ(set.parts.size(), 2);
    EXPECT_EQ(set.parts[1].fileName, QByteArray("me.jpg"));
    EXPECT_EQ(set.parts[1].header("Content-Type"), QByteArray("image/jpeg"));
    EXPECT_EQ(set.data.value(QStringLiteral("username")).toString(), QStringLiteral("alice@example.test"));
    EXPECT_EQ(service.withState(
                  [](ServiceState& state) { return state.publicFile(QStringLiteral("/avatars/u100.jpg")); }),
              picture);
    EXPECT_TRUE(asked.isEmpty());

    // Removal: an empty "empty.jpg", the own avatar gone at once and the own information asked for.
    WebClient::UserInfo info = client->userInfo();
    EXPECT_EQ(info.ownUser.kivoId, QStringLiteral("u100"));
    EXPECT_EQ(client->setAvatar(QString(), QStringLiteral("image/jpeg")), 0);
    // Checked before any events are processed, so the address has to be cleared within the call
    // and not on the server's reply.
    EXPECT_TRUE(client->userInfo().ownUser.avatarUrl.isEmpty());
    EXPECT_EQ(asked, QStringList{QStringLiteral("u100")});
    ASSERT_TRUE(processEventsUntil([&] { return avatarEnds.size() == 2; }, 15000));
    EXPECT_EQ(avatarEnds.value(1), QString());
    const HttpRequest removal = service.requests(QStringLiteral("set_avatar")).value(1);
    ASSERT_EQ(removal.parts.size(), 2);
    EXPECT_EQ(removal.parts[1].fileName, QByteArray("empty.jpg"));
    EXPECT_TRUE(removal.parts[1].body.isEmpty());
    EXPECT_FALSE(service.withState(
        [](ServiceState& state) { return state.hasPublicFile(QStringLiteral("/avatars/u100.jpg")); }));

    // A refused picture still counts as a change; an unreadable one is not sent.
    const QDateTime before = client->lastAvatarChange();
    service.addFault(QStringLiteral("set_avatar"), Fault::jsonError(120, QStringLiteral("Too large")));
    client->setAvatar(path, QStringLiteral("image/jpeg"));
    ASSERT_TRUE(processEventsUntil([&] { return avatarEnds.size() == 3; }, 15000));
    EXPECT_EQ(avatarEnds.value(2), QStringLiteral("Too large"));
    EXPECT_GE(client->lastAvatarChange(), before);
    service.addFault(QStringLiteral("set_avatar"), Fault::raw(200, "application/json", R"({"Message":{}})"));
    client->setAvatar(path, QStringLiteral("image/jpeg"));
    ASSERT_TRUE(processEventsUntil([&] { return avatarEnds.size() == 4; }, 15000));
    EXPECT_FALSE(avatarEnds.value(3).isEmpty()) << "neither data nor error is no success";

    client->setAvatar(home.filePath(QStringLiteral("missing.jpg")), QStringLiteral("image/jpeg"));
    ASSERT_TRUE(processEventsUntil([&] { return avatarEnds.size() == 5; }, 15000));
    EXPECT_TRUE(avatarEnds.value(4).startsWith(QStringLiteral("Cannot open the file to upload")));
    // Five ends but four requests: the first picture, the removal and the two attempts with faults
    // reached the server, the missing file did not.
    EXPECT_EQ(service.requestCount(QStringLiteral("set_avatar")), 4);
}

} // namespace
} // namespace kivo::test
