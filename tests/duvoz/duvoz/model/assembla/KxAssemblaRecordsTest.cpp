// The tracker's records read leniently and written sparsely, and its
// configuration taken from the installer's values.
#include "AssemblaTestConfig.h"

#include "duvoz/duvoz/model/assembla/KxAssemblaConfig.h"
#include "duvoz/duvoz/model/assembla/KxAssemblaDocument.h"
#include "duvoz/duvoz/model/assembla/KxAssemblaTicket.h"
#include "duvoz/duvoz/model/assembla/KxAssemblaUser.h"

#include <gtest/gtest.h>

namespace kivo::test {
// Named: the tests of a library build as one unit, where an anonymous
// namespace would share these names with the other files.
namespace assembla_records {

using kx::AssemblaConfig;
using kx::AssemblaDocument;
using kx::AssemblaTicket;
using kx::AssemblaUser;
using kx::Json;

// A number out of range is not moved to the nearest end: 6 gives 3, not 5. A fraction is cut, so
// 4.7 gives 4, and text or null falls back to 3 as well.
TEST(AssemblaTicketTest, APriorityOutsideOneToFiveReadsAsTheDefault)
{
    const struct
    {
        Json priority;
        int expected;
    } cases[] = {{0, 3}, {6, 3}, {-1, 3}, {"x", 3}, {Json(), 3}, {5, 5}, {1, 1}, {4.7, 4}};
    for (const auto& c : cases) {
        const AssemblaTicket ticket = AssemblaTicket::fromJson(Json{{"number", 1}, {"priority", c.priority}});
        EXPECT_EQ(ticket.priority, c.expected) << c.priority.dump();
    }
}

TEST(AssemblaTicketTest, FollowersAreReadOnlyFromAnArray)
{
    // Null, an object, text and a number each leave the list empty, and a single name given as
    // text is not taken as a list of one.
    for (const Json& followers : {Json(), Json::object({{"a", "b"}}), Json("alice"), Json(7)})
        EXPECT_TRUE(AssemblaTicket::fromJson(Json{{"followers", followers}}).followers.empty()) << followers.dump();
    // The number 3 is not skipped but keeps its place as an empty string, so three entries stay
    // three.
    const AssemblaTicket ticket = AssemblaTicket::fromJson(Json{{"followers", {"u2", "u1", 3}}});
    EXPECT_EQ(ticket.followers, (std::vector<std::string>{"u2", "u1", ""})) << "order kept, a non-text empty";
}

TEST(AssemblaTicketTest, ReadsEveryMemberAndNothingThrowsOnOtherValues)
{
    const AssemblaTicket ticket = AssemblaTicket::fromJson(Json::parse(
        R"({"summary":"Crash","description":"On login","id":900,"number":12,"reporter_id":"r1",)"
        R"("assigned_to_id":"a1","priority":2})"));
    EXPECT_EQ(ticket.summary, "Crash");
    EXPECT_EQ(ticket.description, "On login");
    EXPECT_EQ(ticket.id, 900);
    EXPECT_EQ(ticket.number, 12);
    EXPECT_EQ(ticket.reporterId, "r1");
    EXPECT_EQ(ticket.assignedToId, "a1");
    EXPECT_EQ(ticket.priority, 2);
    // The first four are no objects at all, the last is an object with mistyped members. Each
    // reads as an empty ticket with the normal priority, and the text "12" is not converted to a
    // number.
    for (const Json& value : {Json(), Json(3), Json("t"), Json::array({1, 2}),
                              Json{{"summary", 5}, {"number", "12"}, {"reporter_id", 7}}}) {
        const AssemblaTicket read = AssemblaTicket::fromJson(value);
        EXPECT_TRUE(read.isEmpty() && read.summary.empty() && read.reporterId.empty() && read.priority == 3)
            << value.dump();
    }
}

TEST(AssemblaTicketTest, WritesOnlyWhatIsSet)
{
    // The summary is the one member written even when empty.
    EXPECT_EQ(AssemblaTicket().toJson(), Json::parse(R"({"summary":""})"));
    AssemblaTicket ticket;
    ticket.summary = "Crash";
    // 3 is also what the reader assumes when the member is missing, so leaving it out loses
    // nothing.
    ticket.priority = 3;
    EXPECT_FALSE(ticket.toJson().contains("priority")) << "the normal priority is never written";
    ticket.priority = 1;
    ticket.description = "On login";
    ticket.reporterId = "r1";
    ticket.assignedToId = "a1";
    // The id, the number and the followers are not set yet, and the exact comparison shows that
    // they are left out.
    EXPECT_EQ(ticket.toJson(), Json::parse(R"({"assigned_to_id":"a1","description":"On login","priority":1,)"
                                           R"("reporter_id":"r1","summary":"Crash"})"));
    ticket.id = 900;
    ticket.number = 12;
    ticket.followers = {"u1", "u2"};
    const Json written = ticket.toJson();
    EXPECT_EQ(written.at("id"), 900);
    EXPECT_EQ(written.at("number"), 12);
    EXPECT_EQ(written.at("followers"), Json::array({"u1", "u2"}));
    // Reader and writer have to agree on the key of each member set above, or it would be lost on
    // the way.
    EXPECT_EQ(AssemblaTicket::fromJson(written).toJson(), written) << "what it writes reads back the same";
}

TEST(AssemblaUserTest, ReadsLenientlyWritesSparselyAndIsEmptyWithoutId)
{
    const AssemblaUser user =
        AssemblaUser::fromJson(Json{{"id", "u1"}, {"login", "ann"}, {"name", "Ann"}, {"email", 5}});
    EXPECT_EQ(user.id, "u1");
    EXPECT_EQ(user.login, "ann");
    EXPECT_EQ(user.name, "Ann");
    EXPECT_EQ(user.email, "") << "a mistyped member reads as empty";
    // The mistyped email was read as empty, so its key is gone here and the wrong value is not
    // passed on.
    EXPECT_EQ(user.toJson(), Json::parse(R"({"id":"u1","login":"ann","name":"Ann"})"));
    // No key is compulsory, unlike a ticket's summary, and the result is an empty object, not
    // null.
    EXPECT_EQ(AssemblaUser().toJson(), Json::object());
    // A login and a name are not enough, the id decides.
    EXPECT_TRUE(AssemblaUser::fromJson(Json{{"login", "ann"}, {"name", "Ann"}}).isEmpty());
    EXPECT_TRUE(AssemblaUser::fromJson(Json::array()).isEmpty());
}

TEST(AssemblaUserTest, LessThenIsByteOrderOfTheNames)
{
    const auto named = [](const std::string& name, const std::string& login = std::string()) {
        AssemblaUser user;
        user.name = name;
        user.login = login;
        return user;
    };
    const struct
    {
        // Capitals come before small letters, so "Zoe" is less than "adam". The last name but one
        // begins with the byte 0xC3, which counts as greater than "Z", so the bytes are compared
        // as unsigned values and no language's rules are used.
        std::string first;
        std::string second;
        // Equal names give false, as std::sort requires of a comparison.
        bool less;
    } cases[] = {{"Zoe", "adam", true},      {"adam", "Zoe", false},   {"Ann", "ann", true},
                 {"Ann", "Anna", true},      {"Anna", "Ann", false},   {"Ann", "Ann", false},
                 {"Zoe", "\xc3\x89mile", true}, {"", "a", true}};
    for (const auto& c : cases)
        EXPECT_EQ(AssemblaUser::lessThen(named(c.first), named(c.second)), c.less) << c.first << " < " << c.second;
    // Users of the same name count as equal, so a sort that is not stable may leave them in either
    // order.
    EXPECT_FALSE(AssemblaUser::lessThen(named("Ann", "a"), named("Ann", "z"))) << "logins are not looked at";
}

TEST(AssemblaDocumentTest, ReadsItsKeysAndWritesTheUploadMembers)
{
    // "updated_at" holds no date and still comes back unchanged: times are kept as text and not
    // parsed.
    const AssemblaDocument document = AssemblaDocument::fromJson(Json::parse(R"({
        "id": "d1", "created_at": "2026-12-01T10:00:00Z", "created_by": "u1", "updated_at": "u-at",
        "updated_by": "u2", "version": 2, "description": "Logs", "position": 4, "filesize": 1536.9,
        "file_name": "logs.zip", "name": "Desktop logs", "content_type": "application/zip",
        "has_thumbnail": true, "ticket_id": 900, "attachable_id": 77, "attachable_guid": "g1",
        "attachable_type": "Ticket", "space_id": "s1", "url": "https://files.test/d1", "file": "ignored"})"));
    EXPECT_EQ(document.id, "d1");
    EXPECT_EQ(document.createdAt, "2026-12-01T10:00:00Z");
    EXPECT_EQ(document.createdBy, "u1");
    EXPECT_EQ(document.updatedAt, "u-at");
    EXPECT_EQ(document.updatedBy, "u2");
    EXPECT_EQ(document.version, 2);
    EXPECT_EQ(document.description, "Logs");
    EXPECT_EQ(document.position, 4);
    EXPECT_EQ(document.filesize, 1536u) << "cut towards zero";
    EXPECT_EQ(document.fileName, "logs.zip");
    EXPECT_EQ(document.name, "Desktop logs");
    EXPECT_EQ(document.contentType, "application/zip");
    EXPECT_TRUE(document.hasThumbnail);
    EXPECT_EQ(document.ticketId, 900);
    EXPECT_EQ(document.attachableId, 77);
    EXPECT_EQ(document.attachableGuid, "g1");
    EXPECT_EQ(document.attachableType, AssemblaDocument::Ticket);
    EXPECT_EQ(document.spaceId, "s1");
    EXPECT_EQ(document.url, "https://files.test/d1");
    EXPECT_EQ(document.file, "") << "the content is never read";
    EXPECT_EQ(document.filePath, "");

    // This is no round trip. The id, the times, the version and the size are dropped and the file
    // name changes its key, so the document cannot be restored from what is written here.
    const Json written = document.toJson();
    EXPECT_EQ(written, Json::parse(R"({"attachable_guid":"g1","attachable_id":77,"attachable_type":"Ticket",)"
                                   R"("description":"Logs","filename":"logs.zip","name":"Desktop logs"})"))
        << "\"file_name\" read, \"filename\" written, nothing else of the reply";
}

TEST(AssemblaDocumentTest, AttachableTypesAreMatchedExactly)
{
    const struct
    {
        // Case and blanks count, so "ticket" and "Ticket " are both None. So are null and a
        // number, without an exception.
        Json text;
        AssemblaDocument::AttachableType type;
    } cases[] = {{"Ticket", AssemblaDocument::Ticket},   {"Flow", AssemblaDocument::Flow},
                 {"Milestone", AssemblaDocument::Milestone}, {"ticket", AssemblaDocument::None},
                 {"", AssemblaDocument::None},           {Json(), AssemblaDocument::None},
                 {1, AssemblaDocument::None},            {"Ticket ", AssemblaDocument::None}};
    for (const auto& c : cases) {
        const AssemblaDocument document = AssemblaDocument::fromJson(Json{{"attachable_type", c.text}});
        EXPECT_EQ(document.attachableType, c.type) << c.text.dump();
        // A type that was not recognised is left out entirely, not written as an empty text.
        EXPECT_EQ(document.toJson().contains("attachable_type"), c.type != AssemblaDocument::None) << c.text.dump();
    }
    EXPECT_EQ(AssemblaDocument::toString(AssemblaDocument::None), "");
    EXPECT_EQ(AssemblaDocument::toString(AssemblaDocument::Milestone), "Milestone");
}

TEST(AssemblaDocumentTest, SizesKeepTheLowThirtyTwoBits)
{
    const struct
    {
        Json size;
        // The fraction is cut first, then the value wraps at 4294967296: 4294967296 + 5 leaves 5,
        // and -1 becomes 4294967295. Text is not converted, so "1536" gives 0.
        uint32_t expected;
    } cases[] = {{1536.9, 1536u}, {0, 0u}, {"1536", 0u}, {4294967295.0, 4294967295u}, {4294967296.0 + 5, 5u},
                 {-1, 4294967295u}};
    for (const auto& c : cases)
        EXPECT_EQ(AssemblaDocument::fromJson(Json{{"filesize", c.size}}).filesize, c.expected) << c.size.dump();
}

// The inherited SetUp() gives each test the six values a configuration needs. A test may call it
// again to put them back.
class AssemblaConfigValuesTest : public AssemblaConfigTest
{
};

TEST_F(AssemblaConfigValuesTest, ComesFromTheInstallerValues)
{
    // These six come on top of those from SetUp(). isConfigured() does not ask for them, as the
    // next test shows by passing its first check without them.
    setTracker(QStringLiteral("SpaceId"), QStringLiteral("aBcDeFgHiJkLmNoPqRsTuV"));
    setTracker(QStringLiteral("DefaultReporterId"), QStringLiteral("reporter0000000000000A"));
    setTracker(QStringLiteral("DefaultReporterLogin"), QStringLiteral("support-desk"));
    setTracker(QStringLiteral("DefaultAssigneeId"), QStringLiteral("assignee0000000000000B"));
    setTracker(QStringLiteral("DefaultAssigneeLogin"), QStringLiteral("triage"));
    setTracker(QStringLiteral("DefaultAssigneeName"), QStringLiteral("Triage Nurse"));
    EXPECT_TRUE(AssemblaConfig::isConfigured());
    EXPECT_EQ(AssemblaConfig::baseUrl(), "https://api.tracker.test/v1/spaces/");
    EXPECT_EQ(AssemblaConfig::baseUrlWithNamespace(), "https://api.tracker.test/v1/spaces/kivo-support");
    // Ends in a slash, so that a ticket's number can be put straight behind it.
    EXPECT_EQ(AssemblaConfig::viewTicketUrlWithNamespace(), "https://app.tracker.test/spaces/kivo-support/tickets/");
    EXPECT_EQ(AssemblaConfig::uploadBaseUrl(), "https://bigfiles.tracker.test");
    EXPECT_EQ(AssemblaConfig::apiKey(), "0123456789abcdef0123");
    EXPECT_EQ(AssemblaConfig::apiSecret(), "00112233445566778899aabbccddeeff00112233");
    EXPECT_EQ(AssemblaConfig::spaceId(), "aBcDeFgHiJkLmNoPqRsTuV");
    const AssemblaUser reporter = AssemblaConfig::defaultReporter();
    EXPECT_EQ(reporter.id, "reporter0000000000000A");
    EXPECT_EQ(reporter.login, "support-desk");
    EXPECT_EQ(reporter.name, "support-desk") << "the reporter is named by its login";
    EXPECT_EQ(reporter.email, "");
    const AssemblaUser assignee = AssemblaConfig::defaultAssignee();
    EXPECT_EQ(assignee.id, "assignee0000000000000B");
    EXPECT_EQ(assignee.login, "triage");
    EXPECT_EQ(assignee.name, "Triage Nurse");

    // Written without the slash, or with white space round it, the forms stay.
    setTracker(QStringLiteral("RestUrl"), QStringLiteral(" https://api.tracker.test/v1/spaces "));
    setTracker(QStringLiteral("WebUrl"), QStringLiteral("https://app.tracker.test/"));
    // The values are read anew on each call, so the change shows at once. The blanks are trimmed
    // and the missing slash is added, while the slash at the end of WebUrl is not doubled before
    // "spaces".
    EXPECT_EQ(AssemblaConfig::baseUrl(), "https://api.tracker.test/v1/spaces/");
    EXPECT_EQ(AssemblaConfig::viewTicketUrlWithNamespace(), "https://app.tracker.test/spaces/kivo-support/tickets/");
}

TEST_F(AssemblaConfigValuesTest, IsNotConfiguredWithoutEveryRequiredValueOrWithPlainHttp)
{
    for (const char* key : {"RestUrl", "UploadUrl", "WebUrl", "Namespace", "ApiKey", "ApiSecret"}) {
        // Puts back the value that the round before took away, so exactly one is missing each
        // time.
        SetUp();
        // Stops the test here if the full set is not accepted, since the false expected below
        // would then prove nothing.
        ASSERT_TRUE(AssemblaConfig::isConfigured());
        setTracker(QLatin1String(key), QVariant());
        EXPECT_FALSE(AssemblaConfig::isConfigured()) << key;
    }
    for (const char* key : {"RestUrl", "UploadUrl", "WebUrl"}) {
        // Brings back the https addresses, so only one of the three is plain HTTP in each round.
        // One is enough to refuse the whole configuration.
        SetUp();
        setTracker(QLatin1String(key), QStringLiteral("http://tracker.test/v1/spaces/"));
        EXPECT_FALSE(AssemblaConfig::isConfigured()) << key << " over plain HTTP";
    }
}

TEST(AssemblaConfigNoneTest, WithoutInstallerValuesEverythingIsEmpty)
{
    // Uses a home of its own, because the fixture would fill in the values this test has to do
    // without.
    TempHome home;
    EXPECT_FALSE(AssemblaConfig::isConfigured());
    // Stays empty and does not become a lone "/": the closing slash is added only to an address
    // that is there.
    EXPECT_EQ(AssemblaConfig::baseUrl(), "");
    EXPECT_EQ(AssemblaConfig::apiKey(), "");
    EXPECT_EQ(AssemblaConfig::apiSecret(), "");
    EXPECT_TRUE(AssemblaConfig::defaultReporter().isEmpty());
}

TEST_F(AssemblaConfigValuesTest, ATicketsAddressIsItsPageByNumber)
{
    AssemblaTicket ticket;
    ticket.id = 900;
    EXPECT_EQ(ticket.url(), "") << "no number, no page, whatever the id";
    ticket.number = 42;
    EXPECT_EQ(ticket.url(), AssemblaConfig::viewTicketUrlWithNamespace() + "42");
    // A negative number counts as set and goes into the address with its sign.
    ticket.number = -3;
    EXPECT_EQ(ticket.url(), AssemblaConfig::viewTicketUrlWithNamespace() + "-3");
}

TEST(AssemblaConfigOriginTest, WithOriginKeepsPathAndQuery)
{
    const struct
    {
        // Scheme, host and port are replaced together, so the old ":444" goes with its host, and
        // what follows them is kept. An address without a path gets no slash added. One without a
        // scheme or without a host gives an empty result.
        std::string url;
        std::string expected;
    } cases[] = {
        {"https://api.tracker.test/v1/spaces/ns/documents.json", "https://up.test:8443/v1/spaces/ns/documents.json"},
        {"https://api.tracker.test:444/a?b=1", "https://up.test:8443/a?b=1"},
        {"https://api.tracker.test", "https://up.test:8443"},
        {"https:///path", ""},
        {"api.tracker.test/path", ""},
        {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(AssemblaConfig::withOrigin(c.url, "https://up.test:8443"), c.expected) << c.url;
}

} // namespace assembla_records
} // namespace kivo::test
