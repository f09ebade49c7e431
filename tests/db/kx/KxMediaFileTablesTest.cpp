// The media file, upload and upload event tables on a migrated file.
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/crypto/KxEvpKey.h"
#include "duvoz/duvoz/dao/KxMediaFileDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadEventDao.h"

#include "KxTableTest.h"
#include "TestKeys.h"

#include <ctime>
#include <functional>
#include <string>
#include <vector>

using namespace kivo::test;
using kx::MediaFile;
using kx::MediaFileDao;
using kx::MediaFileUpload;
using kx::MediaFileUploadDao;
using kx::MediaFileUploadEvent;
using kx::MediaFileUploadEventDao;
using OnClientStatus = MediaFileUpload::OnClientStatus;
using ShareType = MediaFileUpload::ShareType;

namespace {

// Stores media files, uploads and upload events through kxlib's table classes and checks what
// comes back, with raw SQL for NULL columns and for rows that kxlib would not leave behind. An
// upload refers to its media file by id and an event to its upload, so the helpers store a file
// before its upload, and the tests store an upload before its events. Selection for resuming,
// counts and pages depend on the upload's status and destination together with the file's age and
// archive mark. The last fixture runs the same statements without a database and expects neutral
// values and one logged error for each.
constexpr int64_t day = 86400;

// Whole seconds, as the timestamps are stored. Used as a default argument it is evaluated at each
// call, so each stored file gets the time of its own insert.
int64_t now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

class KxMediaFileTablesTest : public KxTableTest
{
protected:
    // A stored media file; its id is in the record.
    MediaFile storedFile(const std::string& name, int32_t status = MediaFile::NotArchived,
                         int64_t timestamp = now())
    {
        MediaFile file;
        file.fileName = name;
        file.mime = "application/pdf";
        file.status = status;
        file.timestamp = timestamp;
        // The insert writes the new id into the record, which is why it takes a pointer. EXPECT is
        // used because a fatal assertion cannot stand in a function that returns a value.
        EXPECT_GT(MediaFileDao::insert(&file, kx()), 0);
        return file;
    }

    // A stored upload of a new media file; its id is returned.
    int storedUpload(ShareType shareType, OnClientStatus status, int32_t fileStatus = MediaFile::NotArchived,
                     int64_t timestamp = now())
    {
        MediaFileUpload upload;
        // The number goes into both names: the first upload of a test is "upload-1" with
        // "file-1.pdf", and a later test relies on these names.
        upload.uploadUuid = "upload-" + std::to_string(++m_uploads);
        upload.shareType = shareType;
        upload.status = status;
        // The file has to be stored first: the upload's row keeps the file's id, which exists only
        // after its insert.
        upload.mediaFile = storedFile("file-" + std::to_string(m_uploads) + ".pdf", fileStatus, timestamp);
        EXPECT_GT(MediaFileUploadDao::insert(&upload, kx()), 0);
        return upload.id;
    }

    // Keeps the order of the result, so comparing the ids checks the sorting as well as the
    // selection.
    static std::vector<int> idsOf(const std::vector<MediaFileUpload>& uploads)
    {
        std::vector<int> ids;
        for (const MediaFileUpload& upload : uploads)
            ids.push_back(upload.id);
        return ids;
    }

    // Most tests end by expecting 0 here, because a failed statement and an empty result can give
    // the same return value.
    static int exceptionLines() { return errorLines("DB exception for query"); }

private:
    // GoogleTest creates a new fixture object for each test, so the numbering starts again at 1.
    int m_uploads = 0;
};

// The signed-in user's key as kxlib's crypto object holds it, for a test.
class SignedInKey
{
public:
    // Makes this object's key the one that kxlib's global crypto object offers. The public key is
    // derived from the private one, so the two always belong together.
    SignedInKey()
    {
        const std::string publicPem = kx::EvpKey::readPrivateKey(Rsa2048Pem, std::string()).publicKeyPem();
        EXPECT_TRUE(m_crypto.setKeys(publicPem, Rsa2048Pem, std::string()));
        kx::Crypto::setInstance(&m_crypto);
    }
    // The global pointer is cleared before m_crypto is destroyed, since a destructor's body runs
    // before its members go away. Later tests then start without a signed-in key, which the
    // fallback to the first extra key depends on.
    ~SignedInKey() { kx::Crypto::setInstance(nullptr); }
    std::string md5() const { return m_crypto.publicKeyMd5(); }

private:
    kx::Crypto m_crypto;
};

// The enum values are used as indexes into the column names, so both must keep the same order.
// Comparing the size with the last enumerator plus one catches a name missing on either side, and
// the single lookups catch a shift in between.
TEST_F(KxMediaFileTablesTest, ColumnIndexesNameTheCatalogueColumns)
{
    EXPECT_EQ(MediaFileDao::columnNames.size(), MediaFileDao::ExtraKeyKivoId + 1u);
    EXPECT_EQ(MediaFileDao::columnNames[MediaFileDao::Timestamp], "timestamp");
    EXPECT_EQ(MediaFileDao::columnNames[MediaFileDao::ExtraKeyKivoId], "extra_key_kivo_id");
    EXPECT_EQ(MediaFileUploadDao::columnNames.size(), MediaFileUploadDao::StatusMessage + 1u);
    EXPECT_EQ(MediaFileUploadDao::columnNames[MediaFileUploadDao::MediaFileId], "media_file_id");
    EXPECT_EQ(MediaFileUploadDao::columnNames[MediaFileUploadDao::ShareType], "share_type");
    EXPECT_EQ(MediaFileUploadEventDao::columnNames.size(), MediaFileUploadEventDao::Message + 1u);
    EXPECT_EQ(MediaFileUploadEventDao::columnNames[MediaFileUploadEventDao::UploadId], "upload_id");
}

TEST_F(KxMediaFileTablesTest, AMediaFileReadsBackAsStoredWithTheExtraKeyWrappedForTheUser)
{
    // Has to exist before the insert: the row has room for one extra key, and the signed-in user's
    // md5 decides which one is stored.
    const SignedInKey key;
    MediaFile file;
    file.mime = "image/png";
    file.key = "a2V5|aXY=";
    file.fileName = "scan.png";
    // Above 2147483647, the largest signed 32-bit value, so a size narrowed to int on the way in
    // or out would come back negative.
    file.size = 3000000000u;
    file.checksum = "sum";
    file.thumbnail = "thumb";
    file.url = "https://files.example/f/1";
    file.encryptedFilePath = "/data/media_files/x.enc";
    file.decryptedFilePath = "/data/media_files/decrypted/scan.png";
    file.filePath = "/home/me/scan.png";
    file.status = MediaFile::KivoStorUploadFile;
    file.timestamp = 1583071509;
    file.encryptionMethod = "aes-256-cbc";
    file.encryptedKey = "for-the-archive";
    file.publicKeyMd5 = "md5-archive";
    // The user's own entry is in the middle, so keeping simply the first or the last one would
    // fail the test.
    file.extraKeys = {{"for-a-colleague", "k-colleague", "md5-colleague"},
                      {"for-me", "k-me", key.md5()},
                      {"for-another", "k-another", "md5-another"}};
    ASSERT_GT(MediaFileDao::insert(&file, kx()), 0);
    ASSERT_GT(file.id, 0);

    // Read as a 64-bit number straight from the column, to tell an error in storing from an error
    // in reading.
    EXPECT_EQ(qtValue(QStringLiteral("SELECT size FROM kx_media_file WHERE id = ?"), {file.id}).toLongLong(),
              3000000000LL);
    const MediaFile read = MediaFileDao::selectOneWithId(file.id);
    EXPECT_EQ(read.id, file.id);
    EXPECT_EQ(read.mime, file.mime);
    EXPECT_EQ(read.key, file.key);
    EXPECT_EQ(read.fileName, file.fileName);
    EXPECT_EQ(read.size, 3000000000u);
    EXPECT_EQ(read.checksum, file.checksum);
    EXPECT_EQ(read.thumbnail, file.thumbnail);
    EXPECT_EQ(read.url, file.url);
    EXPECT_EQ(read.encryptedFilePath, file.encryptedFilePath);
    EXPECT_EQ(read.decryptedFilePath, file.decryptedFilePath);
    EXPECT_EQ(read.filePath, ""); // never stored
    EXPECT_EQ(read.status, file.status);
    EXPECT_EQ(read.timestamp, file.timestamp);
    EXPECT_EQ(read.encryptionMethod, file.encryptionMethod);
    EXPECT_EQ(read.encryptedKey, file.encryptedKey);
    EXPECT_EQ(read.publicKeyMd5, file.publicKeyMd5);
    // Of the three keys one comes back, the entry whose md5 is that of the signed-in key.
    EXPECT_EQ(read.extraKeys, (std::vector<MediaFile::ExtraKeyDescriptor>{file.extraKeys[1]}));
}

TEST_F(KxMediaFileTablesTest, WithoutAKeyOfTheUsersTheFirstExtraKeyIsKept)
{
    MediaFile file = storedFile("a.pdf");
    // No SignedInKey is in scope, so neither md5 can match. Storing goes through update here,
    // which shows that the choice of one key is not limited to the insert.
    file.extraKeys = {{"first", "k1", "md5-1"}, {"second", "k2", "md5-2"}};
    ASSERT_TRUE(MediaFileDao::update(file, kx()));
    EXPECT_EQ(MediaFileDao::selectOneWithId(file.id).extraKeys,
              (std::vector<MediaFile::ExtraKeyDescriptor>{file.extraKeys[0]}));
}

TEST_F(KxMediaFileTablesTest, EmptyOrNullExtraKeyColumnsGiveNoExtraKey)
{
    const MediaFile stored = storedFile("a.pdf");
    EXPECT_TRUE(MediaFileDao::selectOneWithId(stored.id).extraKeys.empty());
    // Inserted past kxlib so that the columns other than the id and the name get no value from it.
    // The file stored above covers the extra key columns as kxlib itself leaves them.
    qtExec(QStringLiteral("INSERT INTO kx_media_file (file_name) VALUES ('old.pdf')"));
    const int old =
        qtValue(QStringLiteral("SELECT id FROM kx_media_file WHERE file_name = 'old.pdf'")).toInt();
    const MediaFile read = MediaFileDao::selectOneWithId(old);
    EXPECT_EQ(read.fileName, "old.pdf");
    EXPECT_TRUE(read.extraKeys.empty());
    EXPECT_EQ(read.size, 0u);
    EXPECT_EQ(read.timestamp, 0);
    // No row has an id this high; a missing file is an empty record and not an error.
    EXPECT_TRUE(MediaFileDao::selectOneWithId(old + 100).isEmpty());
}

TEST_F(KxMediaFileTablesTest, NamedUpdatesChangeOneColumnOfOneRow)
{
    const MediaFile a = storedFile("a.pdf");
    const MediaFile b = storedFile("b.pdf");
    EXPECT_TRUE(MediaFileDao::updateUrl(a.id, "https://files.example/a", kx()));
    EXPECT_TRUE(MediaFileDao::updateEncryptedFilePath(a.id, "/m/a.enc", kx()));
    EXPECT_TRUE(MediaFileDao::updateDecryptedFilePath(a.id, "/m/decrypted/a.pdf", kx()));
    // The result tells whether a row was changed, so an unknown id gives false without a logged
    // exception.
    EXPECT_FALSE(MediaFileDao::updateUrl(b.id + 100, "https://files.example/none", kx()));

    const MediaFile readA = MediaFileDao::selectOneWithId(a.id);
    EXPECT_EQ(readA.url, "https://files.example/a");
    EXPECT_EQ(readA.encryptedFilePath, "/m/a.enc");
    EXPECT_EQ(readA.decryptedFilePath, "/m/decrypted/a.pdf");
    // The second file is there to show that the updates are limited to the given id.
    EXPECT_EQ(MediaFileDao::selectOneWithId(b.id).url, "");
    EXPECT_EQ(exceptionLines(), 0);
}

TEST_F(KxMediaFileTablesTest, AnUploadIsReadWithItsMediaFile)
{
    const int id = storedUpload(ShareType::Emr, OnClientStatus::Pending, MediaFile::EmrUploadFile);
    MediaFileUpload upload = MediaFileUploadDao::selectOneWithId(id);
    ASSERT_FALSE(upload.isEmpty());
    EXPECT_EQ(upload.uploadUuid, "upload-1");
    EXPECT_EQ(upload.shareType, ShareType::Emr);
    EXPECT_EQ(upload.status, OnClientStatus::Pending);
    EXPECT_EQ(upload.mediaFile.fileName, "file-1.pdf");
    EXPECT_EQ(upload.mediaFile.status, MediaFile::EmrUploadFile);
    // The lookup also works from the file's side: its id leads back to the upload that refers to
    // it.
    EXPECT_EQ(MediaFileUploadDao::selectOneWithMediaFileId(upload.mediaFile.id).id, id);

    // The status can be set by id with a message, as here, or from a changed record, as further
    // down. Both return true for an existing row.
    EXPECT_TRUE(MediaFileUploadDao::updateStatus(id, OnClientStatus::TargetFailed, "EMR said no", kx()));
    upload = MediaFileUploadDao::selectOneWithId(id);
    EXPECT_EQ(upload.status, OnClientStatus::TargetFailed);
    EXPECT_EQ(upload.statusMessage, "EMR said no");
    upload.status = OnClientStatus::TargetSucceeded;
    upload.statusMessage.clear();
    EXPECT_TRUE(MediaFileUploadDao::updateStatus(upload, kx()));
    EXPECT_EQ(MediaFileUploadDao::selectOneWithId(id).status, OnClientStatus::TargetSucceeded);
    EXPECT_FALSE(MediaFileUploadDao::updateStatus(id + 100, OnClientStatus::Pending, "", kx()));

    // Without its media file's row an upload is not found.
    qtExec(QStringLiteral("DELETE FROM kx_media_file WHERE id = ?"), {upload.mediaFile.id});
    EXPECT_TRUE(MediaFileUploadDao::selectOneWithId(id).isEmpty());
    EXPECT_TRUE(MediaFileUploadDao::selectOneWithId(id + 100).isEmpty());
    EXPECT_EQ(exceptionLines(), 0);
}

TEST_F(KxMediaFileTablesTest, AnUploadCutOffWhileUploadingIsResumedOnlyOnceMarkedFailed)
{
    // Four states in the order of their ids: in progress, received by the archive, failed and not
    // yet started. Just the last two may be picked up. The one in progress has the lowest id, so a
    // selection that ignored the status would return it first.
    const int uploading = storedUpload(ShareType::KivoStor, OnClientStatus::Uploading);
    const int done = storedUpload(ShareType::KivoStor, OnClientStatus::UploadedToKivoStor);
    const int failed = storedUpload(ShareType::KivoStor, OnClientStatus::NetworkError);
    const int pending = storedUpload(ShareType::Fax, OnClientStatus::Pending);

    // Both the failed and the pending upload qualify, and the one with the lower id comes first.
    EXPECT_EQ(MediaFileUploadDao::selectOneToResume().id, failed);
    // Passed over (it failed this round): the next in line.
    EXPECT_EQ(MediaFileUploadDao::selectOneToResume({failed}).id, pending);
    EXPECT_EQ(MediaFileUploadDao::selectOneToResumeYoungerThenDays(30, {failed}).id, pending);
    EXPECT_TRUE(MediaFileUploadDao::selectOneToResume({failed, pending}).isEmpty());
    // A refusal is not taken up by itself.
    ASSERT_TRUE(MediaFileUploadDao::updateStatus(failed, OnClientStatus::UploadRefused, "", kx()));
    EXPECT_EQ(MediaFileUploadDao::selectOneToResume().id, pending);
    EXPECT_EQ(MediaFileUploadDao::selectOneWithId(failed).status, OnClientStatus::UploadRefused);
    // For an archive upload the archive's receipt is the end, so it is not resumed any more.
    ASSERT_TRUE(MediaFileUploadDao::updateStatus(failed, OnClientStatus::UploadedToKivoStor, "", kx()));
    EXPECT_EQ(MediaFileUploadDao::selectOneToResume().id, pending);
    // With this the last candidate is finished. The upload still marked Uploading is left, and
    // both selections must pass it over.
    ASSERT_TRUE(MediaFileUploadDao::updateStatus(pending, OnClientStatus::TargetSucceeded, "", kx()));
    EXPECT_TRUE(MediaFileUploadDao::selectOneToResume().isEmpty());
    EXPECT_TRUE(MediaFileUploadDao::selectOneToResumeYoungerThenDays(30).isEmpty());

    // The first call finds one upload in progress and changes it; the second finds none and
    // returns false. The result therefore means "something was changed", not "the statement ran".
    EXPECT_TRUE(MediaFileUploadDao::updateUploadingStatusToFailedStatus(kx()));
    EXPECT_FALSE(MediaFileUploadDao::updateUploadingStatusToFailedStatus(kx()));
    const MediaFileUpload resumed = MediaFileUploadDao::selectOneToResume();
    EXPECT_EQ(resumed.id, uploading);
    // Uploading has become NetworkError, a state that may be resumed, while the finished upload
    // keeps its status.
    EXPECT_EQ(resumed.status, OnClientStatus::NetworkError);
    EXPECT_EQ(MediaFileUploadDao::selectOneWithId(done).status, OnClientStatus::UploadedToKivoStor);
    EXPECT_EQ(exceptionLines(), 0);
}

TEST_F(KxMediaFileTablesTest, OnlyFilesYoungerThanTheDaysAreResumed)
{
    // The ages lie a whole day to either side of the 30 day limit, so the seconds that pass during
    // the test cannot change the outcome.
    const int old =
        storedUpload(ShareType::KivoStor, OnClientStatus::Pending, MediaFile::NotArchived, now() - 31 * day);
    const int busy =
        storedUpload(ShareType::KivoStor, OnClientStatus::Uploading, MediaFile::NotArchived, now());
    const int young = storedUpload(ShareType::KivoStor, OnClientStatus::NetworkError, MediaFile::NotArchived,
                                   now() - 29 * day);
    // With 30 days the 31 day old file is out, and the newest one is passed over because it is
    // uploading, which leaves the 29 day old one.
    EXPECT_EQ(MediaFileUploadDao::selectOneToResumeYoungerThenDays(30).id, young);
    // Within 32 days both qualify, and the lower id wins over the younger file.
    EXPECT_EQ(MediaFileUploadDao::selectOneToResumeYoungerThenDays(32).id, old);
    // Both candidates are older than 28 days. The busy upload is young enough, but its status
    // keeps it out.
    EXPECT_TRUE(MediaFileUploadDao::selectOneToResumeYoungerThenDays(28).isEmpty());
    EXPECT_TRUE(MediaFileUploadDao::selectOneToResumeYoungerThenDays(-1).isEmpty());
    EXPECT_EQ(MediaFileUploadDao::selectOneToResume().id, old);
    EXPECT_NE(busy, 0);
    EXPECT_EQ(exceptionLines(), 0);
}

TEST_F(KxMediaFileTablesTest, CountsByDestinationStatusAndArchiveMark)
{
    // Each destination has finished and unfinished uploads with differing archive marks, so a
    // count that drops one of its conditions gives another number.
    storedUpload(ShareType::Emr, OnClientStatus::TargetSucceeded);
    storedUpload(ShareType::Emr, OnClientStatus::TargetSucceeded, MediaFile::Archived);
    storedUpload(ShareType::Emr, OnClientStatus::UploadedToKivoStor);
    storedUpload(ShareType::Emr, OnClientStatus::Pending, MediaFile::Archived);
    storedUpload(ShareType::KivoStor, OnClientStatus::UploadedToKivoStor);
    storedUpload(ShareType::KivoStor, OnClientStatus::TargetSucceeded);
    storedUpload(ShareType::KivoStor, OnClientStatus::Pending, MediaFile::Archived);

    // Without the flag the archive mark does not matter: the 4 EMR uploads are the 2 marked and
    // the 2 unmarked ones counted below.
    EXPECT_EQ(MediaFileUploadDao::countWithShareType(ShareType::Emr), 4);
    EXPECT_EQ(MediaFileUploadDao::countWithShareType(ShareType::Fax), 0);
    EXPECT_EQ(MediaFileUploadDao::countWithShareType(ShareType::Emr, true), 2);
    EXPECT_EQ(MediaFileUploadDao::countWithShareType(ShareType::Emr, false), 2);
    EXPECT_EQ(MediaFileUploadDao::countWithShareType(ShareType::KivoStor, true), 1);
    // Finished is the target's success for an EMR, the archive's receipt for an archive upload.
    EXPECT_EQ(MediaFileUploadDao::countSuccessfulWithShareType(ShareType::Emr, false), 1);
    EXPECT_EQ(MediaFileUploadDao::countSuccessfulWithShareType(ShareType::Emr, true), 1);
    // Of the two unmarked archive uploads the one with the archive's receipt counts;
    // TargetSucceeded is not the final state for this destination.
    EXPECT_EQ(MediaFileUploadDao::countSuccessfulWithShareType(ShareType::KivoStor, false), 1);
    // The one marked upload of this destination is still pending, so nothing is counted.
    EXPECT_EQ(MediaFileUploadDao::countSuccessfulWithShareType(ShareType::KivoStor, true), 0);
    // The archive mark plays no part here: one of the two has it and the other does not.
    EXPECT_EQ(
        MediaFileUploadDao::countWithShareTypeAndStatus(ShareType::Emr, OnClientStatus::TargetSucceeded), 2);
    EXPECT_EQ(MediaFileUploadDao::countWithShareTypeAndStatus(ShareType::KivoStor, OnClientStatus::Pending),
              1);
    EXPECT_EQ(exceptionLines(), 0);
}

TEST_F(KxMediaFileTablesTest, PagesOfOneDestinationGoByIdAndAddUpToTheWhole)
{
    std::vector<int> archive;
    // Fax uploads are stored in between, so the archive ids have gaps. An offset applied before
    // the filter on the destination would give the wrong page.
    for (int i = 0; i < 35; ++i) {
        archive.push_back(storedUpload(ShareType::KivoStor, OnClientStatus::Pending));
        storedUpload(ShareType::Fax, OnClientStatus::Pending);
    }
    // A limit of 0 means no limit: all 35 come back, in the order of their ids.
    EXPECT_EQ(idsOf(MediaFileUploadDao::selectWithShareType(ShareType::KivoStor, 0, 0)), archive);
    // Offset 20 and limit 10 give the entries at positions 20 to 29.
    EXPECT_EQ(idsOf(MediaFileUploadDao::selectWithShareType(ShareType::KivoStor, 20, 10)),
              std::vector<int>(archive.begin() + 20, archive.begin() + 30));
    std::vector<int> paged;
    // Four pages at offsets 0, 10, 20 and 30 hold 10, 10, 10 and 5 uploads.
    for (int offset = 0; offset < 40; offset += 10) {
        const std::vector<int> page =
            idsOf(MediaFileUploadDao::selectWithShareType(ShareType::KivoStor, offset, 10));
        EXPECT_LE(page.size(), 10u);
        paged.insert(paged.end(), page.begin(), page.end());
    }
    // Equality with the full list rules out an upload that is missing, repeated or out of order at
    // a page boundary.
    EXPECT_EQ(paged, archive);
    // The offset still counts without a limit: 35 less 30 leaves 5.
    EXPECT_EQ(MediaFileUploadDao::selectWithShareType(ShareType::KivoStor, 30, 0).size(), 5u);
    EXPECT_TRUE(MediaFileUploadDao::selectWithShareType(ShareType::Emr, 0, 0).empty());
    EXPECT_EQ(exceptionLines(), 0);
}

TEST_F(KxMediaFileTablesTest, EventsOfAnUploadInTheOrderWrittenAndRemovedWithIt)
{
    const int upload = storedUpload(ShareType::Fax, OnClientStatus::Pending);
    const int other = storedUpload(ShareType::Fax, OnClientStatus::Pending);
    using Type = MediaFileUploadEvent::Type;
    std::vector<int> events;
    // The other upload's event comes second, so the ids of the events wanted are not consecutive.
    for (const auto& [uploadId, type] : std::vector<std::pair<int, Type>>{{upload, Type::Created},
                                                                          {other, Type::Created},
                                                                          {upload, Type::StartedUploading},
                                                                          {upload, Type::TargetFailed}}) {
        MediaFileUploadEvent event;
        event.uploadId = uploadId;
        event.type = type;
        // The same time for all events, so the time cannot provide the order in which they are
        // expected back.
        event.timestamp = 1583071509;
        event.message = type == Type::TargetFailed ? "line busy" : "";
        ASSERT_GT(MediaFileUploadEventDao::insert(&event, kx()), 0);
        if (uploadId == upload)
            events.push_back(event.id);
    }
    const std::vector<MediaFileUploadEvent> read = MediaFileUploadEventDao::selectWithUploadId(upload);
    ASSERT_EQ(read.size(), 3u);
    for (std::size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(read[i].id, events[i]);
    EXPECT_EQ(read[2].type, Type::TargetFailed);
    EXPECT_EQ(read[2].message, "line busy");
    EXPECT_EQ(read[2].timestamp, 1583071509);

    // The table's cascade does not act: a plain delete leaves the events behind.
    MediaFileUploadDao::delete_(MediaFileUploadDao::Id, std::to_string(other), kx());
    // The upload is gone but its one event is still found, which is why removeWithEvents has to
    // delete the events itself.
    EXPECT_EQ(MediaFileUploadEventDao::selectWithUploadId(other).size(), 1u);

    // Both the events and the upload's row must be gone afterwards.
    EXPECT_TRUE(MediaFileUploadDao::removeWithEvents(upload, kx()));
    EXPECT_TRUE(MediaFileUploadEventDao::selectWithUploadId(upload).empty());
    EXPECT_TRUE(MediaFileUploadDao::selectOneWithId(upload).isEmpty());
    // This upload was already deleted above. Without its row the call returns false and leaves the
    // orphaned event where it is.
    EXPECT_FALSE(MediaFileUploadDao::removeWithEvents(other, kx()));
    EXPECT_EQ(MediaFileUploadEventDao::selectWithUploadId(other).size(), 1u);
    EXPECT_EQ(exceptionLines(), 0);
}

// Before login kxlib's connection is an empty stand-by: every statement
// fails, is logged once and gives its neutral value.
class KxMediaFileTablesWithoutDatabaseTest : public DbTest
{
protected:
    // The base class is set up first and the default instance removed after it. The log is cleared
    // last, so lines written during the setup are not counted as errors of a statement.
    void SetUp() override
    {
        DbTest::SetUp();
        KxDatabase::deleteDefaultInstance();
        LogCapture::instance().clear();
    }
};

TEST_F(KxMediaFileTablesWithoutDatabaseTest, EveryStatementFailsOnceAndGivesNothing)
{
    // Each entry returns true when its statement gave the neutral value: an empty record or list,
    // 0, or false for an update. The updates fetch their connection inside the lambda, so they get
    // the one in place when the statement runs.
    const std::vector<std::function<bool()>> statements = {
        [] { return MediaFileDao::selectOneWithId(1).isEmpty(); },
        [] { return !MediaFileDao::updateUrl(1, "u", *KxDatabase::database()); },
        [] { return MediaFileUploadDao::selectOneWithId(1).isEmpty(); },
        [] { return MediaFileUploadDao::selectOneWithMediaFileId(1).isEmpty(); },
        [] { return MediaFileUploadDao::selectOneToResume().isEmpty(); },
        [] { return MediaFileUploadDao::selectOneToResumeYoungerThenDays(30).isEmpty(); },
        [] { return MediaFileUploadDao::selectWithShareType(ShareType::KivoStor, 0, 10).empty(); },
        [] { return MediaFileUploadDao::countWithShareType(ShareType::KivoStor) == 0; },
        [] { return MediaFileUploadDao::countWithShareType(ShareType::Emr, true) == 0; },
        [] { return MediaFileUploadDao::countSuccessfulWithShareType(ShareType::Emr, false) == 0; },
        [] {
            return MediaFileUploadDao::countWithShareTypeAndStatus(ShareType::Fax, OnClientStatus::Pending) ==
                   0;
        },
        [] {
            return !MediaFileUploadDao::updateStatus(1, OnClientStatus::Pending, "", *KxDatabase::database());
        },
        [] { return !MediaFileUploadDao::updateUploadingStatusToFailedStatus(*KxDatabase::database()); },
        [] { return MediaFileUploadEventDao::selectWithUploadId(1).empty(); },
    };
    for (std::size_t i = 0; i < statements.size(); ++i) {
        // Adds the index to a failure message, as the lambdas have no names of their own.
        SCOPED_TRACE(i);
        // Cleared in each round, so the single line expected below belongs to this statement and
        // cannot make up for a silent one.
        LogCapture::instance().clear();
        EXPECT_TRUE(statements[i]());
        EXPECT_EQ(countLines(QsLogging::ErrorLevel, QStringLiteral("DB exception for query")), 1);
    }
    // A negative number of days runs nothing at all.
    LogCapture::instance().clear();
    // The same empty result as with 30 days above; the log is what shows that no statement was
    // tried.
    EXPECT_TRUE(MediaFileUploadDao::selectOneToResumeYoungerThenDays(-1).isEmpty());
    EXPECT_EQ(countLines(QsLogging::ErrorLevel, QStringLiteral("DB exception for query")), 0);
    // The log was cleared just before, so this covers the call with -1 and not the statements in
    // the loop.
    EXPECT_EQ(countLines(QsLogging::FatalLevel, QStringLiteral("Using crash prevention database")), 0);
}

} // namespace
