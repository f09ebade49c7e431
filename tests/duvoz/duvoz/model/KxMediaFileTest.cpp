// The media file, upload and upload event records: their texts, status
// groups and JSON forms.
#include "duvoz/duvoz/model/KxMediaFile.h"

#include "LogCapture.h"
#include "ScopedTimeZone.h"
#include "VerboseLogs.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

using kivo::test::LogCapture;
using kivo::test::ScopedTimeZone;
using kx::Json;
using kx::MediaFile;
using kx::MediaFileUpload;
using kx::MediaFileUploadEvent;
using OnClientStatus = MediaFileUpload::OnClientStatus;
using ShareType = MediaFileUpload::ShareType;
using StatusForClient = MediaFileUpload::StatusForClient;

namespace {

constexpr int64_t march1st140509Utc = 1583071509; // 2020-03-01T14:05:09Z

// The log capture is one object shared by all tests, so it is emptied before each of them. Tests
// that expect no lines at all rely on this.
class KxMediaFileTest : public ::testing::Test
{
protected:
    void SetUp() override { LogCapture::instance().clear(); }

    // Counts lines of any level, and a line that holds the text twice counts once.
    static int linesContaining(const char* text)
    {
        int count = 0;
        for (const auto& line : LogCapture::instance().lines())
            count += line.text.contains(QLatin1String(text)) ? 1 : 0;
        return count;
    }
    // In whole seconds. Times stamped during a test are compared with a tolerance of five seconds,
    // since the clock moves on between the two readings.
    static int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

    kivo::test::VerboseLogs verbose;
};

// Makes a status from a plain number, so that tables can also hold values outside the known range,
// such as 13 and -1.
OnClientStatus status(int value)
{
    return static_cast<OnClientStatus>(value);
}

// The same for destinations; 4 and -1 are used as unknown ones.
ShareType share(int value)
{
    return static_cast<ShareType>(value);
}

TEST_F(KxMediaFileTest, StatusTextsDependOnTheDestinationWhereTheyShould)
{
    // Only 9 and 10 change with the destination: 9 is "Uploaded to EMR" for 2, "Fax Sent" for 3
    // and the third party text for 0 and 1. Numbers outside the range appear in the text, as in
    // "Unknown (13)", while 0 is a bare "Unknown".
    const struct
    {
        int status;
        int shareType;
        const char* text;
    } cases[] = {
        {0, 1, "Unknown"},
        {1, 1, "Pending"},
        {2, 2, "Uploading"},
        {3, 1, "Uploading Failed (Network Error)"},
        {4, 1, "Uploaded to Kivo Cloud"},
        {5, 1, "Uploaded to KivoSTOR"},
        {6, 1, "Uploading Failed (KivoSTOR Error)"},
        {7, 2, "Uploading Failed (KivoSTOR Error)"},
        {8, 3, "Uploading Failed (KivoSTOR Error)"},
        {9, 2, "Uploaded to EMR"},
        {9, 3, "Fax Sent"},
        {9, 0, "Uploaded to third party system"},
        {9, 1, "Uploaded to third party system"},
        {10, 1, "Third party failure"},
        {10, 2, "Uploading Failed (EMR Error)"},
        {10, 3, "Fax Failed"},
        {11, 3, "Uploading Failed (File Not Found)"},
        {12, 1, "Uploading Failed (Refused by Kivo Cloud)"},
        {13, 1, "Unknown (13)"},
        {-1, 1, "Unknown (-1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + "/" + std::to_string(c.shareType));
        EXPECT_EQ(MediaFileUpload::statusToUiText(status(c.status), share(c.shareType)), c.text);
        // The member function has to give the same text from the upload's own status and shareType
        // as the static one does from its arguments.
        MediaFileUpload upload;
        upload.status = status(c.status);
        upload.shareType = share(c.shareType);
        EXPECT_EQ(upload.statusToUiText(), c.text);
    }
}

TEST_F(KxMediaFileTest, EventAndShareTypeTexts)
{
    using Type = MediaFileUploadEvent::Type;
    // Only 7 and 8 depend on the destination. -1 has a text of its own, while -2 and 9 fall
    // through to "Unknown" with the number.
    const struct
    {
        int type;
        int shareType;
        const char* text;
    } cases[] = {
        {-1, 2, "None (bug in code)"},
        {0, 1, "Created"},
        {1, 1, "Synced"},
        {2, 1, "Started Uploading"},
        {3, 1, "Failed (Kivo Cloud)"},
        {4, 1, "Uploaded to Kivo Cloud"},
        {5, 1, "Failed (KivoSTOR)"},
        {6, 1, "Uploaded to KivoSTOR"},
        {7, 2, "EMR upload failed"},
        {7, 3, "Fax sending failed"},
        {7, 1, "Third party failure"},
        {8, 2, "EMR upload succeeded"},
        {8, 3, "Fax sent"},
        {8, 0, "Third party success"},
        {9, 1, "Unknown (9)"},
        {-2, 1, "Unknown (-2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.shareType));
        EXPECT_EQ(MediaFileUploadEvent::typeToString(static_cast<Type>(c.type), share(c.shareType)), c.text);
    }
    // An event does not know its upload's destination.
    MediaFileUploadEvent event;
    // The member function therefore gives the third party text, as the row {8, 0} does, even for
    // an event of a fax or EMR upload. Callers who know the destination get the exact text from
    // the static function.
    event.type = Type::TargetSucceeded;
    EXPECT_EQ(event.typeToString(), "Third party success");
    event.type = Type::TargetFailed;
    EXPECT_EQ(event.typeToString(), "Third party failure");

    // The index is the destination's number. 4 is one past the last and reads as "Unknown"; -1
    // cannot be an index, so it is checked separately.
    const std::vector<std::string> shareTexts = {"Unknown", "kivoSTOR", "EMR", "FAX", "Unknown"};
    for (int value = 0; value < 5; ++value)
        EXPECT_EQ(MediaFileUpload::shareTypeToString(share(value)), shareTexts[value]) << value;
    EXPECT_STREQ(MediaFileUpload::shareTypeToString(share(-1)), "Unknown");
}

TEST_F(KxMediaFileTest, StatusGroups)
{
    // The loop runs one step past the known values at both ends, so -1 and 13 are shown to belong
    // to no group.
    const std::vector<int> failed = {3, 6, 7, 8, 10, 11, 12};
    for (int value = -1; value <= 13; ++value) {
        SCOPED_TRACE(value);
        MediaFileUpload upload;
        upload.status = status(value);
        const bool isFailed = std::find(failed.begin(), failed.end(), value) != failed.end();
        EXPECT_EQ(upload.isFailed(), isFailed);
        // Every failure can be retried, including a missing file (11) and a refusal by the cloud
        // (12).
        EXPECT_EQ(upload.canRetry(), isFailed);
        // Only 5 counts as uploaded. 4, in the cloud but not yet in KivoSTOR, does not, and
        // neither does 9, the success of another destination.
        EXPECT_EQ(upload.isUploaded(), value == 5);
        // Resumable is narrower than retryable: just pending (1) and the network failure (3). An
        // upload marked as running (2) is neither.
        EXPECT_EQ(MediaFileUpload::isResumable(status(value)), value == 1 || value == 3);
    }
    // KivoSTOR has a finished status of its own. The other destinations share one, and an unknown
    // destination is treated like them.
    EXPECT_EQ(MediaFileUpload::finishedStatus(ShareType::KivoStor), OnClientStatus::UploadedToKivoStor);
    for (ShareType other : {ShareType::Unknown, ShareType::Emr, ShareType::Fax})
        EXPECT_EQ(MediaFileUpload::finishedStatus(other), OnClientStatus::TargetSucceeded);
}

TEST_F(KxMediaFileTest, ServerCodesMapToStatusesAndAnUnknownCodeIsLogged)
{
    const std::vector<std::pair<int, OnClientStatus>> codes = {
        {200, OnClientStatus::UploadedToKivoStor},  {201, OnClientStatus::TargetSucceeded},
        {400, OnClientStatus::KivoStorFailed},      {401, OnClientStatus::TargetFailed},
        {500, OnClientStatus::KivoStorServerError},
    };
    for (const auto& [code, expected] : codes)
        EXPECT_EQ(MediaFileUpload::kivoStorStatusCodeToUploadStatus(static_cast<StatusForClient>(code)),
                  expected);
    // Has to come before the unknown code below, which adds a line to the same log.
    EXPECT_TRUE(LogCapture::instance().lines().isEmpty());

    EXPECT_EQ(MediaFileUpload::kivoStorStatusCodeToUploadStatus(static_cast<StatusForClient>(404)),
              OnClientStatus::Unknown);
    // One line in all, and it names the number that was not understood.
    EXPECT_EQ(LogCapture::instance().lines().size(), 1);
    EXPECT_EQ(linesContaining("Unexpected KivoStorStatusCode: 404"), 1);
}

TEST_F(KxMediaFileTest, LocalCopiesDecideWhatCanBeViewedDecryptedOrDownloaded)
{
    // Without paths, key or address every question is answered with no, and the missing time is
    // shown as "" rather than as a date in 1970.
    const MediaFile initial;
    EXPECT_TRUE(initial.isEmpty());
    EXPECT_EQ(initial.filePathForView(), "");
    EXPECT_FALSE(initial.isCanView());
    EXPECT_FALSE(initial.isCanDecrypt());
    EXPECT_FALSE(initial.hasKeyToDecrypt());
    EXPECT_FALSE(initial.isCanDownload());
    EXPECT_EQ(initial.timestampToUiText(), "");

    QTemporaryDir folder;
    // Creates an empty file and returns its path. Its existence is enough for the checks below, as
    // the content is never read. The folder removes itself and its files at the end of the test.
    const auto touch = [&folder](const char* name) {
        QFile file(folder.filePath(QLatin1String(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return file.fileName().toStdString();
    };
    MediaFile file;
    // This path is set but the file is never created, so the view falls back to the decrypted
    // copy. A path alone does not count.
    file.filePath = folder.filePath(QStringLiteral("gone.pdf")).toStdString();
    file.decryptedFilePath = touch("decrypted.pdf");
    file.encryptedFilePath = touch("encrypted.bin");
    EXPECT_EQ(file.filePathForView(), file.decryptedFilePath);
    EXPECT_TRUE(file.isCanView());
    // The encrypted copy is there, but nothing opens it without the key.
    EXPECT_FALSE(file.isCanDecrypt());
    // Nothing but the key changes here, so the encrypted copy and a key together make the file
    // decryptable.
    file.key = "a2V5|aXY=";
    EXPECT_TRUE(file.isCanDecrypt());
    // Once the source file exists it is preferred to the decrypted copy, which is still there.
    file.filePath = touch("source.pdf");
    EXPECT_EQ(file.filePathForView(), file.filePath);
    // Local copies do not rule out a download: all three files exist at this point.
    file.url = "https://files.example/f/1";
    EXPECT_TRUE(file.isCanDownload());
}

TEST_F(KxMediaFileTest, AnEmptyMediaFileWritesExactlySixMembers)
{
    const Json json = MediaFile().toJson();
    // Members come out sorted by name, so the comparison covers both which ones are written and
    // their order.
    std::vector<std::string> keys;
    for (const auto& member : json.items())
        keys.push_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"encryptedKey", "encryptionMethod", "fileName", "mime",
                                              "publicKeyMd5", "size"}));
}

TEST_F(KxMediaFileTest, AWrittenMediaFileNamesItsKeysButNeverThePlainKeyOrLocalPaths)
{
    MediaFile file;
    file.id = 7;
    file.mime = "application/pdf";
    file.key = "plain-key";
    file.fileName = "scan.pdf";
    // Above 2147483647, the largest signed 32-bit number, so a size squeezed through an int on the
    // way would come back wrong.
    file.size = 3000000000u;
    file.checksum = "c1";
    file.url = "https://files.example/f/1";
    file.encryptedFilePath = "/tmp/e";
    file.decryptedFilePath = "/tmp/d";
    file.filePath = "/tmp/p";
    file.status = MediaFile::Archived;
    file.timestamp = march1st140509Utc;
    file.encryptionMethod = "aes-256-cbc";
    file.encryptedKey = "wrapped";
    file.publicKeyMd5 = "md5-archive";
    file.extraKeys = {{"mine", "k-me", "md5-me"}, {"theirs", "k-other", "md5-other"}};

    const Json json = file.toJson();
    EXPECT_EQ(json.at("timestamp"), "2020-03-01T14:05:09 GMT");
    EXPECT_EQ(json.at("size").get<uint64_t>(), 3000000000u);
    EXPECT_EQ(kx::json::dump(json.at("size")), "3000000000");
    EXPECT_EQ(json.at("checksum"), "c1");
    EXPECT_FALSE(json.contains("thumbnail"));
    // Apart from thumbnail, which was never set, the absent members all have values above. They
    // are left out on purpose of the format, not because they are empty.
    for (const char* never : {"key", "id", "status", "encryptedFilePath", "decryptedFilePath", "filePath"})
        EXPECT_FALSE(json.contains(never)) << never;
    ASSERT_EQ(json.at("extraKeys").size(), 2u);
    EXPECT_EQ(json.at("extraKeys")[1].at("kivoId"), "k-other");

    // Goes through text and back, so the number and time formats are tested too, not just the
    // object in memory.
    const MediaFile read = MediaFile::fromJson(kx::json::parse(kx::json::dump(json)));
    EXPECT_EQ(read.size, 3000000000u);
    EXPECT_EQ(read.timestamp, march1st140509Utc);
    EXPECT_EQ(read.extraKeys, file.extraKeys);
    EXPECT_EQ(read.fileName, "scan.pdf");
    // What was not written comes back as its default. A caller who needs the key, the id or the
    // archive status has to restore it from elsewhere.
    EXPECT_EQ(read.key, "");
    EXPECT_EQ(read.id, 0);
    EXPECT_EQ(read.status, MediaFile::NotArchived);
}

// UTC times read back as they were written whichever season the present is
// in: a January time and a July time, in a zone with daylight saving.
TEST_F(KxMediaFileTest, TimesRoundTripInBothSeasonsOfALocalZone)
{
    // Noon UTC is 07:00 in New York in January and 08:00 in July. A conversion with one fixed
    // offset would be an hour off in one of the two.
    const ScopedTimeZone zone("America/New_York");
    for (const int64_t when :
         {int64_t(1579089600) /* 2020-01-15T12:00Z */, int64_t(1594814400) /* 07-15 */}) {
        SCOPED_TRACE(when);
        MediaFile file;
        file.timestamp = when;
        const Json json = file.toJson();
        EXPECT_EQ(MediaFile::fromJson(kx::json::parse(kx::json::dump(json))).timestamp, when);
        // The first 11 characters are the date and the "T", as in "2020-01-15T".
        EXPECT_EQ(json.at("timestamp").get<std::string>().substr(11), "12:00:00 GMT");
    }
}

TEST_F(KxMediaFileTest, ATimestampIsUtcOnlyWithItsSuffix)
{
    const ScopedTimeZone zone("America/New_York");
    // A null argument leaves the member out altogether, so Json() stands for an object without a
    // timestamp. A number is not accepted as a time, even if it holds the right seconds.
    const auto read = [](const Json& timestamp) {
        Json json = Json::object();
        if (!timestamp.is_null())
            json["timestamp"] = timestamp;
        return MediaFile::fromJson(json).timestamp;
    };
    constexpr int64_t fiveHours = 5 * 3600; // New York in March is UTC-5
    EXPECT_EQ(read("2020-03-01T14:05:09 GMT"), march1st140509Utc);
    EXPECT_EQ(read("2020-03-01T14:05:09 UTC"), march1st140509Utc);
    EXPECT_EQ(read("2020-03-01T14:05:09"), march1st140509Utc + fiveHours);
    // The suffix is case-sensitive. With "gmt" the text is read as local time, and 14:05:09 in New
    // York is 19:05:09 UTC.
    EXPECT_EQ(read("2020-03-01T14:05:09 gmt"), march1st140509Utc + fiveHours);
    // No time, or none that can be read: the file was added now.
    for (const Json& none : {Json(), Json(""), Json(1583071509), Json("yesterday")})
        EXPECT_NEAR(static_cast<double>(read(none)), static_cast<double>(now()), 5.0) << none.dump();
}

TEST_F(KxMediaFileTest, AMediaFileObjectWithMissingOrMistypedMembersReadsAsEmpty)
{
    const Json json = kx::json::parse(R"({"mime":7,"fileName":"a.pdf","size":-3,
        "extraKeys":[{"encryptedKey":"x","kivoId":"k1"},{}],"url":null})");
    // Collects the members that are present with an unusable value. url is null and others are
    // absent, and neither kind is listed.
    std::vector<std::string> misread;
    const MediaFile file = MediaFile::fromJson(kx::json::Fields(json, &misread));
    // Each noted, for the caller to refuse the object.
    EXPECT_EQ(misread, (std::vector<std::string>{"mime", "size"}));
    EXPECT_EQ(file.mime, "");
    EXPECT_EQ(file.fileName, "a.pdf");
    // A negative size becomes 0 and does not wrap around to a huge unsigned number.
    EXPECT_EQ(file.size, 0u);
    EXPECT_EQ(file.url, "");
    ASSERT_EQ(file.extraKeys.size(), 2u);
    EXPECT_EQ(file.extraKeys[0], (MediaFile::ExtraKeyDescriptor{"x", "k1", ""}));
    // An empty element is kept as an empty descriptor, so the list has as many entries as the JSON
    // array. An object in place of the array, as below, gives no entries.
    EXPECT_EQ(file.extraKeys[1], MediaFile::ExtraKeyDescriptor());
    EXPECT_TRUE(
        MediaFile::fromJson(kx::json::parse(R"({"extraKeys":{"encryptedKey":"x"}})")).extraKeys.empty());
}

TEST_F(KxMediaFileTest, TheKeptExtraKeyIsTheOneWrappedForTheGivenKey)
{
    // The result is null only for an empty list, so callers must check for that. Otherwise the
    // entry with the given MD5 is taken, and if none matches, the first: "md5-me" finds the second
    // entry, "md5-unknown" gives "a".
    MediaFile file;
    EXPECT_EQ(file.extraKeyToStore("md5-me"), nullptr);
    file.extraKeys = {{"a", "k-a", "md5-a"}, {"me", "k-me", "md5-me"}, {"b", "k-b", "md5-b"}};
    EXPECT_EQ(file.extraKeyToStore("md5-me")->encryptedKey, "me");
    EXPECT_EQ(file.extraKeyToStore("md5-unknown")->encryptedKey, "a");
    EXPECT_EQ(file.extraKeyToStore("")->encryptedKey, "a");
}

TEST_F(KxMediaFileTest, UploadObjectsByDestination)
{
    // The target comes from upload_target, but the EMR row takes emr_target, hence "k2" and not
    // "k1". The raw target is written anew with sorted members, which is why "fax" moves to the
    // front. A null target gives "", not the text "null".
    const struct
    {
        const char* json;
        ShareType shareType;
        int32_t mediaFileStatus;
        const char* kivoStorKivoId;
        const char* rawTarget;
    } cases[] = {
        {R"({"upload_uuid":"u1","upload_type":"FAX","upload_target":{"kivostor_kivo_id":"k1","fax":"5550100"}})",
         ShareType::Fax, MediaFile::FaxFile, "k1", R"({"fax": "5550100", "kivostor_kivo_id": "k1"})"},
        {R"({"upload_uuid":"u1","upload_type":"EMR","upload_target":{"kivostor_kivo_id":"k1"},
             "emr_target":{"kivostor_kivo_id":"k2","patient":"p"}})",
         ShareType::Emr, MediaFile::EmrUploadFile, "k2", R"({"kivostor_kivo_id": "k2", "patient": "p"})"},
        {R"({"upload_uuid":"u1","upload_type":"kivoStor","upload_target":{"group":"g"}})",
         ShareType::KivoStor, MediaFile::KivoStorUploadFile, "", R"({"group": "g"})"},
        {R"({"upload_uuid":"u1","upload_type":"kivoStor","upload_target":null})", ShareType::KivoStor,
         MediaFile::KivoStorUploadFile, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const MediaFileUpload upload = MediaFileUpload::fromJson(kx::json::parse(c.json));
        EXPECT_EQ(upload.uploadUuid, "u1");
        EXPECT_EQ(upload.shareType, c.shareType);
        EXPECT_EQ(upload.mediaFile.status, c.mediaFileStatus);
        EXPECT_EQ(upload.kivoStorKivoId, c.kivoStorKivoId);
        EXPECT_EQ(upload.rawUploadTargetJson, c.rawTarget);
        // The object carries no upload status, so it stays Unknown until the caller sets one.
        EXPECT_EQ(upload.status, OnClientStatus::Unknown);
    }
    EXPECT_TRUE(LogCapture::instance().lines().isEmpty());
}

TEST_F(KxMediaFileTest, AnUploadOfAnotherTypeHasNoDestinationAndIsLogged)
{
    // Type words are case-sensitive: "fax" is not "FAX". The target is then ignored as a whole,
    // even though it holds a usable id.
    const MediaFileUpload upload = MediaFileUpload::fromJson(kx::json::parse(
        R"({"upload_uuid":"u1","upload_type":"fax","upload_target":{"kivostor_kivo_id":"k1"}})"));
    EXPECT_EQ(upload.shareType, ShareType::Unknown);
    EXPECT_EQ(upload.mediaFile.status, MediaFile::NotArchived);
    EXPECT_EQ(upload.kivoStorKivoId, "");
    EXPECT_EQ(upload.rawUploadTargetJson, "");
    EXPECT_EQ(linesContaining("Unsupported upload_type: 'fax'"), 1);
}

TEST_F(KxMediaFileTest, AnUploadReadsItsFirstMediaFileOrStampsAnEmptyOneNow)
{
    // An empty list is no error. The upload gets an empty media file that still carries the
    // current time.
    const MediaFileUpload none = MediaFileUpload::fromJson(
        kx::json::parse(R"({"upload_uuid":"u1","upload_type":"EMR","media_files":[]})"));
    EXPECT_TRUE(none.mediaFile.isEmpty());
    EXPECT_NEAR(static_cast<double>(none.mediaFile.timestamp), static_cast<double>(now()), 5.0);

    // Only the first entry is read; further files of the same upload are passed over.
    const MediaFileUpload two = MediaFileUpload::fromJson(kx::json::parse(
        R"({"upload_type":"EMR","media_files":[{"fileName":"first.pdf","size":3000000000,
            "timestamp":"2020-03-01T14:05:09 GMT"},{"fileName":"second.pdf"}]})"));
    EXPECT_EQ(two.mediaFile.fileName, "first.pdf");
    EXPECT_EQ(two.mediaFile.size, 3000000000u);
    EXPECT_EQ(two.mediaFile.timestamp, march1st140509Utc);
    // The destination decides the file's mark, whatever the file object says.
    EXPECT_EQ(two.mediaFile.status, MediaFile::EmrUploadFile);
    // The object has no upload_uuid, and the upload counts as empty even though a media file was
    // read.
    EXPECT_TRUE(two.isEmpty());
}

} // namespace
