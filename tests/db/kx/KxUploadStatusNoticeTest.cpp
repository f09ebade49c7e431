// The archive server's notice of what became of an upload, on a migrated file.
#include "duvoz/duvoz/controller/kivostor/KxUploadToKivoStorTask.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/crypto/KxEvpKey.h"
#include "duvoz/duvoz/dao/KxMediaFileDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadEventDao.h"
#include "duvoz/duvoz/dao/KxSipContactDao.h"
#include "duvoz/duvoz/model/KxMediaFileUploadNotifier.h"
#include "duvoz/duvoz/util/KxJson.h"
#include "duvoz/duvoz/util/MD5.h"

#include "KxTableTest.h"
#include "TestKeys.h"

#include <QFile>
#include <QSqlRecord>
#include <QStringList>
#include <QTemporaryDir>

#include <ctime>

#include <string>
#include <utility>
#include <vector>

using namespace kivo::test;
using kx::Json;
using kx::MediaFile;
using kx::MediaFileDao;
using kx::MediaFileUpload;
using kx::MediaFileUploadDao;
using kx::MediaFileUploadEvent;
using kx::UploadToKivoStorTask;
using EventType = MediaFileUploadEvent::Type;
using Status = MediaFileUpload::OnClientStatus;

namespace {

// The subject of a change notification that carries an upload status. A notice sent under another
// one, such as "user", is expected to change nothing.
const std::string subject = UploadToKivoStorTask::UploadStatusSubject;

// Records upload events for as long as it lives. The notifier is a shared instance holding a
// pointer to this object, so the destructor must unsubscribe. `heard` has no lock and relies on
// events coming on the thread that calls receive().
class Subscriber : public kx::MediaFileUploadSubscriber
{
public:
    Subscriber() { kx::MediaFileUploadNotifier::instance()->subscribe(this); }
    ~Subscriber() override { kx::MediaFileUploadNotifier::instance()->unsubscribe(this); }
    void onMediaFileUploadEvent(Event event, int uploadId) override { heard.emplace_back(event, uploadId); }
    std::vector<std::pair<Event, int>> heard;
};

class KxUploadStatusNoticeTest : public KxTableTest
{
protected:
    // The public key is derived from the private test key, so the two match and whatever notice()
    // wraps for m_publicPem can be unwrapped by the installed m_crypto.
    void SetUp() override
    {
        KxTableTest::SetUp();
        m_publicPem = kx::EvpKey::readPrivateKey(Rsa2048Pem, std::string()).publicKeyPem();
        ASSERT_TRUE(m_crypto.setKeys(m_publicPem, Rsa2048Pem, std::string()));
        kx::Crypto::setInstance(&m_crypto);
    }
    // The global pointer is cleared before the fixture destroys m_crypto, the object it points to.
    void TearDown() override
    {
        kx::Crypto::setInstance(nullptr);
        KxTableTest::TearDown();
    }

    // The payload of a notice about the upload, its file key wrapped for
    // this user's key among the extra keys.
    Json notice(const std::string& uploadUuid, const std::string& type, int code, int detailCode = 0,
                const std::string& checksum = "sum-1", const std::string& archive = "stor-1")
    {
        // Wraps "file-key|iv" for the user's public key. Tests look for exactly this plain text in
        // a file row to see that the key was taken from the notice and decrypted.
        bool ok = false;
        const std::string wrapped = kx::Crypto::encryptToBase64WithKey("file-key|iv", m_publicPem, &ok);
        EXPECT_TRUE(ok);
        // The archive server's id sits under emr_target for an EMR upload and under upload_target
        // for the other types.
        const Json target = {{"kivostor_kivo_id", archive}};
        // The JSON library reads a list of name/value pairs as an object, and the extra braces
        // around the file make media_files an array of one. The file's own publicKeyMd5 is empty,
        // so the reader has to search extraKeys, pass over the entry for u9 and pick the second,
        // whose digest is this user's. The default checksum and archive equal those in
        // ownUpload(), so a plain notice speaks of the same file and server.
        return {{"upload_uuid", uploadUuid},
                {"upload_type", type},
                {type == "EMR" ? "emr_target" : "upload_target", target},
                {"media_files",
                 {{{"mime", "application/pdf"},
                   {"fileName", "report.pdf"},
                   {"checksum", checksum},
                   {"url", "files/" + checksum},
                   {"size", 1234},
                   {"publicKeyMd5", ""},
                   {"extraKeys",
                    {{{"encryptedKey", "for-someone-else"}, {"kivoId", "u9"}, {"publicKeyMd5", "0123"}},
                     {{"encryptedKey", wrapped},
                      {"kivoId", "u1"},
                      {"publicKeyMd5", m_crypto.publicKeyMd5()}}}}}}},
                {"status", {{"code", code}, {"detailCode", detailCode}, {"message", "Stored"}}}};
    }

    // Hands the payload over as text, the form in which a notification arrives. The work is done
    // when this returns, so tests check the tables and files right after it.
    static void receive(const Json& payload)
    {
        UploadToKivoStorTask::processChangeNotification(subject, kx::json::dump(payload));
    }

    // An upload this device made, with local copies of its file.
    MediaFileUpload ownUpload(const std::string& uuid, MediaFileUpload::ShareType shareType)
    {
        // Starts as UploadedToCloud, a status that none of the notices here sets, so a notice that
        // was taken shows in the status. "own-key" differs from the key in a notice, which shows
        // whether the file's details were replaced.
        MediaFileUpload upload;
        upload.uploadUuid = uuid;
        upload.shareType = shareType;
        upload.kivoStorKivoId = "stor-1";
        upload.status = Status::UploadedToCloud;
        upload.mediaFile.fileName = "report.pdf";
        upload.mediaFile.checksum = "sum-1";
        upload.mediaFile.key = "own-key";
        upload.mediaFile.encryptedFilePath = localFile(QString::fromStdString(uuid) + QStringLiteral(".enc"));
        upload.mediaFile.decryptedFilePath = localFile(QString::fromStdString(uuid) + QStringLiteral(".pdf"));
        // The file row goes in before the upload that refers to it. Both inserts take a pointer
        // and fill in the id, which tests then read from the returned object.
        EXPECT_GT(MediaFileDao::insert(&upload.mediaFile, kx()), 0);
        EXPECT_GT(MediaFileUploadDao::insert(&upload, kx()), 0);
        return upload;
    }

    // Writes a small real file, so tests can see whether it is deleted. QFile closes it on return,
    // and the temporary directory removes what is left with the fixture.
    std::string localFile(const QString& name)
    {
        QFile file(m_files.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("bytes");
        return file.fileName().toStdString();
    }

    // Gives the event types in the order they are read. Tests compare whole lists, so a missing,
    // extra or misplaced event fails them.
    static std::vector<EventType> eventTypes(int uploadId)
    {
        std::vector<EventType> types;
        for (const MediaFileUploadEvent& event : kx::MediaFileUploadEventDao::selectWithUploadId(uploadId))
            types.push_back(event.type);
        return types;
    }

    // The ASSERT in this helper ends only the helper, not the calling test.
    void storeArchiveKey(const std::string& publicKey, const std::string& archive = "stor-1")
    {
        kx::SipContact contact;
        contact.kivoId = archive;
        contact.publicKey = publicKey;
        contact.type = kx::SipContact::UserType;
        ASSERT_GT(KxBaseDao<kx::SipContact>::insert(contact, kx()), 0);
    }
    // Without a contact for the archive the result is an empty string, which the stale key test
    // takes to mean that the key was forgotten.
    std::string archiveKey(const std::string& archive = "stor-1")
    {
        return KxBaseDao<kx::SipContact>::selectOneBy(kx::SipContactDao::ContactKivoId, archive, 0, kx())
            .publicKey;
    }

    kx::Crypto m_crypto;
    std::string m_publicPem;
    QTemporaryDir m_files;
};

TEST_F(KxUploadStatusNoticeTest, EachCodeGivesItsStatusEventAndText)
{
    struct Case
    {
        std::string type;
        MediaFileUpload::ShareType shareType;
        int code;
        Status status;
        EventType event;
        std::string eventText;
    };
    using Share = MediaFileUpload::ShareType;
    // 400 and 500 give different statuses but the same KivoStorFailed event. EMR and FAX share
    // TargetSucceeded for 201, and only the share type turns it into "EMR upload succeeded" or
    // "Fax sent". The code 302 fits no group, so it is stored as Unknown with an event of type
    // None.
    const std::vector<Case> cases = {
        {"kivoStor", Share::KivoStor, 200, Status::UploadedToKivoStor, EventType::UploadedToKivoStor,
         "Uploaded to KivoSTOR"},
        {"kivoStor", Share::KivoStor, 400, Status::KivoStorFailed, EventType::KivoStorFailed,
         "Failed (KivoSTOR)"},
        {"kivoStor", Share::KivoStor, 500, Status::KivoStorServerError, EventType::KivoStorFailed,
         "Failed (KivoSTOR)"},
        {"EMR", Share::Emr, 401, Status::TargetFailed, EventType::TargetFailed, "EMR upload failed"},
        {"EMR", Share::Emr, 201, Status::TargetSucceeded, EventType::TargetSucceeded, "EMR upload succeeded"},
        {"FAX", Share::Fax, 201, Status::TargetSucceeded, EventType::TargetSucceeded, "Fax sent"},
        {"kivoStor", Share::KivoStor, 302, Status::Unknown, EventType::None, "None (bug in code)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + " " + std::to_string(c.code));
        // A new upload for each case, up-1 to up-7, so that exactly one event belongs to it.
        const MediaFileUpload own = ownUpload("up-" + std::to_string(++n), c.shareType);
        // Subscribed after the upload was inserted and dropped at the end of the turn, so it hears
        // this one notice.
        Subscriber subscriber;
        receive(notice(own.uploadUuid, c.type, c.code));

        const MediaFileUpload stored = MediaFileUploadDao::selectOneWithId(own.id);
        EXPECT_EQ(stored.status, c.status);
        // The stored message is put together from the server's text and both codes. For the second
        // case it reads "kivoSTOR: Stored (code: 400, detail code: 0)".
        EXPECT_EQ(stored.statusMessage,
                  "kivoSTOR: Stored (code: " + std::to_string(c.code) + ", detail code: 0)");
        const std::vector<MediaFileUploadEvent> events =
            kx::MediaFileUploadEventDao::selectWithUploadId(own.id);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, c.event);
        EXPECT_EQ(events[0].message, stored.statusMessage);
        EXPECT_EQ(MediaFileUploadEvent::typeToString(events[0].type, c.shareType), c.eventText);
        EXPECT_EQ(subscriber.heard,
                  (std::vector<std::pair<Subscriber::Event, int>>{{Subscriber::Changed, own.id}}));
    }
    // The unexpected code is logged at fatal level, yet the loop above has shown that its status
    // and event are stored all the same.
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::FatalLevel,
                                                QStringLiteral("Received unexpected StatusForClient: 302")));
}

TEST_F(KxUploadStatusNoticeTest, AnUploadOfAnotherDeviceIsSyncedWithTheUsersFileKey)
{
    Subscriber subscriber;
    // No row has this uuid, so the notice has to create the upload and its file.
    receive(notice("elsewhere-1", "kivoStor", 200));

    // The lookup by uuid is used for its id alone. The checks below read the upload again through
    // selectOneWithId(), which brings its media file along.
    const MediaFileUpload synced =
        KxBaseDao<MediaFileUpload>::selectOneBy(MediaFileUploadDao::UploadUuid, "elsewhere-1", 0, kx());
    ASSERT_FALSE(synced.isEmpty());
    const MediaFileUpload read = MediaFileUploadDao::selectOneWithId(synced.id);
    EXPECT_EQ(read.status, Status::UploadedToKivoStor);
    EXPECT_EQ(read.kivoStorKivoId, "stor-1");
    EXPECT_EQ(read.mediaFile.key, "file-key|iv");
    EXPECT_EQ(read.mediaFile.url, "files/sum-1");
    // This device has no copy of the file yet, so no local path may be set.
    EXPECT_EQ(read.mediaFile.encryptedFilePath, "");
    EXPECT_EQ(read.mediaFile.status, MediaFile::KivoStorUploadFile);
    // Synced comes before the status event. It marks the upload's beginning on this device, and
    // deleteOldUploads() counts the age from it.
    EXPECT_EQ(eventTypes(synced.id),
              (std::vector<EventType>{EventType::Synced, EventType::UploadedToKivoStor}));
    // A new upload is announced once, as Added, with no Changed after it for the status.
    EXPECT_EQ(subscriber.heard,
              (std::vector<std::pair<Subscriber::Event, int>>{{Subscriber::Added, synced.id}}));
}

TEST_F(KxUploadStatusNoticeTest, ASecondNoticeUpdatesTheUrlOrReplacesAChangedFile)
{
    const MediaFileUpload own = ownUpload("up-1", MediaFileUpload::ShareType::KivoStor);

    // The checksum is still "sum-1", so this is the same file: its location is filled in, while
    // the device's own key and local copies stay.
    receive(notice("up-1", "kivoStor", 500));
    MediaFile file = MediaFileDao::selectOneWithId(own.mediaFile.id);
    EXPECT_EQ(file.url, "files/sum-1");
    EXPECT_EQ(file.key, "own-key");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(own.mediaFile.encryptedFilePath)));

    // Another file under the same upload: neither old copy stays behind.
    receive(notice("up-1", "kivoStor", 200, 0, "sum-2"));
    // The row keeps its id and takes over the new file's details. The key now comes from the
    // notice, since "own-key" belonged to the old file, and both paths are emptied because their
    // files are deleted.
    file = MediaFileDao::selectOneWithId(own.mediaFile.id);
    EXPECT_EQ(file.checksum, "sum-2");
    EXPECT_EQ(file.url, "files/sum-2");
    EXPECT_EQ(file.key, "file-key|iv");
    EXPECT_EQ(file.encryptedFilePath, "");
    EXPECT_EQ(file.decryptedFilePath, "");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(own.mediaFile.encryptedFilePath)));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(own.mediaFile.decryptedFilePath)));
    EXPECT_EQ(MediaFileUploadDao::selectOneWithId(own.id).status, Status::UploadedToKivoStor);
    EXPECT_EQ(eventTypes(own.id),
              (std::vector<EventType>{EventType::KivoStorFailed, EventType::UploadedToKivoStor}));
    // Both notices worked on the one upload row; neither added another.
    EXPECT_EQ(qtCount(QStringLiteral("kx_media_file_upload")), 1);
}

// The receiver takes an archive server's notice only when it names that
// server; the upload must have gone there too. Another server's word about
// it, whatever it says, changes nothing here.
TEST_F(KxUploadStatusNoticeTest, OnlyTheArchiveServerTheUploadWentToChangesIt)
{
    using Share = MediaFileUpload::ShareType;
    // Each case is sent twice, first naming stor-2, which must change nothing, then naming stor-1.
    // The cases cover what a notice could otherwise do: replace the file, store a failure, forget
    // an archive key, or finish an EMR upload or a fax.
    const struct
    {
        const char* name;
        std::string type;
        Share shareType;
        int code;
        int detailCode;
        std::string checksum;
    } cases[] = {
        {"another file under the upload", "kivoStor", Share::KivoStor, 200, 0, "sum-2"},
        {"a failure", "kivoStor", Share::KivoStor, 500, 0, "sum-1"},
        {"a stale key", "kivoStor", Share::KivoStor, 500, 422, "sum-1"},
        {"an EMR upload", "EMR", Share::Emr, 201, 0, "sum-2"},
        {"a fax", "FAX", Share::Fax, 201, 0, "sum-2"},
    };
    const std::string otherArchivePem =
        kx::EvpKey::readPrivateKey(OtherRsa2048Pem, std::string()).publicKeyPem();
    // stor-2 gets a stored key, so that the 422 case has something it could wrongly remove.
    storeArchiveKey(otherArchivePem, "stor-2");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MediaFileUpload own = ownUpload("up-" + std::to_string(++n), c.shareType);
        Subscriber subscriber;
        // Emptied for each case, so the messages looked for below belong to this notice.
        LogCapture::instance().clear();
        receive(notice(own.uploadUuid, c.type, c.code, c.detailCode, c.checksum, "stor-2"));

        const MediaFileUpload kept = MediaFileUploadDao::selectOneWithId(own.id);
        EXPECT_EQ(kept.status, Status::UploadedToCloud);
        EXPECT_EQ(kept.kivoStorKivoId, "stor-1");
        EXPECT_EQ(kept.mediaFile.checksum, "sum-1");
        EXPECT_EQ(kept.mediaFile.key, "own-key");
        // Path and file are checked apart: a dropped notice may neither clear the row's path nor
        // delete the copy on disk.
        EXPECT_EQ(kept.mediaFile.encryptedFilePath, own.mediaFile.encryptedFilePath);
        EXPECT_TRUE(QFile::exists(QString::fromStdString(own.mediaFile.encryptedFilePath)));
        EXPECT_TRUE(QFile::exists(QString::fromStdString(own.mediaFile.decryptedFilePath)));
        EXPECT_TRUE(eventTypes(own.id).empty());
        EXPECT_TRUE(subscriber.heard.empty());
        EXPECT_EQ(archiveKey("stor-2"), otherArchivePem);
        EXPECT_TRUE(LogCapture::instance().contains(
            QStringLiteral("Dropping the status of upload %1 from archive server 'stor-2': it went to 'stor-1'")
                .arg(QString::fromStdString(own.uploadUuid))));
        // Nothing of what the notice says about the file reaches the log.
        EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("report.pdf")));
        EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("Stored")));

        // The archive server it went to still has its say.
        receive(notice(own.uploadUuid, c.type, c.code, c.detailCode, c.checksum));
        // The second notice differs from the dropped one only in the server it names, so that name
        // alone decided. The single event and the single Changed also show that the dropped notice
        // left nothing behind.
        const MediaFileUpload changed = MediaFileUploadDao::selectOneWithId(own.id);
        EXPECT_NE(changed.status, Status::UploadedToCloud);
        EXPECT_EQ(changed.mediaFile.checksum, c.checksum);
        EXPECT_EQ(eventTypes(own.id).size(), 1u);
        EXPECT_EQ(subscriber.heard,
                  (std::vector<std::pair<Subscriber::Event, int>>{{Subscriber::Changed, own.id}}));
    }
    // One row for each case: a dropped notice must not be stored as an upload of another device
    // either.
    EXPECT_EQ(qtCount(QStringLiteral("kx_media_file_upload")), int(std::size(cases)));
}

TEST_F(KxUploadStatusNoticeTest, AStaleKeyDetailForgetsTheArchiveKeyUnlessItWasRenewedAlready)
{
    const std::string archivePem = kx::EvpKey::readPrivateKey(OtherRsa2048Pem, std::string()).publicKeyPem();
    // `forgotten` says whether the archive's stored key should be gone after the notice.
    struct Case
    {
        const char* name;
        int detailCode;
        std::string fileKeyMd5;
        bool forgotten;
    };
    // The details 422 and 53 both report a stale key. The stored key is dropped when the file
    // names no key digest or names that of the stored key. With another digest the file was
    // encrypted for an older key and the stored one has been renewed since, so it stays. Detail 0
    // leaves the key alone whatever the digest.
    const std::vector<Case> cases = {
        {"no key digest with the file", 422, "", true},
        {"the file's key is the stored one", 53, ::md5(archivePem), true},
        {"the stored key is a newer one", 422, "md5-of-an-older-key", false},
        {"another detail", 0, "", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case may leave its contact behind, so each one starts again with a single contact
        // holding the key.
        qtExec(QStringLiteral("DELETE FROM sip_contact"));
        storeArchiveKey(archivePem);
        // These uuids have no upload row, so the key is handled the same way for an upload that
        // this notice first makes known.
        Json payload = notice("up-" + std::to_string(++n), "kivoStor", 500, c.detailCode);
        // Sets the digest of the key the file itself was encrypted for, not the digests in
        // extraKeys.
        payload["media_files"][0]["publicKeyMd5"] = c.fileKeyMd5;
        receive(payload);
        EXPECT_EQ(archiveKey().empty(), c.forgotten);
    }
}

TEST_F(KxUploadStatusNoticeTest, ANoticeThatCannotBeReadChangesNothing)
{
    const MediaFileUpload own = ownUpload("up-1", MediaFileUpload::ShareType::KivoStor);
    // Three ways to be unreadable: a foreign subject, JSON cut short, and an upload type that is
    // not known. In the last, subject and JSON are fine, so the type alone has to stop it.
    UploadToKivoStorTask::processChangeNotification("user", kx::json::dump(notice("up-1", "kivoStor", 200)));
    UploadToKivoStorTask::processChangeNotification(subject, "{\"upload_uuid\": \"up-1\", ");
    receive(notice("up-1", "Dropbox", 200));
    EXPECT_EQ(MediaFileUploadDao::selectOneWithId(own.id).status, Status::UploadedToCloud);
    EXPECT_TRUE(eventTypes(own.id).empty());
    EXPECT_EQ(qtCount(QStringLiteral("kx_media_file_upload")), 1);
}

// Every row of a table, each value as SQLite's literal, in rowid order.
QString tableBytes(const QSqlDatabase& database, const QString& table)
{
    // Sorting by rowid keeps the text the same between two reads of unchanged rows, so a plain
    // string comparison finds any changed, added or removed row.
    QSqlQuery query(database);
    EXPECT_TRUE(query.exec(QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" ORDER BY rowid")));
    QStringList rows;
    while (query.next()) {
        QStringList values;
        // A null is written out as NULL, because toString() would make it look like an empty text.
        for (int i = 0; i < query.record().count(); ++i)
            values << (query.isNull(i) ? QStringLiteral("NULL") : query.value(i).toString());
        rows << values.join(QLatin1Char('|'));
    }
    return rows.join(QLatin1Char('\n'));
}

// A notice whose members are not of the type they are read in is refused
// whole: the upload's rows stay as they were and both local copies of its
// file stay. Read as empty, a checksum of another type would count as another
// file and delete them.
TEST_F(KxUploadStatusNoticeTest, AMistypedNoticeIsRefusedWholeAndTheLocalCopiesStay)
{
    const MediaFileUpload own = ownUpload("up-1", MediaFileUpload::ShareType::KivoStor);
    // Covers the four tables a notice can touch: the file, the upload, its events and the contact
    // with the archive key.
    const auto tables = [&] {
        QString bytes;
        for (const char* table : {"kx_media_file", "kx_media_file_upload", "kx_media_file_upload_event",
                                  "sip_contact"})
            bytes += tableBytes(qt(), QLatin1String(table)) + QLatin1Char('\n');
        return bytes;
    };
    // Stored before the snapshot is taken, so that losing the key would show as a difference too.
    storeArchiveKey("archive-key");
    const QString before = tables();
    // The length of 3 keeps the zero byte; built from the bare literal, the string would end after
    // "a". The next literal is split in two because a "b" right after \x80 would be read as
    // another hex digit.
    const std::string nul("a\0b", 3);
    // A lone surrogate, as the desktop's JSON writer leaves it in UTF-8.
    const std::string loneSurrogate = "a\xed\xa0\x80"
                                      "b";
    // Several values would pass if they were converted instead of checked. 200.5 cut to an integer
    // is 200, and 4294967496 is 2^32 + 200, which leaves 200 in 32 bits. "stor-1" with a zero byte
    // appended equals the right archive when read as a C string. Index 1 in extraKeys is the entry
    // with this user's key.
    const struct
    {
        // A JSON pointer to the one member that is replaced: "/status/code" is the code inside
        // status.
        const char* place;
        Json value;
    } wrong[] = {
        {"/media_files/0/checksum", 5},
        {"/media_files/0/checksum", Json::array({"sum-2"})},
        {"/media_files/0/checksum", Json::object()},
        {"/media_files/0/checksum", true},
        {"/media_files/0/checksum", nul},
        {"/media_files/0/checksum", loneSurrogate},
        {"/media_files/0/url", 7},
        {"/media_files/0/fileName", Json::object()},
        {"/media_files/0/size", -1},
        {"/media_files/0/size", 2.5},
        {"/media_files/0/size", "1234"},
        {"/media_files/0/extraKeys", "x"},
        {"/media_files/0/extraKeys/0", "x"},
        {"/media_files/0/extraKeys/1/encryptedKey", 1},
        {"/media_files", Json::object()},
        {"/media_files", "files"},
        {"/media_files/0", "file"},
        {"/upload_uuid", Json::array({"up-1"})},
        {"/upload_target", "stor-1"},
        {"/upload_target/kivostor_kivo_id", 1},
        {"/upload_target/kivostor_kivo_id", "stor-1" + std::string(1, '\0')},
        {"/status", 200},
        {"/status/code", "200"},
        {"/status/code", 200.5},
        {"/status/code", -0.0},
        {"/status/code", 4294967496.0},
        {"/status/code", Json::array({200})},
        {"/status/detailCode", "422"},
        {"/status/detailCode", true},
        {"/status/message", 1},
    };
    for (const auto& c : wrong) {
        // Escapes non-ASCII characters and replaces invalid UTF-8, because a strict dump() would
        // throw on the lone surrogate.
        SCOPED_TRACE(std::string(c.place) + " = " + c.value.dump(-1, ' ', true, Json::error_handler_t::replace));
        LogCapture::instance().clear();
        // Starts from a notice for another file, "sum-2". Were it taken in spite of the bad
        // member, the file row would change and the local copies would go.
        Json payload = notice("up-1", "kivoStor", 200, 0, "sum-2");
        payload[Json::json_pointer(c.place)] = c.value;
        Subscriber subscriber;
        receive(payload);

        // Compares all four tables at once, so a notice that is refused halfway, after a first
        // write, fails here.
        EXPECT_EQ(tables().toStdString(), before.toStdString());
        EXPECT_TRUE(QFile::exists(QString::fromStdString(own.mediaFile.encryptedFilePath)));
        EXPECT_TRUE(QFile::exists(QString::fromStdString(own.mediaFile.decryptedFilePath)));
        EXPECT_TRUE(subscriber.heard.empty());
        // Refused by its reader, or (a surrogate half in UTF-8) by the parser already.
        EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("Refusing the status of upload")) ||
                    LogCapture::instance().contains(QStringLiteral("Cannot parse CN payload JSON")));
    }

    // The same notice, well typed, is taken: the table above refused each
    // for the one member it changed.
    receive(notice("up-1", "kivoStor", 200, 0, "sum-2"));
    EXPECT_EQ(MediaFileDao::selectOneWithId(own.mediaFile.id).checksum, "sum-2");
}

// A notice that leaves the file out, or its checksum, says nothing of the
// file: its row and copies stay, and only the status (and a location given)
// is taken.
TEST_F(KxUploadStatusNoticeTest, ANoticeWithoutTheFileOrItsChecksumKeepsTheFile)
{
    const MediaFileUpload own = ownUpload("up-1", MediaFileUpload::ShareType::KivoStor);
    const MediaFile before = MediaFileDao::selectOneWithId(own.mediaFile.id);

    // Four notices follow, each leaving out the file or its checksum in another way: no
    // media_files, an empty array, a null checksum and an empty one. Their codes 500, 400, 400 and
    // 200 tell them apart in the event list.
    Json noFile = notice("up-1", "kivoStor", 500);
    noFile.erase("media_files");
    receive(noFile);
    Json emptyFiles = notice("up-1", "kivoStor", 400);
    emptyFiles["media_files"] = Json::array();
    receive(emptyFiles);
    // notice() builds the url from the checksum it is given. The location therefore stays
    // "files/sum-2" after the checksum itself is taken out.
    Json nullChecksum = notice("up-1", "kivoStor", 400, 0, "sum-2");
    // Null counts as left out, unlike a number or an array in this place, which gets the whole
    // notice refused.
    nullChecksum["media_files"][0]["checksum"] = nullptr;
    receive(nullChecksum);
    Json emptyChecksum = notice("up-1", "kivoStor", 200, 0, "sum-2");
    emptyChecksum["media_files"][0]["checksum"] = "";
    receive(emptyChecksum);

    const MediaFile after = MediaFileDao::selectOneWithId(own.mediaFile.id);
    EXPECT_EQ(after.fileName, before.fileName);
    EXPECT_EQ(after.checksum, "sum-1");
    EXPECT_EQ(after.key, "own-key");
    EXPECT_EQ(after.encryptedFilePath, own.mediaFile.encryptedFilePath);
    EXPECT_EQ(after.decryptedFilePath, own.mediaFile.decryptedFilePath);
    // The last two gave a location.
    EXPECT_EQ(after.url, "files/sum-2");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(own.mediaFile.encryptedFilePath)));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(own.mediaFile.decryptedFilePath)));
    EXPECT_EQ(MediaFileUploadDao::selectOneWithId(own.id).status, Status::UploadedToKivoStor);
    // Each of the four notices added its own status event, so leaving out the file did not hold
    // back the status.
    EXPECT_EQ(eventTypes(own.id), (std::vector<EventType>{EventType::KivoStorFailed, EventType::KivoStorFailed,
                                                           EventType::KivoStorFailed,
                                                           EventType::UploadedToKivoStor}));

    // Without a code there is no status to store.
    Json noCode = notice("up-1", "kivoStor", 500);
    // Built with 500, but the code is removed before sending. The status must stay at the last one
    // stored, and a fifth event must not appear.
    noCode["status"].erase("code");
    receive(noCode);
    EXPECT_EQ(MediaFileUploadDao::selectOneWithId(own.id).status, Status::UploadedToKivoStor);
    EXPECT_EQ(eventTypes(own.id).size(), 4u);
}

// Age counts from the upload's Created or Synced event; later events do not
// make it younger.
TEST_F(KxUploadStatusNoticeTest, OldUploadsAndAllUploadsGoWithTheirFilesAndRows)
{
    constexpr int64_t day = 86400;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // Makes an upload with two events: the first at the given time and a later one a day old. If
    // age counted from the latest event, all three uploads would be one day old and none would be
    // deleted.
    auto upload = [&](const std::string& uuid, EventType first, int64_t firstAt) {
        MediaFileUpload made = ownUpload(uuid, MediaFileUpload::ShareType::KivoStor);
        for (const auto& [type, at] :
             {std::make_pair(first, firstAt), std::make_pair(EventType::UploadedToKivoStor, now - day)}) {
            MediaFileUploadEvent event;
            event.uploadId = made.id;
            event.type = type;
            event.timestamp = at;
            EXPECT_GT(KxBaseDao<MediaFileUploadEvent>::insert(&event, kx()), 0);
        }
        return made;
    };
    // With a limit of 30 days, the two at 31 days are too old and the one at 29 is not. The day of
    // margin on either side keeps the test's running time from mattering.
    const MediaFileUpload old = upload("old", EventType::Created, now - 31 * day);
    const MediaFileUpload oldSynced = upload("old-synced", EventType::Synced, now - 31 * day);
    const MediaFileUpload young = upload("young", EventType::Created, now - 29 * day);

    // Zero days deletes nothing; it does not mean "older than now".
    UploadToKivoStorTask::deleteOldUploads(0);
    EXPECT_EQ(qtCount(QStringLiteral("kx_media_file_upload")), 3);
    UploadToKivoStorTask::deleteOldUploads(30);
    EXPECT_TRUE(MediaFileUploadDao::selectOneWithId(old.id).isEmpty());
    EXPECT_TRUE(MediaFileUploadDao::selectOneWithId(oldSynced.id).isEmpty());
    EXPECT_FALSE(MediaFileUploadDao::selectOneWithId(young.id).isEmpty());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(young.mediaFile.encryptedFilePath)));
    // An old upload goes completely: row, events, and both the encrypted and the decrypted copy.
    for (const MediaFileUpload* gone : {&old, &oldSynced}) {
        EXPECT_FALSE(QFile::exists(QString::fromStdString(gone->mediaFile.encryptedFilePath)));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(gone->mediaFile.decryptedFilePath)));
        EXPECT_TRUE(eventTypes(gone->id).empty());
    }
    // The file row left is the young upload's; those of the two deleted uploads went with them.
    EXPECT_EQ(qtCount(QStringLiteral("kx_media_file")), 1);

    // Every upload, its plain copy included.
    UploadToKivoStorTask::deleteAllUploads();
    // deleteAllUploads() asks for no age, so the 29-day-old upload goes too, and no event or file
    // row may be left without its upload.
    EXPECT_EQ(qtCount(QStringLiteral("kx_media_file_upload")), 0);
    EXPECT_EQ(qtCount(QStringLiteral("kx_media_file_upload_event")), 0);
    EXPECT_EQ(qtCount(QStringLiteral("kx_media_file")), 0);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(young.mediaFile.encryptedFilePath)));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(young.mediaFile.decryptedFilePath)));
}

} // namespace
