// The fax services' requests as they leave kxlib: a contact's JSON both ways,
// the refusal of an administrator's contact, the modify request, and the fax
// upload's target. What the replies do to the table is tested against the
// test service (tests/webclient/KxFaxContactsTest.cpp).
#include "duvoz/duvoz/web/fax/KxGetFaxContactsWebService.h"
#include "duvoz/duvoz/web/fax/KxModifyFaxContactsWebService.h"
#include "duvoz/duvoz/web/fax/KxUploadToFaxWebService.h"

#include "../../model/ModelTest.h"
#include "../RecordingWebClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kivo::test;
using kx::FaxContact;
using kx::Json;
using kx::web::GetFaxContactsWebService;
using kx::web::KivoWebError;
using kx::web::ModifyFaxContactsWebService;
using kx::web::UploadToFaxWebService;
using Params = kx::web::UploadToKivoStorWebService::UploadParams;

namespace {

using KxFaxWebServicesTest = SignedInTest;

TEST_F(KxFaxWebServicesTest, AContactsJsonLeavesEmptyTextsOutAndReadsMistypedMembersAsEmpty)
{
    FaxContact bare;
    bare.id = 12;
    bare.uuid = "fx-1";
    bare.fax_number = "+15550100";
    // user_created is written even when false, whereas the empty texts are left out. The id of 12
    // is not written at all.
    EXPECT_EQ(GetFaxContactsWebService::contactToJson(bare),
              (Json{{"uuid", "fx-1"}, {"fax_number", "+15550100"}, {"user_created", false}}));

    FaxContact full = bare;
    full.voice_number = "+15550199";
    full.organization = "Ward <3>";
    full.contact_name = "Night desk";
    full.is_created_by_user = true;
    full.group_kivo_id = "g-ward";
    const Json written = GetFaxContactsWebService::contactToJson(full);
    // Two members change their names on the way: is_created_by_user becomes user_created, and
    // organization becomes organization_name. The angle bracket in the text is passed on
    // unescaped.
    EXPECT_EQ(written, (Json{{"uuid", "fx-1"},
                             {"fax_number", "+15550100"},
                             {"user_created", true},
                             {"voice_number", "+15550199"},
                             {"organization_name", "Ward <3>"},
                             {"contact_name", "Night desk"},
                             {"group_kivo_id", "g-ward"}}));
    // The type matters because the reader accepts nothing but a real boolean, as the string "true"
    // further down shows.
    EXPECT_TRUE(written["user_created"].is_boolean());

    FaxContact read = GetFaxContactsWebService::contactFromJson(written);
    EXPECT_EQ(read.id, 0) << "the local id never travels";
    read.id = full.id;
    // Comparing the JSON again covers the seven members that travel. The id is not among them,
    // which is why it is checked separately above.
    EXPECT_EQ(GetFaxContactsWebService::contactToJson(read), written);

    // Wrong types are read as empty and do not throw: the number 7 and the array both give "", and
    // the unknown key "organization" is ignored.
    const FaxContact odd = GetFaxContactsWebService::contactFromJson(
        Json{{"uuid", 7}, {"fax_number", Json::array()}, {"user_created", "true"}, {"organization", "Lab"}});
    EXPECT_EQ(odd.uuid, "");
    EXPECT_EQ(odd.fax_number, "");
    EXPECT_FALSE(odd.is_created_by_user) << "a string is no boolean";
    EXPECT_EQ(odd.organization, "") << "the organisation travels as organization_name";
    EXPECT_TRUE(GetFaxContactsWebService::contactFromJson(Json()).isEmpty());
}

TEST_F(KxFaxWebServicesTest, AnAdministratorsContactIsRefusedBeforeAnythingIsSent)
{
    RecordingWebClient client;
    // is_created_by_user is left at its default of false, which is what marks the contact as not
    // the user's own.
    FaxContact admins;
    admins.uuid = "fx-admin";
    admins.fax_number = "+15550100";
    for (const auto operation : {ModifyFaxContactsWebService::Add, ModifyFaxContactsWebService::Remove}) {
        std::vector<KivoWebError> heard;
        // The service is a temporary that is gone after this statement, and the callback fills a
        // local vector. Both work because the refusal is reported during call().
        ModifyFaxContactsWebService(&client).call(admins, operation,
                                                  [&heard](const KivoWebError& error) { heard.push_back(error); });
        ASSERT_EQ(heard.size(), 1u) << "before call() returned";
        EXPECT_EQ(heard[0].status(), KivoWebError::ApplicationErrorStatus);
        // The caller's message carries the "Application error: " prefix. The log is searched below
        // for the text without it.
        EXPECT_EQ(heard[0].message(),
                  "Application error: Trying to modify fax contact that was not created by user");
        // An empty callback is allowed.
        ModifyFaxContactsWebService(&client).call(admins, operation, ModifyFaxContactsWebService::Callback());
    }
    // Four calls were made, two for each operation, and none of them reached the client.
    EXPECT_TRUE(client.requests.empty());
    EXPECT_TRUE(logged(QsLogging::FatalLevel, "Trying to modify fax contact that was not created by user"));
}

TEST_F(KxFaxWebServicesTest, AModifyRequestCarriesTheOperationAndTheOneContactWithAUuid)
{
    EXPECT_EQ(ModifyFaxContactsWebService::toString(ModifyFaxContactsWebService::Add), "add");
    EXPECT_EQ(ModifyFaxContactsWebService::toString(ModifyFaxContactsWebService::Remove), "remove");
    // A value outside the enum, which gets a text of its own instead of one of the two real
    // operations.
    EXPECT_EQ(ModifyFaxContactsWebService::toString(static_cast<ModifyFaxContactsWebService::Operation>(7)),
              "unknown");

    RecordingWebClient client;
    // Typed in by the user and not yet given a uuid. It passes the ownership check, and the
    // service has to supply the uuid.
    FaxContact typed;
    typed.fax_number = "+15550100";
    typed.is_created_by_user = true;
    ModifyFaxContactsWebService(&client).call(typed, ModifyFaxContactsWebService::Add,
                                              ModifyFaxContactsWebService::Callback());
    // Fatal on failure, because last() on an empty vector would be undefined.
    ASSERT_EQ(client.requests.size(), 1u);
    EXPECT_EQ(client.last().server, kx::web::WebClient::WebServer);
    EXPECT_EQ(client.last().path, "/services/modify_fax_contacts");
    const Json& data = client.last().data;
    EXPECT_EQ(data["operation"], "add");
    ASSERT_EQ(data["fax_contacts"].size(), 1u);
    // The uuid is generated, so just its form can be checked: 36 characters, that is 32 lowercase
    // hex digits and 4 hyphens, without braces.
    const std::string uuid = kx::json::stringValue(data["fax_contacts"][0], "uuid");
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef-"), std::string::npos) << uuid;

    // A uuid that is already set goes out unchanged. A fresh one would name a different contact,
    // and the removal would miss its target.
    typed.uuid = "fx-kept";
    ModifyFaxContactsWebService(&client).call(typed, ModifyFaxContactsWebService::Remove,
                                              ModifyFaxContactsWebService::Callback());
    EXPECT_EQ(client.last().data["operation"], "remove");
    EXPECT_EQ(client.last().data["fax_contacts"][0]["uuid"], "fx-kept");

    GetFaxContactsWebService(&client).call([](const KivoWebError&) {});
    EXPECT_EQ(client.last().path, "/services/get_fax_contacts");
    // The request has no parameters but still carries an empty object, which does not compare
    // equal to a null Json.
    EXPECT_EQ(client.last().data, Json::object());
}

TEST_F(KxFaxWebServicesTest, TheFaxTargetIsTheArchiveTargetWithTheLine)
{
    // Builds upload parameters with the same archive and device in each row. An empty text stands
    // for a field that was not given.
    const auto params = [](const std::string& number, const std::string& voice, const std::string& organization,
                           const std::string& name, const std::string& subject, const std::string& body) {
        Params p;
        p.kivoStorKivoId = "ks-1";
        p.deviceUuid = "dev-1";
        p.faxNumber = number;
        p.voiceNumber = voice;
        p.organization = organization;
        p.contactName = name;
        p.subject = subject;
        p.body = body;
        return p;
    };
    const Json archive{{"kivostor_kivo_id", "ks-1"}, {"device_uuid", "dev-1"}};
    // Takes a copy of the archive target and adds the row's members to it, so that the rows list
    // just what the fax adds.
    const auto with = [&archive](Json extra) {
        Json target = archive;
        target.update(extra);
        return target;
    };
    // The number is written even when it is empty, while the other members appear only when they
    // have a text. The organisation is called "organization" here, not "organization_name" as in a
    // contact's JSON.
    const struct
    {
        const char* name;
        Params params;
        Json expected;
    } cases[] = {
        {"number only", params("+15550100", "", "", "", "", ""), with({{"number", "+15550100"}})},
        {"voice without organisation", params("+15550100", "+15550199", "", "Ann", "", ""),
         with({{"number", "+15550100"}, {"voice_number", "+15550199"}, {"contact_name", "Ann"}})},
        {"no number", params("", "", "Lab", "", "", ""), with({{"number", ""}, {"organization", "Lab"}})},
        {"subject and body", params("+15550100", "", "", "", "Labs", "Potassium 4.1"),
         with({{"number", "+15550100"}, {"subject", "Labs"}, {"body", "Potassium 4.1"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UploadToFaxWebService().targetJson(c.params), c.expected);
    }
    // An organisation alone does not make a fax upload. With a number added, the parameters read
    // back at the end do count as one.
    EXPECT_FALSE(params("", "", "Lab", "", "", "").isFaxUpload());

    UploadToFaxWebService fax;
    EXPECT_EQ(fax.serverPath(), "/services/upload_to_kivostor");
    EXPECT_EQ(fax.uploadTypeString(), "FAX");
    EXPECT_EQ(fax.uploadTargetKeyString(), "upload_target");
    // The organisation is set along with the number so that the way back is tested for an optional
    // member too.
    Params sent = params("+15550100", "", "Lab", "", "", "");
    sent.uploadUuid = "up-fax";
    const Json request = fax.requestJson(sent);
    EXPECT_EQ(request["upload_type"], "FAX");
    EXPECT_EQ(request["upload_target"]["number"], "+15550100");
    // Read back as a stored request is: the whole fax target returns.
    const Params back = Params::fromJson(request);
    // The request nests these under upload_target, and fromJson() puts them back into the flat
    // fields they came from.
    EXPECT_EQ(back.faxNumber, "+15550100");
    EXPECT_EQ(back.organization, "Lab");
    EXPECT_EQ(back.kivoStorKivoId, "ks-1");
    EXPECT_TRUE(back.isFaxUpload());
}

} // namespace
