// The JSON of archive and EMR uploads and the targets read back from it.
#include "duvoz/duvoz/web/KxUploadToEmrWebService.h"

#include "../model/ModelTest.h"
#include "RecordingWebClient.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace kivo::test;
using kx::Json;
using kx::web::KivoWebError;
using kx::web::UploadToEmrWebService;
using kx::web::UploadToKivoStorWebService;
using Params = UploadToKivoStorWebService::UploadParams;

namespace {

// Records multipart posts, which the recording client leaves out.
class MultipartRecorder : public RecordingWebClient
{
public:
    // Keeps the two functions along with the request, so that answerLast() can play the server's
    // answer later. The three unnamed texts are not recorded, so a test cannot check them through
    // this class.
    void postMultipartRequest(ServerType server, const std::string& path, const Json& data,
                              const std::string&, const std::string&, const std::string&,
                              ReplyFunction replyFunction, IsCancelled isCancelled) override
    {
        requests.push_back({server, path, data, std::move(replyFunction), std::move(isCancelled)});
    }
};

using KxUploadParamsTest = SignedInTest;

// Empty fields are left out of the target instead of being sent as empty text. The tags are held
// in a sorted set, so {"b", "a"} goes out as ["a", "b"] whatever order they were added in.
TEST_F(KxUploadParamsTest, ArchiveTargets)
{
    const struct
    {
        const char* name;
        std::string deviceUuid;
        std::set<std::string> tags;
        Json expected;
    } cases[] = {
        {"bare", "", {}, Json{{"kivostor_kivo_id", "ks-1"}}},
        {"device", "dev-1", {}, Json{{"kivostor_kivo_id", "ks-1"}, {"device_uuid", "dev-1"}}},
        {"tags in order",
         "",
         {"b", "a"},
         Json{{"kivostor_kivo_id", "ks-1"}, {"tags", Json::array({"a", "b"})}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Params params;
        params.kivoStorKivoId = "ks-1";
        params.deviceUuid = c.deviceUuid;
        params.tags = c.tags;
        // Building a target sends nothing, so a service made without a client will do.
        EXPECT_EQ(UploadToKivoStorWebService().targetJson(params), c.expected);
    }
}

TEST_F(KxUploadParamsTest, AnEmrRequestCarriesThePatientAndReadsBack)
{
    Params params;
    params.uploadUuid = "up-1";
    params.kivoStorKivoId = "ks-1";
    params.deviceUuid = "dev-1";
    params.tags = {"x", "y"};
    // Taken before setEmrTarget() to show the starting point: the target's patient members read as
    // empty text until a patient is set.
    const Json withoutPatient = UploadToEmrWebService().targetJson(params);
    for (const char* key : {"type", "uuid", "hl7id", "name"})
        EXPECT_EQ(kx::json::member(withoutPatient, key), "") << key;

    // Setting a patient is what turns the params into an EMR upload; the test sets no upload type
    // itself, yet requestJson() reports "EMR".
    UploadToEmrWebService::setEmrTarget(&params, {"p-uuid", "hl7-1", "Doe, Jane"});
    EXPECT_TRUE(params.isEmrUpload());
    EXPECT_FALSE(params.isFaxUpload());
    const Json request = UploadToEmrWebService().requestJson(params);
    EXPECT_EQ(request["upload_type"], "EMR");
    EXPECT_TRUE(request.contains("emr_target"));
    // An EMR request keeps its target under another key than an archive request does.
    // Params::fromJson() has to find it there when a stored request is read back, or the patient
    // would be lost.
    EXPECT_FALSE(request.contains("upload_target"));
    EXPECT_FALSE(request.contains("__debug_kivostor_kivo_id"));
    EXPECT_EQ(request["uploaded_by"]["kivo_id"], myKivoId);
    EXPECT_EQ(UploadToEmrWebService().serverPath(), "/services/upload_to_emr");

    // What a stored request gives back, as text too.
    for (const Params& back : {Params::fromJson(request), Params::fromJsonString(request.dump())}) {
        EXPECT_EQ(back.uploadUuid, "up-1");
        EXPECT_EQ(back.kivoStorKivoId, "ks-1");
        EXPECT_EQ(back.deviceUuid, "dev-1");
        EXPECT_EQ(back.tags, (std::set<std::string>{"x", "y"}));
        EXPECT_EQ(back.emrTargetType, "patient");
        EXPECT_EQ(back.patientUuid, "p-uuid");
        EXPECT_EQ(back.patientHl7Id, "hl7-1");
        EXPECT_EQ(back.patientName, "Doe, Jane");
        EXPECT_EQ(back.uploadType, "EMR");
    }
}

TEST_F(KxUploadParamsTest, ParsingATargetTakesOnlyItsShareTypesFields)
{
    // One target with fields for several share types, so each parse shows what it takes and what
    // it leaves. The tags hold a duplicate and a number on purpose.
    const Json target{{"kivostor_kivo_id", "ks-2"},
                      {"number", "+1 555 0100"},
                      {"name", "Doe"},
                      {"tags", Json::array({"x", "x", "y", 3})}};
    Params archive;
    // Parsing adds to the tags already there and does not replace them. Here "kept" stays, the
    // second "x" merges with the first, and the 3 is dropped because it is not text, which leaves
    // kept, x and y.
    archive.tags = {"kept"};
    archive.parseUploadTarget(target, UploadToKivoStorWebService::ArchiveShare);
    EXPECT_EQ(archive.kivoStorKivoId, "ks-2");
    EXPECT_EQ(archive.faxNumber, "");
    EXPECT_EQ(archive.patientName, "");
    EXPECT_EQ(archive.tags, (std::set<std::string>{"kept", "x", "y"}));

    Params fax;
    // The share type given to the parser also marks the params as a fax upload, with no separate
    // call.
    fax.parseUploadTarget(target, UploadToKivoStorWebService::FaxShare);
    EXPECT_EQ(fax.faxNumber, "+1 555 0100");
    EXPECT_TRUE(fax.isFaxUpload());
}

TEST_F(KxUploadParamsTest, TextsThatAreNotJsonChangeNothingAndLogOnce)
{
    Params params;
    params.kivoStorKivoId = "ks-1";
    // The text breaks off after the colon. A parse that fails leaves the fields as they were, so
    // the id set above survives.
    params.parseUploadTarget(std::string("{\"kivostor_kivo_id\": "),
                             UploadToKivoStorWebService::ArchiveShare);
    EXPECT_EQ(params.kivoStorKivoId, "ks-1");
    EXPECT_EQ(linesAt(QsLogging::ErrorLevel), 1);
    EXPECT_TRUE(logged(QsLogging::ErrorLevel, "Cannot parse upload target from JSON: "));

    // The static readers do not throw on bad text: they log an error and return an object with
    // empty fields. A caller that must know the difference has to look at the fields.
    EXPECT_EQ(Params::fromJsonString("not json").uploadUuid, "");
    EXPECT_TRUE(logged(QsLogging::ErrorLevel, "Cannot parse UploadParams from JSON: "));
    EXPECT_EQ(Params::UploadedBy::fromJsonString("[").kivoId, "");
    EXPECT_TRUE(logged(QsLogging::ErrorLevel, "Cannot parse UploadedBy from JSON: "));
    const Params::UploadedBy by = Params::UploadedBy::fromJsonString(
        R"({"user_name":"Me","kivo_id":"k-me","user_email":"me@x","user_agent":"host"})");
    // The four fields are joined to check them at once: "Me", "k-me", "me@x" and "host" in that
    // order. A swapped pair would change the joined text.
    EXPECT_EQ(by.userName + by.kivoId + by.userEmail + by.userAgent, "Mek-meme@xhost");
}

// Params read back from a request of an unknown kind have no target: they
// are refused before anything is sent rather than uploaded without one.
TEST_F(KxUploadParamsTest, ParamsOfAnotherUploadTypeAreRefusedBeforeSending)
{
    MultipartRecorder client;
    const UploadToKivoStorWebService::UploadFile file{"application/pdf", "a.pdf", "/tmp/a.pdf.enc",
                                                      Json::object()};
    // The EMR type is known elsewhere but refused here, since this service uploads to the archive
    // alone. The empty type stands for params that were not read from JSON.
    const struct
    {
        const char* uploadType;
        bool sent;
    } cases[] = {{"", true}, {"kivoStor", true}, {"EMR", false}, {"bogus", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uploadType);
        Params params = Params::fromJson(Json{{"upload_uuid", "up-9"},
                                              {"upload_type", c.uploadType},
                                              {"upload_target", Json{{"kivostor_kivo_id", "ks-1"}}}});
        // An empty C string starts with its terminating zero, so this picks the first row and
        // replaces the parsed params with default ones.
        if (!*c.uploadType)
            params = Params();
        // The client is shared by the rows, so the requests of the row before must go or the count
        // below would be wrong.
        client.requests.clear();
        int calls = 0;
        KivoWebError heard;
        UploadToKivoStorWebService(&client).uploadFile(params, file,
                                                       [&](const KivoWebError& error) {
                                                           ++calls;
                                                           heard = error;
                                                       },
                                                       {});
        EXPECT_EQ(client.requests.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(client.last().server, kx::web::WebClient::FileServer);
            EXPECT_EQ(client.last().path, "/services/upload_to_kivostor");
            EXPECT_EQ(client.last().data["media_files"], Json::array({Json::object()}));
            // A request that was sent ends only when the client answers, while a refused one has
            // called back before uploadFile() returned. Either way the caller hears exactly once,
            // which the count after the branches checks.
            client.answerLast(KivoWebError(200));
            EXPECT_TRUE(heard.isSuccess());
        } else {
            EXPECT_EQ(heard.status(), KivoWebError::ApplicationErrorStatus);
        }
        EXPECT_EQ(calls, 1);
    }
    EXPECT_TRUE(logged(QsLogging::FatalLevel, "Unexpected 'upload_type': bogus"));
}

} // namespace
