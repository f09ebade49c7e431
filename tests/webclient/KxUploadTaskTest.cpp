// Uploads to an archive server and an EMR through the real desktop web client
// against the test service: the queue of one upload on the wire, share types,
// retries, resumption at a session start, conversations as RTF, and no plain
// copy of the file left in the media folders or the private temporary folder.
#include "KxSignedInWebTest.h"

#include "OpenSslCli.h"
#include "TestKeys.h"
#include "duvoz/duvoz/controller/KxMediaFileManager.h"
#include "duvoz/duvoz/controller/kivostor/KxExportConversation.h"
#include "duvoz/duvoz/controller/kivostor/KxUploadToKivoStorTask.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/crypto/KxEvpKey.h"
#include "duvoz/duvoz/dao/KxMediaFileDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadEventDao.h"
#include "duvoz/duvoz/dao/chat/KxChatMessageDao.h"
#include "duvoz/duvoz/model/KxMediaFileUploadNotifier.h"
#include "duvoz/duvoz/util/KxFilesystem.h"
#include "duvoz/duvoz/web/KxUploadToEmrWebService.h"
#include "util/platform/PrivateTempDir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <ctime>
#include <string>
#include <vector>

namespace kivo::test {
namespace {

using kx::MediaFileUpload;
using kx::MediaFileUploadDao;
using kx::UploadToKivoStorTask;
using KxError = kx::web::KivoWebError;
using Params = UploadToKivoStorTask::UploadParams;
using Status = MediaFileUpload::OnClientStatus;
using EventType = kx::MediaFileUploadEvent::Type;
using List = kx::ExportConversation::ConversationMessageList;

// Uploads files and conversations through UploadToKivoStorTask and checks the stored rows, their
// events, the requests the service received and the files left on disk. A test makes an upload
// under a uuid of its own, waits in the event loop for the callback in an UploadOutcome, then
// reads the row back by that uuid. One upload is on the wire at a time across the process, so
// tests steer the queue with faults on the service: a held or silent reply keeps the first one
// there while others wait. This text is both the content of the uploaded file and the marker
// plainCopies searches for.
const QByteArray plain = "PLAIN-PATIENT-BYTES report of Jane Doe, bed 4";

// What the callback of one operation heard.
struct UploadOutcome
{
    // Compared with exact numbers, so that an operation reporting twice fails a test just as one
    // reporting nothing does.
    int calls = 0;
    KxError error;

    // The callback captures this, so the outcome must live until the task has reported or is gone.
    // An upload that a test leaves unanswered therefore reports into the fixture's m_abandoned.
    UploadToKivoStorTask::Callback callback()
    {
        return [this](const KxError& heard) {
            ++calls;
            error = heard;
        };
    }
};

// Sets up what an upload needs: Alice's key pair in the crypto object, a media folder under home,
// and the archive k1 as a contact whose public key comes from the second test key. Crypto object
// and media folder path are process-wide and are reset in TearDown.
class KxUploadTaskTest : public KxSignedInWebTest
{
protected:
    void SetUp() override
    {
        KxSignedInWebTest::SetUp();
        // Read from the private key itself, so the two halves given to setKeys always match.
        const std::string ownPublic = kx::EvpKey::readPrivateKey(Rsa2048Pem, std::string()).publicKeyPem();
        ASSERT_TRUE(crypto.setKeys(ownPublic, Rsa2048Pem, std::string()));
        kx::Crypto::setInstance(&crypto);
        mediaDir = home.filePath(QStringLiteral("media_files"));
        QDir().mkpath(mediaDir);
        kx::MediaFileManager::setMediaFilesDirPath(mediaDir.toStdString());
        archivePublic = kx::EvpKey::readPrivateKey(OtherRsa2048Pem, std::string()).publicKeyPem();
        // Makes k1 a known archive with a key. An id without such a row, such as k-unknown, makes
        // an upload fail before anything is sent.
        storeContact("k1", kx::SipContact::UserType, archivePublic);
        // The counterpart of notifySessionFinished in the base class's TearDown.
        kx::Session::instance()->notifySessionStarted();
        UploadToKivoStorTask::onSessionStarted();
    }

    void TearDown() override
    {
        // Tasks end themselves from the event loop.
        processEventsUntil([] { return false; }, 50);
        kx::MediaFileManager::setMediaFilesDirPath(std::string());
        // The installed pointer refers to a member of this fixture, so it must be taken back
        // before the fixture is destroyed.
        kx::Crypto::setInstance(nullptr);
        KxSignedInWebTest::TearDown();
    }

    // The plainest parameters: a uuid to find the row by and the archive as the destination. The
    // EMR and fax parameters are built on top of these.
    static Params archive(const std::string& uuid)
    {
        Params params;
        params.uploadUuid = uuid;
        params.kivoStorKivoId = "k1";
        return params;
    }
    // Keeps the archive's id and adds the patient, so an EMR upload still names k1 as its archive.
    static Params emr(const std::string& uuid)
    {
        Params params = archive(uuid);
        kx::web::UploadToEmrWebService::setEmrTarget(&params, {"p-1", "12345", "Doe, Jane 45F"});
        return params;
    }
    // An archive upload with a fax number, which makes it a fax. The angle brackets in the
    // organization have to survive the way through the request's JSON.
    static Params fax(const std::string& uuid)
    {
        Params params = archive(uuid);
        params.faxNumber = "+15550100";
        params.voiceNumber = "+15550199";
        params.organization = "Ward <3>";
        params.contactName = "Night desk";
        params.subject = "Labs";
        params.body = "Potassium 4.1";
        return params;
    }
    // The request of the upload the service received last for the operation.
    HttpRequest lastRequest(const char* operation) const
    {
        const QList<HttpRequest> requests = service.requests(QString::fromLatin1(operation));
        // Calling last() on an empty list is not allowed in Qt, so no request at all gives an
        // empty one, and the test's comparisons fail instead.
        return requests.isEmpty() ? HttpRequest() : requests.last();
    }

    // Writes the user's own file beside the media folder and not in it, so plainCopies does not
    // find it there. Uploads share the name report.pdf, so each call writes the same bytes over
    // the same file.
    std::string userFile(const QString& name)
    {
        const QString path = home.filePath(name);
        EXPECT_TRUE(writeFile(path, plain));
        return path.toStdString();
    }

    // The task is created with new and not deleted here, since tasks end themselves from the event
    // loop. The row exists when this returns, and a queued upload has already called back by then;
    // the result of one that was sent needs the event loop.
    void upload(const Params& params, UploadOutcome* outcome)
    {
        (new UploadToKivoStorTask())
            ->uploadFile(params, userFile(QStringLiteral("report.pdf")), "report.pdf", std::string(),
                         std::string(), outcome->callback(), UploadToKivoStorTask::IsCancelled());
    }
    // Takes a row as stored and not a uuid, so a test can alter the row before it retries. As in
    // upload, the task ends itself.
    void retry(const MediaFileUpload& stored, UploadOutcome* outcome)
    {
        (new UploadToKivoStorTask())
            ->reuploadFile(stored, std::string(), outcome->callback(), UploadToKivoStorTask::IsCancelled());
    }

    // Finds the id by uuid, then reads the row by id with its media file. It asks the database
    // afresh on each call, so it can be polled while waiting for a status. An unknown uuid gives a
    // row for which isEmpty() holds.
    static MediaFileUpload stored(const std::string& uuid)
    {
        const MediaFileUpload row = KxBaseDao<MediaFileUpload>::selectOneBy(MediaFileUploadDao::UploadUuid, uuid, 0,
                                                                           *KxDatabase::database());
        return MediaFileUploadDao::selectOneWithId(row.id);
    }
    static Status status(const std::string& uuid) { return stored(uuid).status; }
    // The history of an upload as event types, oldest first, which lets a test tell an upload that
    // was sent twice from one sent once although both end in the same status.
    static std::vector<EventType> events(const std::string& uuid)
    {
        std::vector<EventType> types;
        for (const kx::MediaFileUploadEvent& event : kx::MediaFileUploadEventDao::selectWithUploadId(stored(uuid).id))
            types.push_back(event.type);
        return types;
    }
    // Counts requests that reached the service, including held, unanswered and refused ones. The
    // number grows over the whole test, so tests with several cases compare it with a value taken
    // before.
    int uploadsSent() const
    {
        return service.requestCount(QStringLiteral("upload_to_kivostor")) +
               service.requestCount(QStringLiteral("upload_to_emr"));
    }
    // The file of the last upload the service received, decrypted with the
    // key the upload's row keeps.
    QByteArray lastUploadedPlain(const std::string& uuid)
    {
        // Requests of both operations are joined, archive first, so the order is not that of
        // arrival between the two. Filtering by uuid and keeping the last match gives the newest
        // body of this one upload.
        QList<HttpRequest> requests = service.requests(QStringLiteral("upload_to_kivostor"));
        requests += service.requests(QStringLiteral("upload_to_emr"));
        QByteArray body;
        for (const HttpRequest& request : requests)
            for (const FormPart& part : request.parts)
                if (part.name == "uploaded_file" &&
                    request.data.value(QStringLiteral("upload_uuid")).toString().toStdString() == uuid)
                    body = part.body;
        const QString encrypted = home.filePath(QStringLiteral("received.enc"));
        const QString decrypted = home.filePath(QStringLiteral("received.plain"));
        // Without this, a failed decryption would leave the result of an earlier call in place,
        // and that would be read as if it were this one's.
        QFile::remove(decrypted);
        EXPECT_TRUE(writeFile(encrypted, body));
        try {
            // Uses the key on the row as it is now. This also proves that the row and the bytes
            // sent belong together after the file was encrypted again under a new key.
            kx::Crypto::aesDecryptFile(encrypted.toStdString(), decrypted.toStdString(),
                                       stored(uuid).mediaFile.key, nullptr);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        QFile file(decrypted);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Files under the media folder and the private temporary folder that
    // hold the marker in clear.
    QStringList plainCopies(const QByteArray& marker) const
    {
        // Returns the names and not a number, so that a failed comparison shows which file was
        // left.
        QStringList found;
        for (const QString& folder : {mediaDir, platform::privateTempDirPath()}) {
            // Hidden files and subfolders are searched too, since a leftover copy may lie in
            // either.
            QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                if (file.open(QIODevice::ReadOnly) && file.readAll().contains(marker))
                    found << file.fileName();
            }
        }
        return found;
    }

    kx::Crypto crypto;
    QString mediaDir;
    std::string archivePublic;
    // For uploads whose reply never comes. The web client drops them in TearDown, after the test
    // body and its locals are gone, and the callback may run then; a member of the fixture is
    // still there.
    UploadOutcome m_abandoned;
};

TEST_F(KxUploadTaskTest, OneUploadIsOnTheWireAndTheNextWaitsForItsSuccessOrASessionStart)
{
    for (const bool firstSucceeds : {true, false}) {
        SCOPED_TRACE(firstSucceeds ? "first succeeds" : "first fails");
        // The rows of the first pass stay in the database for the second, so each pass needs uuids
        // of its own.
        const std::string a = firstSucceeds ? "a-ok" : "a-fail";
        const std::string b = firstSucceeds ? "b-ok" : "b-fail";
        // Holding the reply keeps the first upload on the wire until releaseHeld. The error is
        // answered at once, but the test sees neither before it runs the event loop, so the checks
        // straight after the two calls hold in both passes.
        service.addFault(QStringLiteral("upload_to_kivostor"),
                         firstSucceeds ? Fault::hold() : Fault::jsonError(120, QStringLiteral("archive is full")));
        const int sentBefore = uploadsSent();
        UploadOutcome first;
        UploadOutcome second;
        upload(archive(a), &first);
        upload(archive(b), &second);
        EXPECT_EQ(status(a), Status::Uploading);
        EXPECT_EQ(events(a), (std::vector<EventType>{EventType::Created, EventType::StartedUploading}));
        EXPECT_EQ(status(b), Status::Pending);
        EXPECT_EQ(events(b), std::vector<EventType>{EventType::Created});
        // Only the first is active: the waiting one is a stored row with status Pending and does
        // not count.
        EXPECT_EQ(UploadToKivoStorTask::activeUploads(), std::set<int>{stored(a).id});
        // The queued caller hears so at once, as a success that is no upload yet.
        EXPECT_EQ(second.calls, 1);
        EXPECT_TRUE(second.error.isQueued()) << second.error.toString();
        EXPECT_TRUE(second.error.isSuccess());

        // The request must have reached the service before releaseHeld can let its reply go.
        ASSERT_TRUE(waitFor([&] { return uploadsSent() == sentBefore + 1; }));
        if (firstSucceeds)
            service.releaseHeld(QStringLiteral("upload_to_kivostor"));
        ASSERT_TRUE(waitFor([&] { return first.calls == 1; }));
        if (firstSucceeds) {
            EXPECT_TRUE(first.error.isSuccess()) << first.error.toString();
            EXPECT_EQ(status(a), Status::UploadedToCloud);
            // The second went out at once; its caller was told it was queued.
            ASSERT_TRUE(waitFor([&] { return status(b) == Status::UploadedToCloud; }));
        } else {
            EXPECT_EQ(first.error.jsonError(), 120);
            EXPECT_EQ(status(a), Status::NetworkError);
            EXPECT_EQ(stored(a).statusMessage, "Upload to cloud failed: archive is full (code 120)");
            // The waiting one goes at once, past the failure, which waits
            // for the next session start.
            ASSERT_TRUE(waitFor([&] { return status(b) == Status::UploadedToCloud; }));
            EXPECT_EQ(status(a), Status::NetworkError);
            // One request for each of the two: the failed upload was not sent again when the
            // second one finished.
            EXPECT_EQ(uploadsSent(), sentBefore + 2);
            // Takes the failed upload up again at once. The fault was used up by its first
            // attempt, so this one succeeds.
            UploadToKivoStorTask::onSessionStarted();
            EXPECT_EQ(status(a), Status::Uploading);
            ASSERT_TRUE(waitFor([&] { return status(a) == Status::UploadedToCloud; }));
        }
        // Still the one call that said queued; the later success of a waiting upload is not
        // reported to its caller again.
        EXPECT_EQ(second.calls, 1);
        EXPECT_EQ(lastUploadedPlain(b), plain);
        EXPECT_TRUE(UploadToKivoStorTask::activeUploads().empty());
    }
    EXPECT_EQ(plainCopies(plain), QStringList());
}

TEST_F(KxUploadTaskTest, TheDestinationSetsTheShareTypeTheMediaStatusAndTheService)
{
    // A fax goes out through the archive's operation and gets the archive's media status, and its
    // share type alone sets it apart in the row. An EMR upload differs in all three.
    const struct
    {
        const char* name;
        Params params;
        MediaFileUpload::ShareType shareType;
        int mediaStatus;
        const char* operation;
    } cases[] = {
        {"archive", archive("s-archive"), MediaFileUpload::ShareType::KivoStor, kx::MediaFile::KivoStorUploadFile,
         "upload_to_kivostor"},
        {"EMR", emr("s-emr"), MediaFileUpload::ShareType::Emr, kx::MediaFile::EmrUploadFile, "upload_to_emr"},
        {"fax", fax("s-fax"), MediaFileUpload::ShareType::Fax, kx::MediaFile::KivoStorUploadFile,
         "upload_to_kivostor"},
    };
    // Uploads go to the file server, here the same service under another name.
    const QString fileServer = QStringLiteral("localhost:%1").arg(service.port());
    // The name differs from the one the client uses for other requests, so the host check below
    // can tell that uploads went to the file server.
    client->setFileServerUrl(QStringLiteral("https://") + fileServer);
    for (const auto& c : cases) {
        UploadOutcome outcome;
        upload(c.params, &outcome);
        ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; })) << c.name;
        EXPECT_TRUE(outcome.error.isSuccess()) << c.name << ": " << outcome.error.toString();
        const MediaFileUpload row = stored(c.params.uploadUuid);
        EXPECT_EQ(row.shareType, c.shareType) << c.name;
        EXPECT_EQ(row.mediaFile.status, c.mediaStatus) << c.name;
        EXPECT_EQ(row.kivoStorKivoId, "k1") << c.name;
        const HttpRequest request = lastRequest(c.operation);
        EXPECT_EQ(request.data.value(QStringLiteral("upload_uuid")).toString().toStdString(), c.params.uploadUuid)
            << c.name;
        EXPECT_EQ(request.host, fileServer) << c.name;
        EXPECT_EQ(events(c.params.uploadUuid),
                  (std::vector<EventType>{EventType::Created, EventType::StartedUploading, EventType::UploadedToCloud}))
            << c.name;
    }
    // The second value given to setEmrTarget must be in the stored target, because a later retry
    // has the row alone to go by.
    EXPECT_NE(stored("s-emr").rawUploadTargetJson.find("\"hl7id\": \"12345\""), std::string::npos)
        << stored("s-emr").rawUploadTargetJson;

    // Three cases, three requests: no destination sent its file twice or to both services.
    EXPECT_EQ(uploadsSent(), 3);

    // The fax declares itself and names the line, with what was set of it;
    // its stored target reads back whole for a retry.
    const QVariantMap faxRequest = lastRequest("upload_to_kivostor").data;
    EXPECT_EQ(faxRequest.value(QStringLiteral("upload_type")), QStringLiteral("FAX"));
    const QVariantMap expectedTarget{{QStringLiteral("kivostor_kivo_id"), QStringLiteral("k1")},
                                     {QStringLiteral("number"), QStringLiteral("+15550100")},
                                     {QStringLiteral("voice_number"), QStringLiteral("+15550199")},
                                     {QStringLiteral("organization"), QStringLiteral("Ward <3>")},
                                     {QStringLiteral("contact_name"), QStringLiteral("Night desk")},
                                     {QStringLiteral("subject"), QStringLiteral("Labs")},
                                     {QStringLiteral("body"), QStringLiteral("Potassium 4.1")}};
    EXPECT_EQ(faxRequest.value(QStringLiteral("upload_target")).toMap(), expectedTarget);
    EXPECT_EQ(lastUploadedPlain("s-fax"), plain);
    Params readBack;
    // The raw JSON does not say how it is to be read, so the share type is passed along. The
    // fields must come back as fax() set them.
    readBack.parseUploadTarget(stored("s-fax").rawUploadTargetJson, kx::web::UploadToKivoStorWebService::FaxShare);
    EXPECT_EQ(readBack.faxNumber, "+15550100");
    EXPECT_EQ(readBack.body, "Potassium 4.1");

    // Without the archive's key the upload is stored failed, and the caller hears it.
    Params keyless = archive("s-nokey");
    // There is no contact with this id and so no key to encrypt for. The history goes from Created
    // straight to CloudFailed without StartedUploading, since nothing is sent.
    keyless.kivoStorKivoId = "k-unknown";
    UploadOutcome failed;
    upload(keyless, &failed);
    ASSERT_TRUE(waitFor([&] { return failed.calls == 1; }));
    EXPECT_FALSE(failed.error.isSuccess());
    EXPECT_EQ(status("s-nokey"), Status::NetworkError);
    EXPECT_EQ(events("s-nokey"), (std::vector<EventType>{EventType::Created, EventType::CloudFailed}));
    EXPECT_EQ(plainCopies(plain).size(), 1); // the copy to retry from, in the decrypted folder
    kx::MediaFileManager::removeDecryptedCopies();
    EXPECT_EQ(plainCopies(plain), QStringList());
}

TEST_F(KxUploadTaskTest, ARetryReusesEncryptsAgainOrDownloadsAsTheStatusAndTheFilesAllow)
{
    // Three uploads on the file server: their encrypted copies, keys and urls.
    for (const char* uuid : {"r-1", "r-2", "r-3"}) {
        UploadOutcome outcome;
        upload(archive(uuid), &outcome);
        ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));
    }
    // The encrypted file as it lies on disk, found through the path on the row, or nothing if it
    // cannot be opened.
    const auto encryptedBytes = [](const std::string& uuid) {
        QFile file(QString::fromStdString(stored(uuid).mediaFile.encryptedFilePath));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Puts the encrypted file of r-3 on the file server, where it can be opened with the key that
    // r-3 has at this point.
    service.withState([&](ServiceState& state) { state.storeFile(QStringLiteral("srv-r-3"), encryptedBytes("r-3")); });

    // What is left for a retry to work from. Apart from EncryptedCopy, the names say what the url
    // points to; the encrypted copy is then removed, except in the case with the archive server
    // error.
    enum Files { EncryptedCopy, UrlOnly, UrlOfAnotherFile, UrlNotOnServer, Nothing };
    // The cases build on each other and their order matters. The r-2 case borrows r-3's key for
    // the file on the server, so it has to run before the first r-3 case encrypts that file again
    // under a new key.
    const struct
    {
        const char* name;
        const char* uuid;
        Status status;
        Files files;
        const char* refusal; // null: the upload goes out again
        Status after;
        bool newEncryption;
        bool downloads;
    } cases[] = {
        {"uploaded to the archive", "r-1", Status::UploadedToKivoStor, EncryptedCopy,
         "Application error: This upload was successful. It does not need to be repeated.", Status::UploadedToKivoStor,
         false, false},
        {"refused by the archive (7)", "r-1", Status::KivoStorError, EncryptedCopy,
         "Application error: This is a permanent error. It cannot be retried.", Status::KivoStorError, false, false},
        {"refused by the archive (8)", "r-1", Status::KivoStorFailed, EncryptedCopy,
         "Application error: This is a permanent error. It cannot be retried.", Status::KivoStorFailed, false, false},
        {"network error with the encrypted copy", "r-1", Status::NetworkError, EncryptedCopy, nullptr,
         Status::UploadedToCloud, false, false},
        {"archive server error (6)", "r-2", Status::KivoStorServerError, UrlOnly, nullptr, Status::UploadedToCloud,
         true, true},
        {"network error, another device's upload", "r-3", Status::NetworkError, UrlOnly, nullptr,
         Status::UploadedToCloud, true, true},
        {"a download that is no such file", "r-3", Status::NetworkError, UrlNotOnServer,
         "No such file: srv-missing (code 106)", Status::NetworkError, false, true},
        {"a download that does not decrypt", "r-3", Status::NetworkError, UrlOfAnotherFile,
         "Application error: Cannot decrypt the downloade file (device sync)", Status::NetworkError, false, true},
        {"no file and no url", "r-3", Status::NetworkError, Nothing,
         "Application error: The decryptedFilePath does not exists and url is empty. Cannot continue",
         Status::FileNotFound, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MediaFileUpload row = stored(c.uuid);
        row.status = c.status;
        // Status and media file are stored separately: this writes the status, and the update
        // further down writes the url, key and path.
        ASSERT_TRUE(MediaFileUploadDao::updateStatus(row, *KxDatabase::database()));
        kx::MediaFile& file = row.mediaFile;
        file.url = c.files == UrlOnly ? "srv-r-3" : c.files == UrlNotOnServer ? "srv-missing" : "";
        if (c.files == UrlOfAnotherFile) {
            // These are the plain bytes, not encrypted under any key, so the download succeeds and
            // the decryption after it fails.
            service.withState([&](ServiceState& state) { state.storeFile(QStringLiteral("srv-other"), plain); });
            file.url = "srv-other";
        }
        if (c.files == UrlOnly && std::string(c.uuid) == "r-2")
            file.key = stored("r-3").mediaFile.key; // its file on the server is r-3's
        // The case with the archive server error keeps its encrypted copy. It must be encrypted
        // anew in spite of that, and the old copy must be gone afterwards.
        if (c.files != EncryptedCopy && c.status != Status::KivoStorServerError) {
            if (!file.encryptedFilePath.empty())
                QFile::remove(QString::fromStdString(file.encryptedFilePath));
            // The path is cleared on the row along with the file, as for an upload that came from
            // another device.
            file.encryptedFilePath.clear();
        }
        ASSERT_TRUE(KxBaseDao<kx::MediaFile>::update(file, *KxDatabase::database()));
        const std::string encryptedBefore = file.encryptedFilePath;
        const size_t eventsBefore = events(c.uuid).size();
        const int sentBefore = uploadsSent();
        const int downloadsBefore = service.requestCount(QStringLiteral("get_file"));

        UploadOutcome outcome;
        retry(row, &outcome);
        ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));
        // Success is turned into an empty text, so one comparison covers both outcomes and shows
        // the message when it fails.
        EXPECT_EQ(outcome.error.isSuccess() ? std::string() : outcome.error.toString(),
                  c.refusal ? c.refusal : "");
        EXPECT_EQ(status(c.uuid), c.after);
        EXPECT_EQ(uploadsSent(), sentBefore + (c.refusal ? 0 : 1));
        // A download that fails counts as well: the service was asked, even where it had no such
        // file.
        EXPECT_EQ(service.requestCount(QStringLiteral("get_file")), downloadsBefore + (c.downloads ? 1 : 0));
        if (!c.refusal) {
            const std::string encryptedAfter = stored(c.uuid).mediaFile.encryptedFilePath;
            // A new encryption writes to a new path, so comparing the paths tells whether the copy
            // was reused or made again.
            EXPECT_EQ(encryptedAfter != encryptedBefore, c.newEncryption);
            EXPECT_TRUE(QFile::exists(QString::fromStdString(encryptedAfter)));
            if (!encryptedBefore.empty() && c.newEncryption) {
                EXPECT_FALSE(QFile::exists(QString::fromStdString(encryptedBefore)));
            }
            EXPECT_EQ(lastUploadedPlain(c.uuid), plain);
            const std::vector<EventType> all = events(c.uuid);
            // Cuts off the history from before this retry, since the cases on one uuid keep adding
            // to the same row.
            const std::vector<EventType> added(all.begin() + static_cast<long>(eventsBefore), all.end());
            EXPECT_EQ(added, (std::vector<EventType>{EventType::StartedUploading, EventType::UploadedToCloud}));
        }
        if (c.downloads && c.refusal) {
            EXPECT_EQ(events(c.uuid).back(), EventType::CloudFailed);
        }
        // Whatever the outcome, a plain file that was downloaded for the retry must be gone from
        // the disk and its path from the row.
        EXPECT_TRUE(stored(c.uuid).mediaFile.decryptedFilePath.empty());
        EXPECT_EQ(plainCopies(plain), QStringList());
    }
}

TEST_F(KxUploadTaskTest, ASessionStartTurnsUploadingIntoFailedAndResumesWithinTheRetentionPeriod)
{
    // The service takes the request and sends no reply, which stands for a program that ended with
    // the upload on the wire.
    service.addFault(QStringLiteral("upload_to_kivostor"), Fault::silence());
    // Its reply never comes: the web client abandons it at the end, after this body.
    upload(archive("cut"), &m_abandoned);
    // Waits until the first one is on the wire, so that the next one is certain to queue behind
    // it.
    ASSERT_TRUE(waitFor([&] { return service.requestCount(QStringLiteral("upload_to_kivostor")) == 1; }));
    UploadOutcome waiting;
    upload(archive("old"), &waiting);
    EXPECT_EQ(status("cut"), Status::Uploading);
    EXPECT_EQ(status("old"), Status::Pending);
    // "old" was added 40 days ago.
    kx::MediaFile oldFile = stored("old").mediaFile;
    // The timestamp is in seconds: 40 days are 40 * 86400 = 3456000, well past the 30 days set
    // below. The age is taken from the media file and not from the upload's events.
    oldFile.timestamp = static_cast<int64_t>(std::time(nullptr)) - 40 * 86400;
    ASSERT_TRUE(KxBaseDao<kx::MediaFile>::update(oldFile, *KxDatabase::database()));

    // The program ended while "cut" was on the wire; the next session keeps
    // messages 30 days.
    kx::Session::instance()->setMessageRetentionPeriodDays(30);
    // The status Uploading is left over from before and has no request behind it in the new
    // session. It is turned into a failure, and the upload, being recent enough, is sent again.
    UploadToKivoStorTask::onSessionStarted();
    ASSERT_TRUE(waitFor([&] { return status("cut") == Status::UploadedToCloud; }));
    // StartedUploading appears twice with no failure in between: the interrupted attempt leaves no
    // event of its own.
    EXPECT_EQ(events("cut"), (std::vector<EventType>{EventType::Created, EventType::StartedUploading,
                                                    EventType::StartedUploading, EventType::UploadedToCloud}));
    EXPECT_EQ(status("old"), Status::NetworkError);
    EXPECT_EQ(stored("old").statusMessage, "Not sent within the message retention period of 30 days");
    EXPECT_EQ(events("old").back(), EventType::CloudFailed);
    // A second resumption must not take up what was too old a moment ago, so the status and the
    // number of requests stay as they are.
    UploadToKivoStorTask::resumePendingUploads();
    EXPECT_EQ(status("old"), Status::NetworkError);
    // Both requests belong to "cut", the silent one and its repeat.
    EXPECT_EQ(service.requestCount(QStringLiteral("upload_to_kivostor")), 2);

    // Without a retention period every age is taken up.
    kx::Session::instance()->setMessageRetentionPeriodDays(0);
    // Zero days means no limit, so the same row that was refused before is now sent.
    UploadToKivoStorTask::resumePendingUploads();
    ASSERT_TRUE(waitFor([&] { return status("old") == Status::UploadedToCloud; }));
    // The waiting caller heard only that it was queued.
    EXPECT_EQ(m_abandoned.calls, 0);
    EXPECT_EQ(waiting.calls, 1);
    EXPECT_TRUE(waiting.error.isQueued());
}

// An upload that failed waits behind the ones after it: a session start
// takes the oldest up, and when it fails again the next still goes. A
// refusal of the file server is a status of its own, never taken up by
// itself, and still open to the user's retry.
TEST_F(KxUploadTaskTest, AFailingUploadNeverHoldsBackTheOnesBehindIt)
{
    // The first two failures are taken up at the next session start, while the refusal with status
    // 400 is not. takenUpAgain drives both the check of isResumable and the number of requests
    // expected.
    const struct
    {
        const char* name;
        Fault fault;
        Status failed;
        bool takenUpAgain;
    } cases[] = {
        {"unavailable", Fault::httpStatus(503), Status::NetworkError, true},
        {"server error object", Fault::jsonError(120, QStringLiteral("archive is full")), Status::NetworkError, true},
        {"refused", Fault::httpStatus(400), Status::UploadRefused, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const std::string a = name + "-a";
        const std::string cut = name + "-cut";
        const std::string b = name + "-b";
        // Applies to one request, so it hits this upload and is gone for those after it.
        service.addFault(QStringLiteral("upload_to_kivostor"), c.fault);
        UploadOutcome failing;
        upload(archive(a), &failing);
        ASSERT_TRUE(waitFor([&] { return failing.calls == 1; }));
        EXPECT_FALSE(failing.error.isSuccess());
        EXPECT_EQ(status(a), c.failed);
        // Two separate questions: canRetry is about the user asking for it, isResumable about a
        // session start doing so by itself. A refused upload may be retried but not resumed.
        EXPECT_TRUE(stored(a).canRetry());
        EXPECT_EQ(MediaFileUpload::isResumable(c.failed), c.takenUpAgain);

        // The program ends with one on the wire and one waiting behind it.
        const int sentBefore = uploadsSent();
        service.addFault(QStringLiteral("upload_to_kivostor"), Fault::silence());
        upload(archive(cut), &m_abandoned);
        // The upload must have taken the silent reply before the next one is added, or the fault
        // could go to the wrong request.
        ASSERT_TRUE(waitFor([&] { return uploadsSent() == sentBefore + 1; }));
        UploadOutcome waiting;
        upload(archive(b), &waiting);
        EXPECT_TRUE(waiting.error.isQueued());

        // The failing one fails again when it is taken up.
        if (c.takenUpAgain)
            service.addFault(QStringLiteral("upload_to_kivostor"), c.fault);
        // The oldest goes first, so the fault added above hits the failing upload again and leaves
        // the two behind it alone.
        UploadToKivoStorTask::onSessionStarted();
        ASSERT_TRUE(waitFor([&] { return status(b) == Status::UploadedToCloud; }));
        EXPECT_EQ(status(cut), Status::UploadedToCloud);
        EXPECT_EQ(status(a), c.failed);
        // One request for "cut" before the session start. After it come the failing one, "cut" and
        // the waiting one, 3 in all, or 2 when the refused one is passed over, which gives 4 or 3.
        EXPECT_EQ(uploadsSent(), sentBefore + 1 + (c.takenUpAgain ? 3 : 2));
        EXPECT_EQ(waiting.calls, 1);

        // The user's retry takes it up whatever its failure.
        UploadOutcome retried;
        // No fault is left, so this succeeds. It also leaves nothing resumable behind that the
        // next case's session start would take up and count.
        retry(stored(a), &retried);
        ASSERT_TRUE(waitFor([&] { return retried.calls == 1; }));
        EXPECT_TRUE(retried.error.isSuccess()) << retried.error.toString();
        EXPECT_EQ(status(a), Status::UploadedToCloud);
    }
    // The user is told that the refusal came from the file server, which sets it apart from an
    // ordinary network error.
    EXPECT_EQ(MediaFileUpload::statusToUiText(Status::UploadRefused, MediaFileUpload::ShareType::KivoStor),
              "Uploading Failed (Refused by Kivo Cloud)");
}

// A resumption that takes up an upload whose files are gone from the device
// (no encrypted copy, no file of the user's, nothing on the file server to
// download) marks it so and goes on with the uploads behind it, one of whose
// callers was told it was queued.
TEST_F(KxUploadTaskTest, AResumedUploadWhoseFileVanishedLetsTheOnesBehindItGo)
{
    service.addFault(QStringLiteral("upload_to_kivostor"), Fault::silence());
    // Its reply never comes: the program ends with it on the wire.
    upload(archive("on-the-wire"), &m_abandoned);
    ASSERT_TRUE(waitFor([&] { return service.requestCount(QStringLiteral("upload_to_kivostor")) == 1; }));
    UploadOutcome vanished;
    UploadOutcome behind;
    // Both queue behind the silent upload in this order, so the one whose files go is taken up
    // before the other.
    upload(archive("vanished"), &vanished);
    upload(archive("behind"), &behind);
    EXPECT_TRUE(vanished.error.isQueued());
    EXPECT_TRUE(behind.error.isQueued());
    const kx::MediaFile files = stored("vanished").mediaFile;
    // It was never sent and has no url, so a download cannot bring the file back.
    ASSERT_TRUE(files.url.empty());
    // Removes the files but leaves the paths on the row, so the resumption has to find out for
    // itself that nothing is there.
    for (const std::string& path : {files.encryptedFilePath, files.filePath, files.decryptedFilePath})
        if (!path.empty())
            QFile::remove(QString::fromStdString(path));
    // The uploads were made from the same report.pdf, which may just have been removed. The one
    // behind can still go because it has an encrypted copy of its own.
    ASSERT_TRUE(kx::Filesystem::exists(stored("behind").mediaFile.encryptedFilePath));

    UploadToKivoStorTask::onSessionStarted();
    ASSERT_TRUE(waitFor([&] { return status("on-the-wire") == Status::UploadedToCloud; }));
    // An EXPECT, so that the checks below still run and show the state of the vanished upload when
    // the queue stalls.
    EXPECT_TRUE(waitFor([&] { return status("behind") == Status::UploadedToCloud; }))
        << "the upload behind the vanished one waits with status " << static_cast<int>(status("behind"));
    EXPECT_EQ(status("vanished"), Status::FileNotFound);
    EXPECT_EQ(stored("vanished").statusMessage, "File not found on device");
    EXPECT_EQ(lastUploadedPlain("behind"), plain);
    // Two requests for the interrupted upload and one for the one behind it; the vanished one sent
    // nothing.
    EXPECT_EQ(service.requestCount(QStringLiteral("upload_to_kivostor")), 3);
    // Told once that it was queued. That its file was gone is found on the row, not through the
    // callback.
    EXPECT_EQ(vanished.calls, 1);
    EXPECT_EQ(behind.calls, 1);
    EXPECT_TRUE(UploadToKivoStorTask::activeUploads().empty());
}

// A stored upload is taken up again only with an encrypted copy that is the
// one the encryption made (its size and MD5 on the row); a changed copy is
// dropped and the file encrypted again from a plain copy, downloaded again,
// or the upload ends as the file gone, with the reason. A folder where a
// file should be is no file: never a network error retried at every start.
TEST_F(KxUploadTaskTest, AnEncryptedCopyThatChangedOrIsNoFileIsNeverSent)
{
    // What happens to the encrypted copy after a first, successful upload, and below it what else
    // the retry can fall back on.
    enum Copy { Untouched, CutShort, OneByteChanged, Folder, Gone };
    enum Source { NoSource, PlainCopy, PlainCopyIsAFolder, OnTheServer };
    // A damaged copy with a plain copy or a server copy to fall back on still ends uploaded. With
    // neither, the upload ends as FileNotFound, and the message tells a wrong size, wrong bytes
    // and no file apart.
    const struct
    {
        const char* name;
        Copy copy;
        Source source;
        Status after;
        const char* message; // of a FileNotFound, in part
    } cases[] = {
        {"untouched", Untouched, NoSource, Status::UploadedToCloud, nullptr},
        {"cut short, nothing else", CutShort, NoSource, Status::FileNotFound,
         "holds 24 bytes, the encryption made"},
        {"a byte changed, nothing else", OneByteChanged, NoSource, Status::FileNotFound,
         "not the ones the encryption made"},
        {"cut short, a plain copy", CutShort, PlainCopy, Status::UploadedToCloud, nullptr},
        {"a byte changed, on the server", OneByteChanged, OnTheServer, Status::UploadedToCloud, nullptr},
        {"a folder, nothing else", Folder, NoSource, Status::FileNotFound, "File not found on device"},
        {"a folder, a plain copy", Folder, PlainCopy, Status::UploadedToCloud, nullptr},
        {"gone, the plain copy a folder", Gone, PlainCopyIsAFolder, Status::FileNotFound,
         "File not found on device"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string uuid = "changed-" + std::to_string(++n);
        UploadOutcome first;
        upload(archive(uuid), &first);
        // The first upload has to succeed, so that there is a complete encrypted copy, with size
        // and key on the row, to damage.
        ASSERT_TRUE(waitFor([&] { return first.calls == 1; }));
        ASSERT_EQ(status(uuid), Status::UploadedToCloud);
        MediaFileUpload row = stored(uuid);
        kx::MediaFile& file = row.mediaFile;
        const QString copy = QString::fromStdString(file.encryptedFilePath);
        QFile bytes(copy);
        ASSERT_TRUE(bytes.open(QIODevice::ReadOnly));
        const QByteArray made = bytes.readAll();
        bytes.close();
        // AES works in blocks of 16 bytes, so the 45 plain bytes are filled up to 48. The cut to
        // 24 bytes below relies on this size.
        ASSERT_EQ(made.size(), 48) << "the copy of the 45 plain bytes";
        ASSERT_EQ(file.size, 48u);
        if (c.source == OnTheServer) {
            service.withState(
                [&](ServiceState& state) { state.storeFile(QString::fromStdString(uuid), made); });
            // The service stores the undamaged bytes under the uuid, and the row's url points to
            // them.
            file.url = uuid;
        }
        switch (c.copy) {
        case Untouched:
            break;
        case CutShort:
            // Half of the 48 bytes: the size alone gives this one away.
            ASSERT_TRUE(writeFile(copy, made.left(24)));
            break;
        case OneByteChanged: {
            QByteArray changed = made;
            // Flips one bit and leaves the size at 48, so a check of the size would miss it and
            // the comparison of the content has to find it.
            changed[10] = static_cast<char>(changed[10] ^ 0x01);
            ASSERT_TRUE(writeFile(copy, changed));
            break;
        }
        case Folder:
            // The file has to go first, since a folder cannot be made under a name that is taken.
            // The path then exists but cannot be read as a file.
            ASSERT_TRUE(QFile::remove(copy));
            ASSERT_TRUE(QDir().mkpath(copy));
            break;
        case Gone:
            ASSERT_TRUE(QFile::remove(copy));
            break;
        }
        const QString plainCopy = home.filePath(QStringLiteral("plain-%1.pdf").arg(n));
        if (c.source == PlainCopy)
            ASSERT_TRUE(writeFile(plainCopy, plain));
        if (c.source == PlainCopyIsAFolder)
            ASSERT_TRUE(QDir().mkpath(plainCopy));
        // The row names the folder just as it would name a file, so the retry must look at what is
        // really there.
        if (c.source == PlainCopy || c.source == PlainCopyIsAFolder)
            file.decryptedFilePath = plainCopy.toStdString();
        ASSERT_TRUE(KxBaseDao<kx::MediaFile>::update(file, *KxDatabase::database()));
        // The first upload succeeded, so the row is set to a status from which it may be sent
        // again.
        row.status = Status::NetworkError;
        ASSERT_TRUE(MediaFileUploadDao::updateStatus(row, *KxDatabase::database()));
        const int sentBefore = uploadsSent();

        UploadOutcome again;
        // Reads the row again, so the retry sees the status and the paths as written just now.
        retry(stored(uuid), &again);
        ASSERT_TRUE(waitFor([&] { return again.calls == 1; }));
        EXPECT_EQ(status(uuid), c.after);
        if (c.after == Status::UploadedToCloud) {
            EXPECT_TRUE(again.error.isSuccess()) << again.error.toString();
            EXPECT_EQ(uploadsSent(), sentBefore + 1);
            // What the service holds opens with the row's key to the user's bytes.
            EXPECT_EQ(lastUploadedPlain(uuid), plain);
            // The copy sent is the one the row describes: the same one, or
            // one made anew (under a new key) in place of a changed one.
            const kx::MediaFile after = stored(uuid).mediaFile;
            EXPECT_EQ(after.encryptedCopyProblem(), std::string());
            QFile sent(QString::fromStdString(after.encryptedFilePath));
            EXPECT_TRUE(sent.open(QIODevice::ReadOnly));
            // The bytes equal the first copy just in the untouched case; in the others a new key
            // gives other bytes for the same file.
            EXPECT_EQ(sent.readAll() == made, c.copy == Untouched);
        } else {
            EXPECT_FALSE(again.error.isSuccess());
            EXPECT_EQ(uploadsSent(), sentBefore) << "nothing goes out";
            EXPECT_NE(stored(uuid).statusMessage.find(c.message), std::string::npos)
                << stored(uuid).statusMessage;
            // Nothing is left to send, so a session start must not take this upload up again and
            // again.
            EXPECT_FALSE(MediaFileUpload::isResumable(status(uuid)));
            // A changed copy does not stay.
            if (c.copy == CutShort || c.copy == OneByteChanged) {
                // The damaged file is removed, so that no later attempt can pick it up.
                EXPECT_FALSE(QFile::exists(copy));
            }
        }
        // A folder in its place is not ours to remove.
        if (c.copy == Folder) {
            // Holds in both folder cases, also where a plain copy was encrypted again: the new
            // encrypted copy has then been written to another path.
            EXPECT_TRUE(QFileInfo(copy).isDir());
        }
    }
    EXPECT_TRUE(UploadToKivoStorTask::activeUploads().empty());
}

// The archive server's verdict can be stored before the file server's reply
// arrives; the reply then does not take the upload back to "on the file
// server".
TEST_F(KxUploadTaskTest, TheArchivesVerdictStaysWhenTheFileServersReplyComesLater)
{
    service.addFault(QStringLiteral("upload_to_kivostor"), Fault::hold());
    UploadOutcome outcome;
    upload(archive("early"), &outcome);
    ASSERT_TRUE(waitFor([&] { return service.requestCount(QStringLiteral("upload_to_kivostor")) == 1; }));
    // Writes the archive's verdict straight into the database while the file server's reply is
    // still held back, which gives the unusual order of events.
    ASSERT_TRUE(MediaFileUploadDao::updateStatus(stored("early").id, Status::UploadedToKivoStor, "Stored",
                                                 *KxDatabase::database()));
    service.releaseHeld(QStringLiteral("upload_to_kivostor"));
    ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));
    // The caller still hears a success, though the reply no longer changes the row.
    EXPECT_TRUE(outcome.error.isSuccess()) << outcome.error.toString();
    EXPECT_EQ(status("early"), Status::UploadedToKivoStor);
    // The text that came with the verdict must stay too, not just the status.
    EXPECT_EQ(stored("early").statusMessage, "Stored");
}

TEST_F(KxUploadTaskTest, AConversationGoesAsItsRtfAndNoPlainCopyStays)
{
    const kx::Conversation conversation =
        kx::ConversationDao::insert("k1", "Bed {4}", kx::Conversation::NoBroadcast, "conv-1", *KxDatabase::database());
    ASSERT_GT(conversation.id, 0);
    // The text holds what RTF gives a meaning to, backslashes and braces, and a letter outside
    // ASCII. It begins with the marker, so plainCopies can find the document in clear.
    sql(QStringLiteral("INSERT INTO message (conversation_id, uuid, from_user_id, to_user_id, message, timestamp, "
                       "type, has_attachment, deleted, recall_status) VALUES (%1, 'm-1', 'u100', 'k1', "
                       "'PLAIN-PATIENT-BYTES C:\\\\x {y} caf\u00e9', 1583589900, 0, 1, 0, 0)")
            .arg(conversation.id));
    // Belongs to the message above by its uuid. The thumbnail is stored as base64 and has to
    // appear as hex digits in the document's picture group.
    sql(QStringLiteral("INSERT INTO message_attachment (uuid, url, mime, file_name, thumbnail) VALUES "
                       "('m-1', 'u', 'image/jpeg', 'x.jpg', '/9j/4AAQSkZJRgABAQ==')"));
    const List list{"conv-1", {}};
    const std::string document = kx::ExportConversation::toRtf(list);
    ASSERT_NE(document.find("caf\\u233?"), std::string::npos);
    ASSERT_NE(document.find("{\\pict\\jpegblip\nffd8ffe000104a464946000101\n}"), std::string::npos);

    UploadOutcome outcome;
    (new UploadToKivoStorTask())
        ->uploadConversation(emr("conv-up"), list, std::string(), outcome.callback(),
                             UploadToKivoStorTask::IsCancelled());
    ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));
    EXPECT_TRUE(outcome.error.isSuccess()) << outcome.error.toString();
    // The document has bare line feeds and goes out with CR LF, so the expected text is converted
    // before the comparison.
    EXPECT_EQ(lastUploadedPlain("conv-up").toStdString(), kx::ExportConversation::withCrLf(document));
    const HttpRequest request = service.requests(QStringLiteral("upload_to_emr")).value(0);
    for (const FormPart& part : request.parts) {
        if (part.name == "uploaded_file") {
            // The name is built from the patient's name and HL7 id, as the file name test at the
            // end covers in detail.
            EXPECT_EQ(part.fileName, QByteArray("Doe, Jane 45F (12345) conversation.rtf"));
        }
    }
    EXPECT_EQ(plainCopies("PLAIN-PATIENT-BYTES"), QStringList());
    // The file name carries the patient's name, so it must not have been written to the log on the
    // way.
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("Jane")));

    // Queued behind another upload, and without the archive's key: the plain
    // document goes all the same, and the failure is the caller's to show.
    service.addFault(QStringLiteral("upload_to_kivostor"), Fault::hold());
    // This one goes to the archive and the next to the EMR. That the next still waits shows that
    // both operations share one queue.
    UploadOutcome first;
    upload(archive("blocker"), &first);
    UploadOutcome queued;
    (new UploadToKivoStorTask())
        ->uploadConversation(emr("conv-queued"), list, std::string(), queued.callback(),
                             UploadToKivoStorTask::IsCancelled());
    EXPECT_EQ(status("conv-queued"), Status::Pending);
    Params keyless = emr("conv-keyless");
    // Without the archive's key, encryption is not possible and the upload fails at once, even
    // while another one is still on the wire.
    keyless.kivoStorKivoId = "k-unknown";
    UploadOutcome failed;
    (new UploadToKivoStorTask())
        ->uploadConversation(keyless, list, std::string(), failed.callback(), UploadToKivoStorTask::IsCancelled());
    ASSERT_TRUE(waitFor([&] { return failed.calls == 1; }));
    EXPECT_EQ(status("conv-keyless"), Status::NetworkError);
    // Unlike a file upload without a key, which keeps its plain copy for a retry, a conversation
    // leaves none behind, neither when queued nor when it failed.
    EXPECT_EQ(plainCopies("PLAIN-PATIENT-BYTES"), QStringList());
    ASSERT_TRUE(waitFor([&] { return service.requestCount(QStringLiteral("upload_to_kivostor")) == 1; }));
    service.releaseHeld(QStringLiteral("upload_to_kivostor"));
    ASSERT_TRUE(waitFor([&] { return status("conv-queued") == Status::UploadedToCloud; }));
    EXPECT_EQ(queued.calls, 1);
    EXPECT_TRUE(queued.error.isQueued());

    // Nothing to export: no rows, no file.
    UploadOutcome empty;
    (new UploadToKivoStorTask())
        ->uploadConversation(emr("conv-none"), List{"conv-9", {}}, std::string(), empty.callback(),
                             UploadToKivoStorTask::IsCancelled());
    // Checked without running the event loop: the refusal comes before uploadConversation returns.
    EXPECT_EQ(empty.calls, 1);
    EXPECT_EQ(empty.error.toString(), "Application error: Cannot create RTF file of the conversation");
    // The export is tried before a row is made, so a conversation without messages leaves nothing
    // in the database to retry.
    EXPECT_TRUE(stored("conv-none").isEmpty());
}

TEST_F(KxUploadTaskTest, AConversationsFileNameNamesThePatient)
{
    // The HL7 id goes into the brackets if there is one, otherwise the uuid. The second row drops
    // the uuid's prefix and keeps 678; the third shows that the prefix is matched by case, and p-1
    // stays whole. Parts that are empty leave no stray space or empty brackets.
    const struct
    {
        const char* name;
        const char* hl7id;
        const char* uuid;
        const char* fileName;
    } cases[] = {
        {"Jane Doe", "12345", "greenway-678", "Jane Doe (12345) conversation.rtf"},
        {"Jane Doe", "", "greenway-678", "Jane Doe (678) conversation.rtf"},
        {"Jane Doe", "", "Greenway-678", "Jane Doe (Greenway-678) conversation.rtf"},
        {"", "", "p-1", "(p-1) conversation.rtf"},
        {"", "", "", "conversation.rtf"},
    };
    for (const auto& c : cases) {
        Params params;
        params.patientName = c.name;
        params.patientHl7Id = c.hl7id;
        params.patientUuid = c.uuid;
        EXPECT_EQ(UploadToKivoStorTask::conversationFileName(params), c.fileName);
    }
}

} // namespace
} // namespace kivo::test
