// Media files on disk through the real desktop web client against the test
// service: the file download, the media file manager's copies and rows, and
// the encryption of a file for an archive server.
#include "SignedInWebTest.h"

#include "LoopbackPeers.h"
#include "OpenSslCli.h"
#include "TestKeys.h"
#include "duvoz/duvoz/controller/KxEncryptMediaFileTask.h"
#include "duvoz/duvoz/controller/KxMediaFileManager.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/crypto/KxEvpKey.h"
#include "duvoz/duvoz/dao/KxMediaFileDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadEventDao.h"
#include "duvoz/duvoz/dao/KxSipContactDao.h"
#include "duvoz/duvoz/model/KxMediaFileUploadNotifier.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/util/MD5.h"
#include "duvoz/duvoz/web/KxGetFileWebService.h"
#include "util/platform/PrivateTempDir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kivo::test {
namespace {

using kx::MediaFile;
using kx::MediaFileManager;
using kx::MediaFileUpload;
using kx::MediaFileUploadSubscriber;
using kx::web::GetFileWebService;
using KxError = kx::web::KivoWebError;
using Event = MediaFileUploadSubscriber::Event;

// Gives the same bytes on each run: byte i is (i * 7919 + 13) % 251, so the sequence starts 13,
// 151, 38 and repeats after 251 bytes. The product is an int, which holds for indexes up to about
// 271,000; the largest size used here is 70,000.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7919 + 13) % 251);
    return bytes;
}

// Builds the JSON error answer of the service around `code`, which is pasted in as it stands, so
// the caller chooses between a number (104) and a text ("\"104\""). With a `size` the document is
// padded to that many bytes.
QByteArray errorDocument(const QByteArray& code, int size = 0)
{
    QByteArray doc = R"({"Message":{"Error":{"error_code":)" + code + R"(,"error_msg":"gone"}}})";
    // The padding member goes in right after the opening brace and costs 13 characters besides its
    // p's. With code 104 the document has 59 bytes, so a size of 600 adds 528 p's and comes out at
    // exactly 600. The sum is exact only when at least 13 bytes are to be filled.
    if (size > doc.size())
        doc.insert(1, QByteArray(R"("padding":")") + QByteArray(size - doc.size() - 13, 'p') + "\",");
    return doc;
}

// AES-256-CBC by the openssl command line, under one of our key texts.
CliResult aesByCli(const std::string& keyText, const QByteArray& input, bool decrypt)
{
    // A key text is two base64 parts joined by '|', the key and then the IV. The command line
    // wants both in hex, and with -K it derives nothing from a password, so its input and output
    // are bare ciphertext with no salt header.
    const QStringList parts = QString::fromStdString(keyText).split(QLatin1Char('|'));
    QStringList arguments{QStringLiteral("enc"),
                          QStringLiteral("-aes-256-cbc"),
                          QStringLiteral("-K"),
                          QString::fromLatin1(QByteArray::fromBase64(parts.value(0).toLatin1()).toHex()),
                          QStringLiteral("-iv"),
                          QString::fromLatin1(QByteArray::fromBase64(parts.value(1).toLatin1()).toHex())};
    if (decrypt)
        arguments << QStringLiteral("-d");
    return openssl(arguments, input);
}

// The archive server's key pair, made once by the openssl command line.
struct ArchiveKeys
{
    std::string privatePem;
    std::string publicPem;
};

// The pair is generated on the first call and then shared by the tests of the process, since
// making a 2048-bit RSA key is slow. The private half lets a test open what was wrapped for the
// archive.
const ArchiveKeys& archiveKeys()
{
    static const ArchiveKeys keys = [] {
        ArchiveKeys made;
        const CliResult pair =
            openssl({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("RSA"),
                     QStringLiteral("-pkeyopt"), QStringLiteral("rsa_keygen_bits:2048")});
        made.privatePem = pair.out.toStdString();
        // The public half is derived from the private PEM fed through standard input, so the two
        // belong together.
        made.publicPem =
            openssl({QStringLiteral("pkey"), QStringLiteral("-pubout")}, pair.out).out.toStdString();
        return made;
    }();
    return keys;
}

// The archive server's account at the service.
TestUser archiveUser()
{
    TestUser user;
    user.kivoId = QStringLiteral("k1");
    user.email = QStringLiteral("archive@example.test");
    return user;
}

// Keeps the notifier's events in the order they are heard. Tests clear the list before the step
// they look at, so that events of earlier steps don't count.
class Recorder : public MediaFileUploadSubscriber
{
public:
    void onMediaFileUploadEvent(Event event, int uploadId) override { heard.emplace_back(event, uploadId); }
    std::vector<std::pair<Event, int>> heard;
};

// Signs a user in and points the process-wide parts (session profile, crypto instance, media
// folder, notifier) at objects and folders of this one test. Because these are global, what SetUp
// installs TearDown takes out again.
class KxMediaFilesTest : public SignedInWebTest
{
protected:
    void SetUp() override
    {
        SignedInWebTest::SetUp();
        kx::Session::instance()->setProfile({"u100", "alice@example.test", "Alice", alicePassword});
        // The public key is computed from the private one, so the pair given to setKeys() matches.
        // Tests later unwrap the user's copy of a file key with the same Rsa2048Pem.
        const std::string publicPem = kx::EvpKey::readPrivateKey(Rsa2048Pem, std::string()).publicKeyPem();
        ASSERT_TRUE(crypto.setKeys(publicPem, Rsa2048Pem, std::string()));
        // The global instance is a bare pointer to a member of the fixture, so it must be cleared
        // before the fixture goes.
        kx::Crypto::setInstance(&crypto);
        mediaDir = home.filePath(QStringLiteral("media_files"));
        QDir().mkpath(mediaDir);
        MediaFileManager::setMediaFilesDirPath(mediaDir.toStdString());
        // Copies in clear live in the process's own temporary folder, which
        // the next start sweeps whatever ended this run.
        decryptedDir = platform::processTempDirPath() + QStringLiteral("/media_files");
        // The folder is the process's, so each test starts it empty.
        QDir(decryptedDir).removeRecursively();
        kx::MediaFileUploadNotifier::instance()->subscribe(&recorder);
    }

    // Undoes SetUp while the fixture still exists: the notifier and the crypto holder have
    // pointers to its members, which would dangle in the next test. The base class is torn down
    // last, as it was set up first.
    void TearDown() override
    {
        kx::MediaFileUploadNotifier::instance()->unsubscribe(&recorder);
        MediaFileManager::setMediaFilesDirPath(std::string());
        kx::Crypto::setInstance(nullptr);
        kx::Session::instance()->reset();
        SignedInWebTest::TearDown();
    }

    // Creates the parent folder first, so callers may name a path in a folder that isn't there
    // yet. Returns the path in the string type that the code under test takes.
    static std::string write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(writeFile(path, bytes));
        return path.toStdString();
    }

    // A media file encrypted under a fresh key, stored with an upload.
    MediaFileUpload storedUpload(const QByteArray& plain, const std::string& url = std::string())
    {
        // The counter makes uuid and paths distinct within a test: the first call uses upload-1,
        // enc-1 and plain-1.pdf. The file name is scan.pdf each time, so decrypted copies differ
        // by the url alone.
        MediaFileUpload upload;
        upload.uploadUuid = "upload-" + std::to_string(++uploads);
        upload.shareType = MediaFileUpload::ShareType::KivoStor;
        MediaFile& file = upload.mediaFile;
        file.fileName = "scan.pdf";
        file.url = url;
        file.encryptedFilePath = (mediaDir + QStringLiteral("/enc-%1").arg(uploads)).toStdString();
        const std::string source = write(home.filePath(QStringLiteral("plain-%1.pdf").arg(uploads)), plain);
        // Writes the ciphertext and puts the new key text into file.key, so this has to come
        // before the row is inserted.
        kx::Crypto::aesEncryptFile(source, file.encryptedFilePath, &file.key, nullptr);
        // The media file goes in first, so that it has its id when the upload that holds it is
        // stored.
        EXPECT_GT(kx::MediaFileDao::insert(&file, *KxDatabase::database()), 0);
        EXPECT_GT(kx::MediaFileUploadDao::insert(&upload, *KxDatabase::database()), 0);
        return upload;
    }

    void addEvent(int uploadId)
    {
        kx::MediaFileUploadEvent event;
        event.uploadId = uploadId;
        event.type = kx::MediaFileUploadEvent::Type::Created;
        EXPECT_GT(kx::MediaFileUploadEventDao::insert(&event, *KxDatabase::database()), 0);
    }

    // Reads the row afresh, so a test sees what was saved and not what its own object in memory
    // holds. For a row that is gone, the result has id 0.
    static MediaFile stored(int id) { return kx::MediaFileDao::selectOneWithId(id); }

    // Names only, sorted; a folder that doesn't exist gives an empty list, so "no files" can be
    // checked without creating the folder.
    QStringList filesIn(const QString& folder) const
    {
        return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }

    // What one get_file ended with.
    struct Fetched
    {
        int calls = 0;
        KxError error;
        std::string path;
    };
    // Turns the asynchronous download into a blocking call: the callback fills the local result
    // while waitFor() keeps the event loop going. The web service object is a temporary and is
    // gone before the answer comes, so the request can't depend on it.
    Fetched fetch(const std::string& name, const std::string& path)
    {
        Fetched fetched;
        GetFileWebService().call(
            name, path,
            [&](const KxError& error, const std::string& filePath) {
                ++fetched.calls;
                fetched.error = error;
                fetched.path = filePath;
            },
            kx::web::WebClient::IsCancelled());
        EXPECT_TRUE(waitFor([&] { return fetched.calls > 0; })) << name;
        return fetched;
    }

    kx::Crypto crypto;
    // Encrypted copies live here, inside the test's home folder; `decryptedDir` holds the copies
    // in clear.
    QString mediaDir;
    QString decryptedDir;
    Recorder recorder;
    int uploads = 0;
};

// --- the download ---

TEST_F(KxMediaFilesTest, TheFileServersBodiesAndErrorsBecomeAFileOrTheServersError)
{
    const QByteArray file = randomBytes(300);
    service.withState([&](ServiceState& state) {
        state.storeFile(QStringLiteral("f-1.bin"), file);
        state.storeFile(QStringLiteral("empty.bin"), QByteArray());
    });
    const QByteArray octets = "application/octet-stream";
    // Each row pairs an answer with the expected outcome. An octet-stream body counts as an error
    // only when it is a short error document: the 59-byte one gives error 104, while the same
    // document padded to 600 bytes is a file. With a JSON content type the long one is an error as
    // well.
    const struct
    {
        const char* name;
        const char* file;
        // Replaces the service's own answer for one get_file request; without it the service
        // answers from the files stored above.
        std::optional<Fault> fault;
        int status;
        int jsonError; // 0: a success
        const char* message;
        // Null and empty differ here: QByteArray("") is empty but not null and expects a file of
        // zero bytes, while QByteArray() expects that no file exists. The short error documents do
        // stay on disk, although the call reports an error.
        QByteArray kept; // what the file holds afterwards; null: no file
    } cases[] = {
        {"a file", "f-1.bin", std::nullopt, 200, 0, "", file},
        {"an empty file", "empty.bin", std::nullopt, 200, 0, "", QByteArray("")},
        {"JSON that holds no error", "f-1.bin", Fault::raw(200, octets, R"({"Message":{"Data":{}}})"), 200, 0,
         "", QByteArray(R"({"Message":{"Data":{}}})")},
        {"a file that only looks like an error document", "f-1.bin",
         Fault::raw(200, octets, errorDocument("104", 600)), 200, 0, "", errorDocument("104", 600)},
        {"a short error document, code as text", "f-1.bin", Fault::raw(200, octets, errorDocument("\"104\"")),
         200, 104, "gone", errorDocument("\"104\"")},
        {"a short error document, code as number", "f-1.bin", Fault::raw(200, octets, errorDocument("104")),
         200, 104, "gone", errorDocument("104")},
        {"a code that is no number", "f-1.bin", Fault::raw(200, octets, errorDocument("\"soon\"")), 200,
         KxError::UnnumberedServerError, "gone", errorDocument("\"soon\"")},
        {"a long error document as JSON", "f-1.bin",
         Fault::raw(200, "application/json", errorDocument("104", 600)), 200, 104, "gone", QByteArray()},
        {"a long error document with an error status", "f-1.bin",
         Fault::raw(500, octets, errorDocument("104", 600)), 500, 0, "Webserver error. Status code: 500",
         QByteArray()},
        {"no such file", "gone.bin", std::nullopt, 200, 106, "No such file: gone.bin", QByteArray()},
        {"HTTP 404", "f-1.bin", Fault::httpStatus(404), 404, 0, "Webserver error. Status code: 404",
         QByteArray()},
    };
    // Numbers the targets download-1, download-2 and so on, so a file kept by one case can't pass
    // for the result of the next.
    int n = 0;
    for (const auto& c : cases) {
        if (c.fault)
            service.addFault(QStringLiteral("get_file"), *c.fault);
        const std::string path = home.filePath(QStringLiteral("download-%1").arg(++n)).toStdString();
        const Fetched fetched = fetch(c.file, path);
        EXPECT_EQ(fetched.calls, 1) << c.name;
        EXPECT_EQ(fetched.path, path) << c.name;
        EXPECT_EQ(fetched.error.status(), c.status) << c.name;
        EXPECT_EQ(fetched.error.jsonError(), c.jsonError) << c.name;
        EXPECT_EQ(fetched.error.message(), c.message) << c.name;
        // Success needs both halves: a server error comes with HTTP status 200 and a nonzero
        // jsonError, an HTTP error with jsonError 0 and another status.
        const bool success = c.status == 200 && c.jsonError == 0;
        EXPECT_EQ(fetched.error.isSuccess(), success) << c.name;
        EXPECT_EQ(QFileInfo::exists(QString::fromStdString(path)), !c.kept.isNull()) << c.name;
        if (!c.kept.isNull()) {
            EXPECT_EQ(readFile(QString::fromStdString(path)), c.kept) << c.name;
        }
    }
}

// Two ends of a download that aren't an answer from the server: a connection that fails reports a
// negative status, and a cancelled request reports nothing at all.
TEST_F(KxMediaFilesTest, ARefusedConnectionIsPassedOnAndACancelledDownloadIsNotHeard)
{
    const RefusingPort refusing;
    client->setFileServerUrl(QStringLiteral("https://127.0.0.1:%1").arg(refusing.port()));
    const Fetched refused = fetch("f-1.bin", home.filePath(QStringLiteral("refused")).toStdString());
    EXPECT_LT(refused.error.status(), 0);
    EXPECT_FALSE(refused.error.isSuccess());

    // Back to the working service, since the cancelled download has to reach it for the second
    // half to mean anything.
    client->setFileServerUrl(service.url());
    service.withState([](ServiceState& state) { state.storeFile(QStringLiteral("f-1.bin"), "bytes"); });
    int calls = 0;
    // The cancel check says yes from the start. The request is still sent, but its answer must not
    // reach the callback.
    GetFileWebService().call(
        "f-1.bin", home.filePath(QStringLiteral("cancelled")).toStdString(),
        [&](const KxError&, const std::string&) { ++calls; }, [] { return true; });
    // Waiting first for the request and then for idle makes sure the answer had its chance; a
    // count of 0 right after call() would prove nothing.
    ASSERT_TRUE(waitFor([&] { return service.requestCount(QStringLiteral("get_file")) == 1; }));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(calls, 0);
}

// --- the media file manager ---

TEST_F(KxMediaFilesTest, LocalNamesStayInTheirFolderAndFollowTheServersNames)
{
    const QRegularExpression letters(QStringLiteral("^[a-z]{10}$"));
    // The name is the part before the first dot, a dash, the url and the last extension: a.b.pdf
    // with u1 gives a-u1.pdf. Each ".." and each "/" becomes one underscore, so ../../x turns into
    // ____x and can't climb out of the folder. An empty url is replaced by random letters.
    const struct
    {
        const char* fileName;
        const char* url;
        const char* name; // of the decrypted copy; "*" stands for ten random letters
    } cases[] = {
        {"a.b.pdf", "u1", "a-u1.pdf"},       {"README", "u1", "README-u1"},
        {"scan.pdf", "", "scan-*.pdf"},      {"../../x", "u1", "____x-u1"},
        {"a.pdf", "../../y", "a-____y.pdf"}, {"/etc/passwd", "u/2", "_etc_passwd-u_2"},
    };
    for (const auto& c : cases) {
        MediaFile file;
        file.fileName = c.fileName;
        file.url = c.url;
        const QFileInfo path(QString::fromStdString(MediaFileManager::computeDecryptedPath(&file)));
        EXPECT_EQ(path.absolutePath(), decryptedDir) << c.fileName;
        const QString expected = QString::fromLatin1(c.name);
        // For scan-*.pdf the star is at 5: the name must start with "scan-", have ten letters from
        // position 5 on, and end with ".pdf".
        const int star = expected.indexOf(QLatin1Char('*'));
        if (star < 0) {
            EXPECT_EQ(path.fileName(), expected) << c.fileName;
        } else {
            EXPECT_TRUE(path.fileName().startsWith(expected.left(star))) << c.fileName;
            EXPECT_TRUE(letters.match(path.fileName().mid(star, 10)).hasMatch())
                << path.fileName().toStdString();
            EXPECT_TRUE(path.fileName().endsWith(expected.mid(star + 1))) << c.fileName;
        }
    }
    // SetUp removed this folder, so computing a path must also have created it.
    EXPECT_TRUE(QFileInfo(decryptedDir).isDir());

    // A free name is used as it is. The call only picks the path and creates no file, which is why
    // the next step writes one to make the name taken.
    EXPECT_EQ(MediaFileManager::randomEncryptedPath("f-1"),
              (mediaDir + QStringLiteral("/f-1")).toStdString());
    write(mediaDir + QStringLiteral("/f-1"), "taken");
    // A taken or empty name is replaced by ten random letters. For the names with ".." only the
    // folder and the newness of the path are checked; a path ending in an unchanged ".." would
    // name an existing folder and fail the second check.
    for (const std::string name : {"f-1", "", "../../x/..", ".."}) {
        const QFileInfo path(QString::fromStdString(MediaFileManager::randomEncryptedPath(name)));
        EXPECT_EQ(path.absolutePath(), mediaDir) << name;
        EXPECT_FALSE(path.exists()) << name;
        if (name == "f-1" || name.empty()) {
            EXPECT_TRUE(letters.match(path.fileName()).hasMatch())
                << name << ": " << path.fileName().toStdString();
        }
    }
    EXPECT_NE(MediaFileManager::randomEncryptedPath(""), MediaFileManager::randomEncryptedPath(""));
}

// A successful decryption shows in four places: the object passed in, the file on disk, the row
// and a Changed event. A failed one must leave the path empty in both object and row, and no file
// in the folder.
TEST_F(KxMediaFilesTest, DecryptingForViewingStoresTheCopyOrLeavesNoFile)
{
    const QByteArray plain = randomBytes(5000);
    MediaFileUpload upload = storedUpload(plain, "u1");
    // Starts from the row, as a viewer would, and not from the object that was just encrypted.
    MediaFile file = stored(upload.mediaFile.id);
    ASSERT_TRUE(MediaFileManager::decrypt(&file));
    const QString copy = decryptedDir + QStringLiteral("/scan-u1.pdf");
    EXPECT_EQ(file.decryptedFilePath, copy.toStdString());
    EXPECT_EQ(readFile(copy), plain);
    // The copy is in clear, so neither the group nor others may read it.
    EXPECT_EQ(QFileInfo(copy).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    EXPECT_EQ(stored(file.id).decryptedFilePath, copy.toStdString());
    // The event can arrive after decrypt() has returned, so the event loop must run before the
    // list is compared.
    ASSERT_TRUE(waitFor([&] { return !recorder.heard.empty(); }));
    EXPECT_EQ(recorder.heard,
              (std::vector<std::pair<Event, int>>{{MediaFileUploadSubscriber::Changed, upload.id}}));

    // Nothing comes out: an empty plaintext, or another key.
    std::string emptyKey;
    // This file is encrypted only to obtain a key text, as aesEncryptFile() hands out the key it
    // made; its ciphertext isn't used.
    const std::string empty = write(home.filePath(QStringLiteral("one-byte")), "x");
    kx::Crypto::aesEncryptFile(empty, home.filePath(QStringLiteral("unused")).toStdString(), &emptyKey,
                               nullptr);
    // Encrypting zero bytes still yields one 16-byte block of padding, so this is a valid
    // ciphertext with the right key that decrypts to nothing.
    const CliResult emptyCipher = aesByCli(emptyKey, QByteArray(), false);
    ASSERT_TRUE(emptyCipher.succeeded()) << emptyCipher.err.toStdString();
    const struct
    {
        const char* name;
        QByteArray cipher;
        std::string key;
    } failures[] = {
        {"an empty plaintext", emptyCipher.out, emptyKey},
        {"another key", readFile(QString::fromStdString(file.encryptedFilePath)), emptyKey},
    };
    for (const auto& c : failures) {
        MediaFileUpload other = storedUpload("unused", "u2");
        MediaFile failing = stored(other.mediaFile.id);
        // Swaps the ciphertext under the stored path and then the key in memory, which turns a
        // good upload into the failing case.
        write(QString::fromStdString(failing.encryptedFilePath), c.cipher);
        failing.key = c.key;
        EXPECT_FALSE(MediaFileManager::decrypt(&failing)) << c.name;
        EXPECT_EQ(failing.decryptedFilePath, "") << c.name;
        EXPECT_EQ(stored(failing.id).decryptedFilePath, "") << c.name;
        // The copy of the first, successful decryption remains, and no scan-u2.pdf has joined it.
        EXPECT_EQ(filesIn(decryptedDir), QStringList{QStringLiteral("scan-u1.pdf")}) << c.name;
    }
}

// Follows each download from start to callback. What arrives is stored byte for byte, without
// decrypting, and the row's path changes only on success.
TEST_F(KxMediaFilesTest, ADownloadStoresTheEncryptedCopyOrNothingAndIsInProgressUntilItEnds)
{
    const QByteArray encrypted = randomBytes(4000);
    service.withState([&](ServiceState& state) { state.storeFile(QStringLiteral("f-9.bin"), encrypted); });
    const QByteArray octets = "application/octet-stream";
    const struct
    {
        const char* name;
        std::string url;
        std::optional<Fault> fault;
        const char* error;
    } cases[] = {
        {"the file", "f-9.bin", std::nullopt, ""},
        {"no such file", "gone.bin", std::nullopt, "No such file: gone.bin (code 106)"},
        {"an error document as the file", "f-9.bin", Fault::raw(200, octets, errorDocument("\"104\"")),
         "gone (code 104)"},
        {"HTTP 404", "f-9.bin", Fault::httpStatus(404), "Webserver error. Status code: 404"},
    };
    for (const auto& c : cases) {
        recorder.heard.clear();
        MediaFileUpload upload = storedUpload("plain", c.url);
        MediaFile file = stored(upload.mediaFile.id);
        const std::string before = file.encryptedFilePath;
        // The old encrypted copy is deleted so that the media folder is empty; whatever is found
        // there afterwards comes from the download.
        QFile::remove(QString::fromStdString(before));
        if (c.fault)
            service.addFault(QStringLiteral("get_file"), *c.fault);
        int calls = 0;
        // Success is reported as an empty text, so the start value must be something else to show
        // that the callback set it.
        std::string error = "none";
        ASSERT_TRUE(MediaFileManager::download(&file, [&](int id, const std::string& text) {
            EXPECT_EQ(id, file.id);
            ++calls;
            error = text;
        })) << c.name;
        // The callback comes through the event loop, so right after the start the download must
        // still count as running; by the time the callback has been seen it must not.
        EXPECT_TRUE(MediaFileManager::isDownloadInProgress(&file)) << c.name;
        ASSERT_TRUE(waitFor([&] { return calls > 0; })) << c.name;
        EXPECT_FALSE(MediaFileManager::isDownloadInProgress(&file)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        // The url serves as the local file name: f-9.bin is stored as f-9.bin in the media folder.
        const QString path = mediaDir + QLatin1Char('/') + QString::fromStdString(c.url);
        if (*c.error == '\0') {
            EXPECT_EQ(stored(file.id).encryptedFilePath, path.toStdString()) << c.name;
            EXPECT_EQ(readFile(path), encrypted) << c.name;
            ASSERT_TRUE(waitFor([&] { return !recorder.heard.empty(); })) << c.name;
            EXPECT_EQ(recorder.heard.front(), std::make_pair(MediaFileUploadSubscriber::Changed, upload.id))
                << c.name;
            // Frees the name for the later cases with the same url, and lets the check for an
            // empty folder below hold for success as well as failure.
            QFile::remove(path);
        } else {
            // After a failure the row keeps its old path, even though the file there was deleted
            // above.
            EXPECT_EQ(stored(file.id).encryptedFilePath, before) << c.name;
            EXPECT_FALSE(QFileInfo::exists(path)) << c.name;
            // Gives a late event time to arrive, so that the empty list means none was sent.
            processEventsFor(20);
            EXPECT_TRUE(recorder.heard.empty()) << c.name;
        }
        EXPECT_EQ(filesIn(mediaDir), QStringList()) << c.name;
    }

    // Without a url nothing is started: download() returns false and has called back with the
    // reason before it returns, so no wait is needed.
    MediaFile noUrl;
    std::string error;
    EXPECT_FALSE(MediaFileManager::download(&noUrl, [&](int, const std::string& text) { error = text; }));
    EXPECT_EQ(error, "The file is no longer available (no URL)");

    // A session start forgets downloads of the session before.
    service.addFault(QStringLiteral("get_file"), Fault::hold());
    // The answer is held back, so the download can't end by itself; only the new session can make
    // it stop counting as in progress.
    MediaFile held = stored(storedUpload("plain", "f-9.bin").mediaFile.id);
    ASSERT_TRUE(MediaFileManager::download(&held, [](int, const std::string&) {}));
    EXPECT_TRUE(MediaFileManager::isDownloadInProgress(&held));
    kx::Session::instance()->notifySessionFinished();
    kx::Session::instance()->notifySessionStarted();
    EXPECT_FALSE(MediaFileManager::isDownloadInProgress(&held));
}

// Removal must work with and without events, and must find the files through the stored row when
// the caller's record has no paths.
TEST_F(KxMediaFilesTest, RemovingAnUploadTakesItsEventsRowAndEveryCopy)
{
    for (const int events : {0, 2}) {
        recorder.heard.clear();
        MediaFileUpload upload = storedUpload("plain", "u" + std::to_string(events));
        for (int i = 0; i < events; ++i)
            addEvent(upload.id);
        MediaFile file = stored(upload.mediaFile.id);
        // Adds a second copy, in clear, and stores its path in the row, so there is a file to
        // delete in each of the two folders.
        ASSERT_TRUE(MediaFileManager::decrypt(&file));
        // The upload's record knows neither copy: the row does.
        MediaFileUpload held = kx::MediaFileUploadDao::selectOneWithId(upload.id);
        held.mediaFile.encryptedFilePath.clear();
        held.mediaFile.decryptedFilePath.clear();
        EXPECT_TRUE(MediaFileManager::remove(&held)) << events;
        EXPECT_TRUE(kx::MediaFileUploadDao::selectOneWithId(upload.id).isEmpty()) << events;
        EXPECT_TRUE(kx::MediaFileUploadEventDao::selectWithUploadId(upload.id).empty()) << events;
        EXPECT_EQ(stored(file.id).id, 0) << events;
        // The caller's record is updated too: its file id is reset to 0, as the row no longer
        // exists.
        EXPECT_EQ(held.mediaFile.id, 0) << events;
        EXPECT_EQ(filesIn(mediaDir), QStringList()) << events;
        EXPECT_EQ(filesIn(decryptedDir), QStringList()) << events;
        // The last entry is compared because the decryption may have added a Changed event before
        // it. There is no wait, so the removal must have been heard by the time remove() returned.
        EXPECT_EQ(recorder.heard.back(), std::make_pair(MediaFileUploadSubscriber::Removed, upload.id))
            << events;
    }

    // An upload already gone takes nothing else along.
    MediaFileUpload gone = storedUpload("plain");
    addEvent(gone.id);
    // Deletes the upload's row behind the manager's back. remove() must then return false and
    // leave the file's row, the event and the encrypted copy alone.
    ASSERT_TRUE(kx::MediaFileUploadDao::delete_(kx::MediaFileUploadDao::Id, std::to_string(gone.id),
                                                *KxDatabase::database()));
    recorder.heard.clear();
    EXPECT_FALSE(MediaFileManager::remove(&gone));
    EXPECT_EQ(stored(gone.mediaFile.id).id, gone.mediaFile.id);
    EXPECT_EQ(kx::MediaFileUploadEventDao::selectWithUploadId(gone.id).size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(gone.mediaFile.encryptedFilePath)));
    processEventsFor(20);
    EXPECT_TRUE(recorder.heard.empty());
}

TEST_F(KxMediaFilesTest, TheArchiveMarkComesAndGoesAndLeavesTheKindOfUploadAlone)
{
    // Setting the mark replaces whatever status was there, but clearing it acts only on Archived.
    // An upload of another kind that was never archived keeps its status, the call still returns
    // true, and no event is sent.
    const struct
    {
        int32_t before;
        bool archived;
        int32_t after;
        bool told;
    } cases[] = {
        {MediaFile::NotArchived, true, MediaFile::Archived, true},
        {MediaFile::Archived, false, MediaFile::NotArchived, true},
        {MediaFile::KivoStorUploadFile, true, MediaFile::Archived, true},
        {MediaFile::KivoStorUploadFile, false, MediaFile::KivoStorUploadFile, false},
        {MediaFile::EmrUploadFile, false, MediaFile::EmrUploadFile, false},
        {MediaFile::FaxFile, false, MediaFile::FaxFile, false},
    };
    for (const auto& c : cases) {
        recorder.heard.clear();
        MediaFileUpload upload = storedUpload("plain");
        // Writes the starting status straight to the row, so that the preparation itself goes past
        // the manager.
        ASSERT_TRUE(kx::MediaFileDao::updateColumn(kx::MediaFileDao::Status, std::to_string(c.before),
                                                   upload.mediaFile, *KxDatabase::database()));
        EXPECT_TRUE(MediaFileManager::setArchived(&upload, c.archived)) << c.before << c.archived;
        EXPECT_EQ(stored(upload.mediaFile.id).status, c.after) << c.before << c.archived;
        EXPECT_EQ(recorder.heard.size(), c.told ? 1u : 0u) << c.before << c.archived;
    }
    // No row has this id, so there is nothing to mark: the call must fail and tell nobody.
    MediaFileUpload missing;
    missing.mediaFile.id = 9999;
    recorder.heard.clear();
    EXPECT_FALSE(MediaFileManager::setArchived(&missing, true));
    EXPECT_TRUE(recorder.heard.empty());
}

// --- the encryption for an archive server ---

class KxEncryptMediaFileTest : public KxMediaFilesTest
{
protected:
    // The source lies outside the media folder, so that folder starts empty and shows any
    // leftover. `encrypted` is only a path at this point. The two dots in the source's name matter
    // for the name of a plain copy, which is cut at the first one.
    void SetUp() override
    {
        KxMediaFilesTest::SetUp();
        source = home.filePath(QStringLiteral("x-ray.report.pdf"));
        write(source, plain);
        encrypted = mediaDir + QStringLiteral("/upload-1");
    }

    // The archive server k1, as a contact-key row holding `key`.
    static void storeArchiveContact(const std::string& key)
    {
        kx::SipContact contact;
        contact.kivoId = "k1";
        contact.publicKey = key;
        contact.type = kx::SipContact::UserType;
        ASSERT_GT(KxBaseDao<kx::SipContact>::insert(contact, *KxDatabase::database()), 0);
    }

    static std::string storedArchiveKey()
    {
        return KxBaseDao<kx::SipContact>::selectOneBy(kx::SipContactDao::ContactKivoId, "k1", 0,
                                                      *KxDatabase::database())
            .publicKey;
    }

    // What one encryption ended with.
    struct Outcome
    {
        int results = 0;
        int errors = 0;
        MediaFile file;
        KxError error;
    };
    // With `key` given the task uses it directly; when it is empty the task looks in the contact
    // row and then asks the service for k1. An empty `from` means the fixture's source. The
    // callbacks write through `outcome`, which must therefore outlive them.
    void encrypt(kx::EncryptMediaFileTask& task, Outcome* outcome, const std::string& key = std::string(),
                 const std::string& from = std::string())
    {
        task.encrypt(
            from.empty() ? source.toStdString() : from, encrypted.toStdString(), std::string(), "thumb", "k1",
            key,
            [outcome](const MediaFile& file, const KxError& error) {
                ++outcome->results;
                outcome->file = file;
                outcome->error = error;
            },
            [outcome](const KxError& error) {
                ++outcome->errors;
                outcome->error = error;
            });
    }

    // The key text as a holder of the private key unwraps it.
    static QByteArray unwrapped(const std::string& wrapped, const std::string& privatePem)
    {
        // The private key has to be a file for pkeyutl; the folder and the key in it are deleted
        // on return. Unwrapping with the command line checks the format independently of the
        // application's own crypto code.
        QTemporaryDir dir;
        const QString keyFile = dir.filePath(QStringLiteral("key.pem"));
        writeFile(keyFile, QByteArray::fromStdString(privatePem));
        const CliResult result =
            openssl({QStringLiteral("pkeyutl"), QStringLiteral("-decrypt"), QStringLiteral("-inkey"), keyFile,
                     QStringLiteral("-pkeyopt"), QStringLiteral("rsa_padding_mode:pkcs1")},
                    QByteArray::fromBase64(QByteArray::fromStdString(wrapped)));
        EXPECT_TRUE(result.succeeded()) << result.err.toStdString();
        return result.out;
    }

    // 70,000 is 4375 whole AES blocks, so the padding adds a full block and the ciphertext has
    // 70,016 bytes.
    const QByteArray plain = randomBytes(70000);
    QString source;
    QString encrypted;
};

// One AES key encrypts the file and is wrapped twice, once for the archive and once for the
// signed-in user. The test unwraps both, compares them with the key text and opens the file with
// it.
TEST_F(KxEncryptMediaFileTest, AFileForTheArchiveOpensWithTheArchivesKeyAndTheUsers)
{
    storeArchiveContact(archiveKeys().publicPem);
    kx::EncryptMediaFileTask task;
    Outcome outcome;
    encrypt(task, &outcome);
    // The key was at hand: no request, and the result came before encrypt() returned.
    ASSERT_EQ(outcome.results, 1);
    EXPECT_EQ(outcome.errors, 0);
    EXPECT_EQ(service.requestCount(QStringLiteral("get_contact_pubkey")), 0);
    EXPECT_EQ(outcome.error, KxError(200));
    const MediaFile& file = outcome.file;
    EXPECT_EQ(file.encryptionMethod, "1");
    EXPECT_EQ(file.fileName, "x-ray.report.pdf");
    EXPECT_EQ(file.filePath, source.toStdString());
    EXPECT_EQ(file.thumbnail, "thumb");
    EXPECT_EQ(file.mime, "application/pdf");
    EXPECT_EQ(file.encryptedFilePath, encrypted.toStdString());
    EXPECT_TRUE(file.decryptedFilePath.empty());
    // The digest tells which public key wrapped the file key; the user's entry below carries the
    // digest of the user's own key.
    EXPECT_EQ(file.publicKeyMd5, md5(archiveKeys().publicPem));
    EXPECT_NEAR(double(file.timestamp), double(std::time(nullptr)), 5.0);

    // Size and checksum describe the encrypted file and not the source: 70,016 bytes here, against
    // 70,000 in clear.
    const QByteArray cipher = readFile(encrypted);
    EXPECT_EQ(file.size, uint64_t(cipher.size()));
    EXPECT_EQ(file.checksum, QCryptographicHash::hash(cipher, QCryptographicHash::Md5).toHex().toStdString());
    EXPECT_EQ(unwrapped(file.encryptedKey, archiveKeys().privatePem).toStdString(), file.key);
    // The user's wrapped key is what lets the sender open the file again without the archive's
    // private key.
    ASSERT_EQ(file.extraKeys.size(), 1u);
    EXPECT_EQ(file.extraKeys[0].kivoId, "u100");
    EXPECT_EQ(file.extraKeys[0].publicKeyMd5, crypto.publicKeyMd5());
    EXPECT_EQ(unwrapped(file.extraKeys[0].encryptedKey, Rsa2048Pem).toStdString(), file.key);

    const CliResult opened = aesByCli(file.key, cipher, true);
    ASSERT_TRUE(opened.succeeded()) << opened.err.toStdString();
    EXPECT_EQ(opened.out, plain);
}

TEST_F(KxEncryptMediaFileTest, AFileThatCannotBeEncryptedLeavesNoFileAndEndsInTheErrorCallback)
{
    kx::EncryptMediaFileTask task;
    // The key is passed in, so no lookup takes part. In the first case the source is fine and the
    // key can't be used; in the second it is the other way round.
    const struct
    {
        const char* name;
        std::string key;
        QString from;
        const char* message;
    } cases[] = {
        {"a key that is no key", "-----BEGIN PUBLIC KEY-----\nbroken\n-----END PUBLIC KEY-----\n", source,
         "C++ exception: Cannot encrypt AES key using kivoStor's PubKey"},
        {"no source file", archiveKeys().publicPem, home.filePath(QStringLiteral("missing.pdf")),
         "C++ exception: Cannot open input file: "},
    };
    for (const auto& c : cases) {
        Outcome outcome;
        encrypt(task, &outcome, c.key, c.from.toStdString());
        EXPECT_EQ(outcome.results, 0) << c.name;
        EXPECT_EQ(outcome.errors, 1) << c.name;
        EXPECT_EQ(outcome.error.status(), KxError::ApplicationErrorStatus) << c.name;
        // rfind() from position 0 is a "starts with" test, so whatever follows the prefix is left
        // open.
        EXPECT_EQ(outcome.error.message().rfind(c.message, 0), 0u) << outcome.error.message();
        EXPECT_FALSE(QFileInfo::exists(encrypted)) << c.name;
        EXPECT_EQ(filesIn(mediaDir), QStringList()) << c.name;
    }
    // The file's name stays out of the log.
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("x-ray")));
}

// When no key can be had, the task doesn't fail through the error callback. It delivers a result
// that carries an error and a copy in clear, to be kept until it can be encrypted. The last part
// lets the key arrive.
TEST_F(KxEncryptMediaFileTest, WithoutTheArchivesKeyAPlainCopyWaitsUntilTheKeyComesOrTheUploadGoes)
{
    // The row exists but its key is empty, so each round below has to ask the service.
    storeArchiveContact(std::string());
    const struct
    {
        const char* name;
        std::optional<Fault> fault;
        QString serverKey; // the key the service holds for k1
        bool known = true; // whether the service knows k1
    } cases[] = {
        {"an unknown account", std::nullopt, QString(), false},
        {"the service fails", Fault::jsonError(104, QStringLiteral("busy")), QString()},
        {"an empty key", std::nullopt, QString()},
    };
    kx::EncryptMediaFileTask task;
    for (const auto& c : cases) {
        service.withState([&](ServiceState& state) {
            // The service's state lasts through the loop: k1 is absent in the first case, added in
            // the second and then just given another key.
            if (c.known && !state.userById(QStringLiteral("k1")))
                state.addUser(archiveUser());
            if (TestUser* archive = state.userById(QStringLiteral("k1")))
                archive->publicKey = c.serverKey;
        });
        if (c.fault)
            service.addFault(QStringLiteral("get_contact_pubkey"), *c.fault);
        Outcome outcome;
        encrypt(task, &outcome);
        ASSERT_TRUE(waitFor([&] { return outcome.results + outcome.errors > 0; })) << c.name;
        // Lets a second callback come if there is one, so the counts below mean exactly one.
        processEventsFor(20);
        EXPECT_EQ(outcome.results, 1) << c.name;
        EXPECT_EQ(outcome.errors, 0) << c.name;
        EXPECT_EQ(outcome.error.status(), KxError::ApplicationErrorStatus) << c.name;
        EXPECT_EQ(outcome.error.message().rfind("Cannot get kivoSTOR's (k1) public key: ", 0), 0u)
            << outcome.error.message();
        const MediaFile& file = outcome.file;
        // Nothing was encrypted, so key, wrapped key and encrypted path must all be empty and the
        // size 0; the plain copy is the only path to content.
        EXPECT_TRUE(file.key.empty() && file.encryptedKey.empty() && file.encryptedFilePath.empty())
            << c.name;
        EXPECT_EQ(file.size, 0u) << c.name;
        const QFileInfo copy(QString::fromStdString(file.decryptedFilePath));
        EXPECT_EQ(copy.absolutePath(), decryptedDir) << c.name;
        // There is no url yet, so random letters take its place: x-ray.report.pdf becomes x-ray-,
        // ten letters and .pdf, cut at the first dot.
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^x-ray-[a-z]{10}\\.pdf$")).match(copy.fileName()).hasMatch())
            << copy.fileName().toStdString();
        EXPECT_EQ(readFile(copy.filePath()), plain) << c.name;
        EXPECT_FALSE(QFileInfo::exists(encrypted)) << c.name;

        // Stored with its upload, the copy goes with the upload.
        MediaFileUpload upload;
        upload.uploadUuid = "u-" + std::string(c.name);
        // Storing the result as it came puts the copy's path in the row, which is how remove()
        // finds the file.
        upload.mediaFile = file;
        ASSERT_GT(kx::MediaFileDao::insert(&upload.mediaFile, *KxDatabase::database()), 0);
        ASSERT_GT(kx::MediaFileUploadDao::insert(&upload, *KxDatabase::database()), 0);
        EXPECT_TRUE(MediaFileManager::remove(&upload)) << c.name;
        // QFileInfo caches what it learns about a file, so `copy` must not be asked exists()
        // earlier; the answer here would then be stale.
        EXPECT_FALSE(copy.exists()) << c.name;
        EXPECT_EQ(readFile(source), plain) << "the user's own file stays";
    }

    // The key comes: it is stored in the archive's row and the file encrypted with it.
    service.withState([](ServiceState& state) {
        state.userById(QStringLiteral("k1"))->publicKey = QString::fromStdString(archiveKeys().publicPem);
    });
    Outcome outcome;
    encrypt(task, &outcome);
    ASSERT_TRUE(waitFor([&] { return outcome.results + outcome.errors > 0; }));
    EXPECT_EQ(outcome.results, 1);
    EXPECT_EQ(outcome.error, KxError(200));
    EXPECT_EQ(unwrapped(outcome.file.encryptedKey, archiveKeys().privatePem).toStdString(), outcome.file.key);
    // The fetched key has replaced the empty one in the contact row, so a later encryption finds
    // it there.
    EXPECT_EQ(storedArchiveKey(), archiveKeys().publicPem);
    EXPECT_EQ(filesIn(decryptedDir), QStringList());
}

// No contact row is stored, so the task must ask the service, and the answer is held until the
// task has been destroyed.
TEST_F(KxEncryptMediaFileTest, AKeyThatComesAfterTheTaskEndedReachesNoCallback)
{
    service.withState([](ServiceState& state) {
        state.addUser(archiveUser());
        state.userById(QStringLiteral("k1"))->publicKey = QString::fromStdString(archiveKeys().publicPem);
    });
    service.addFault(QStringLiteral("get_contact_pubkey"), Fault::hold());
    // Declared outside the inner scope, so it is still valid should a callback run after the task
    // is gone, and the counts would show it.
    Outcome outcome;
    {
        kx::EncryptMediaFileTask task;
        encrypt(task, &outcome);
        // The request must have reached the service before the scope ends, or the task would end
        // with nothing under way.
        ASSERT_TRUE(waitFor([&] { return service.requestCount(QStringLiteral("get_contact_pubkey")) == 1; }));
    }
    // Now the key arrives with no task to receive it. Once everything is idle, neither callback
    // may have run and no encrypted file may exist.
    service.releaseHeld(QStringLiteral("get_contact_pubkey"));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(outcome.results + outcome.errors, 0);
    EXPECT_FALSE(QFileInfo::exists(encrypted));
}

} // namespace
} // namespace kivo::test
