/*
 * Turns the service's contact objects into users and checks the fields, the account and presence
 * states and the lines logged on the way. The result depends on the session as well as on the
 * JSON, because the signed-in user's own object gets a different account status. Most tests
 * therefore run in the signed-in fixture, and they clear the shared log before counting lines.
 * Display names and the conversion of status words are tested on their own, without JSON.
 */
#include "ModelTest.h"

#include "duvoz/duvoz/model/KxKivoUser.h"

#include <string>

using kivo::test::SignedInTest;
using kx::KivoUser;
using kx::Presence;

namespace {

using KivoUserTest = SignedInTest;

// Replies of the service's contact list, one user object each.
const char* const colleague = R"({
  "kivo_id": "k-1001", "first_name": "Anna", "middle": "Maria", "last_name": "Oster",
  "primary_email": "anna.oster@clinic.example", "avatar": "https://files.example/a/1001.png",
  "address": "1 Main St", "city": "Springfield", "state": "IL", "zip": "62701",
  "mobile": "555-0100", "phone": "555-0101", "fax": "555-0102",
  "profession": "Physician", "credentials": "MD", "taxonomy_code": "207R00000X", "npi": "1234567890",
  "presence_status": "online", "presence_message": "In clinic", "forwarding_kivo_id": "k-1002",
  "user_status": "active", "service": false, "pager_user": false, "pager_info": ""
})";
// An active account like the colleague's, yet its row expects Deleted: the id is the signed-in
// user's, and that outweighs the status word.
const char* const me = R"({"kivo_id": "k-me", "first_name": "Me", "last_name": "Myself",
  "primary_email": "me@clinic.example", "user_status": "active", "presence_status": "online"})";
// pager_user outweighs the presence word: "online" ends up as Presence::Pager. "accepted" is a
// second word for Active.
const char* const pagerUser = R"({"kivo_id": "k-2001", "last_name": "Night Desk", "user_status": "accepted",
  "presence_status": "online", "pager_user": true, "pager_info": "pager 4711"})";
const char* const archiveService = R"({"kivo_id": "k-3001", "first_name": "Archive",
  "primary_email": "archive@kivostor.example", "user_status": "active", "service": true,
  "presence_status": "offline"})";
// "kivodirect" is no known status word, so the account falls back to Pending with two error lines.
// The service flag is read independently of that.
const char* const storedServiceWord = R"({"kivo_id": "k-3002", "primary_email": "gw@direct.example",
  "user_status": "kivodirect", "service": true, "presence_status": "offline"})";
// A missing user_status is handled like an empty word: Pending, and logged.
const char* const noStatus = R"({"kivo_id": "k-4001", "primary_email": "new@clinic.example",
  "presence_status": "away"})";
// Nothing is converted: the number 1 and the text "true" both leave their flags false. The numeric
// id reads as "", which does not match the signed-in user, so the status is Pending and not
// Deleted.
const char* const mistyped = R"({"kivo_id": 1001, "first_name": ["A"], "user_status": 1, "service": 1,
  "pager_user": "true", "presence_status": null, "primary_email": "typed@clinic.example"})";

TEST_F(KivoUserTest, ServiceRepliesBecomeUsers)
{
    const struct
    {
        const char* name;
        const char* json;
        const char* kivoId;
        KivoUser::AccountStatus status;
        Presence::Status presence;
        bool pagerOnly;
        bool service;
        int errorLines; // unknown status words: one line from the word, one from the user
    } cases[] = {
        {"colleague", colleague, "k-1001", KivoUser::Active, Presence::Online, false, false, 0},
        {"own user", me, "k-me", KivoUser::Deleted, Presence::Online, false, false, 0},
        {"pager user", pagerUser, "k-2001", KivoUser::Active, Presence::Pager, true, false, 0},
        {"archive service", archiveService, "k-3001", KivoUser::Active, Presence::Offline, false, true, 0},
        {"desktop service word", storedServiceWord, "k-3002", KivoUser::Pending, Presence::Offline, false,
         true, 2},
        {"no user_status", noStatus, "k-4001", KivoUser::Pending, Presence::Away, false, false, 2},
        // A presence of null is an unknown (empty) word: one more line.
        {"mistyped members", mistyped, "", KivoUser::Pending, Presence::Offline, false, false, 3},
    };
    for (const auto& c : cases) {
        // Cleared for each row, so that errorLines counts this row's lines alone.
        kivo::test::LogCapture::instance().clear();
        const KivoUser user = KivoUser::fromJson(kx::Json::parse(c.json));
        EXPECT_EQ(user.type, kx::SipContact::UserType) << c.name;
        EXPECT_EQ(user.kivoId, c.kivoId) << c.name;
        EXPECT_EQ(user.accountStatus, c.status) << c.name;
        EXPECT_EQ(user.presenceStatus, c.presence) << c.name;
        EXPECT_EQ(user.isPagerOnlyUser, c.pagerOnly) << c.name;
        EXPECT_EQ(user.isService, c.service) << c.name;
        // None of the replies carries keys, and reading one leaves both fields empty.
        EXPECT_TRUE(user.privateKey.empty() && user.publicKey.empty()) << c.name;
        EXPECT_EQ(linesAt(QsLogging::ErrorLevel), c.errorLines) << c.name;
        EXPECT_EQ(linesAt(QsLogging::FatalLevel), 0) << c.name;
    }
}

// The values all differ, so two swapped fields would show. Several fields have another name in the
// JSON, such as primary_email for email and avatar for avatarUrl.
TEST_F(KivoUserTest, EveryMemberLandsInItsField)
{
    const KivoUser user = KivoUser::fromJson(kx::Json::parse(colleague));
    EXPECT_EQ(user.firstName, "Anna");
    EXPECT_EQ(user.middleName, "Maria");
    EXPECT_EQ(user.lastName, "Oster");
    EXPECT_EQ(user.email, "anna.oster@clinic.example");
    EXPECT_EQ(user.avatarUrl, "https://files.example/a/1001.png");
    EXPECT_EQ(user.address, "1 Main St");
    EXPECT_EQ(user.city, "Springfield");
    EXPECT_EQ(user.state, "IL");
    EXPECT_EQ(user.zip, "62701");
    EXPECT_EQ(user.mobile, "555-0100");
    EXPECT_EQ(user.phone, "555-0101");
    EXPECT_EQ(user.fax, "555-0102");
    EXPECT_EQ(user.profession, "Physician");
    EXPECT_EQ(user.credentials, "MD");
    EXPECT_EQ(user.taxonomyCode, "207R00000X");
    EXPECT_EQ(user.npi, "1234567890");
    EXPECT_EQ(user.presenceMessage, "In clinic");
    EXPECT_EQ(user.forwardingKivoId, "k-1002");

    const KivoUser pager = KivoUser::fromJson(kx::Json::parse(pagerUser));
    EXPECT_EQ(pager.pagerInfo, "pager 4711");
}

// The user by id: no address reaches the log.
TEST_F(KivoUserTest, AnUnknownStatusWordIsLoggedTwiceWithTheUsersId)
{
    // The user is discarded, as only the log lines matter here.
    KivoUser::fromJson(kx::Json::parse(noStatus));
    EXPECT_TRUE(logged(QsLogging::ErrorLevel, "Unknown user status: ''"));
    EXPECT_TRUE(logged(QsLogging::ErrorLevel, "Unexpected user_status value: '' for kivo id: k-4001"));
    EXPECT_FALSE(kivo::test::LogCapture::instance().contains(QStringLiteral("new@clinic.example")));
}

TEST_F(KivoUserTest, WithoutASignedInUserAnObjectWithoutIdCountsAsOwn)
{
    // After the reset the session's own id is empty, and so is the id of an object that has none.
    // The two match, which turns "active" into Deleted.
    kx::Session::instance()->reset();
    // Comes after the reset, so that only lines logged while reading the user are counted.
    kivo::test::LogCapture::instance().clear();
    const KivoUser user = KivoUser::fromJson(kx::Json::parse(R"({"user_status":"active"})"));
    EXPECT_EQ(user.accountStatus, KivoUser::Deleted);
    EXPECT_EQ(linesAt(QsLogging::FatalLevel), 4); // the session complains of its empty profile
}

TEST_F(KivoUserTest, AccountWordsAreExact)
{
    // Case and blanks count: "Active" and "active " are unknown words and give Pending.
    const struct
    {
        const char* word;
        KivoUser::AccountStatus status;
        bool known;
    } cases[] = {
        {"pending", KivoUser::Pending, true},   {"active", KivoUser::Active, true},
        {"accepted", KivoUser::Active, true},   {"deleted", KivoUser::Deleted, true},
        {"inactive", KivoUser::Inactive, true}, {"Active", KivoUser::Pending, false},
        {"active ", KivoUser::Pending, false},  {"kivostor", KivoUser::Pending, false},
        {"", KivoUser::Pending, false},
    };
    for (const auto& c : cases) {
        kivo::test::LogCapture::instance().clear();
        // Starts as the opposite of the expected value, so the check fails unless the call writes
        // the flag, for known and unknown words alike.
        bool ok = !c.known;
        EXPECT_EQ(KivoUser::accountStatusFromString(c.word, &ok), c.status) << c.word;
        EXPECT_EQ(ok, c.known) << c.word;
        EXPECT_EQ(KivoUser::accountStatusFromString(c.word), c.status) << c.word; // no flag: fine too
        // Two calls were made above, and each logs one line for an unknown word.
        EXPECT_EQ(linesAt(QsLogging::ErrorLevel), c.known ? 0 : 2) << c.word;
    }
    EXPECT_EQ(KivoUser::accountStatusToString(KivoUser::Pending), "pending");
    EXPECT_EQ(KivoUser::accountStatusToString(KivoUser::Active), "active");
    EXPECT_EQ(KivoUser::accountStatusToString(KivoUser::Deleted), "deleted");
    EXPECT_EQ(KivoUser::accountStatusToString(KivoUser::Inactive), "inactive");
    // A value outside the enumeration is written as "pending", the same fallback as for reading an
    // unknown word.
    EXPECT_EQ(KivoUser::accountStatusToString(static_cast<KivoUser::AccountStatus>(7)), "pending");
}

TEST_F(KivoUserTest, DisplayNameIsLastFirstAndTheMiddleInitial)
{
    // The initial keeps its case and appears only after a first name, so "Lx" with just a middle
    // name stays "Lx". Without first and last name the email is shown, then "Phone " and the
    // mobile number; a middle name alone does not prevent that.
    const struct
    {
        const char* last;
        const char* first;
        const char* middle;
        const char* email;
        const char* mobile;
        const char* expected;
    } cases[] = {
        {"Lx", "Fy", "Mz", "", "", "Lx, Fy M."},
        {"Lx", "Fy", "mz", "", "", "Lx, Fy m."},
        {"", "Fy", "Mz", "", "", "Fy M."},
        {"Lx", "", "Mz", "", "", "Lx"},
        {"Lx", "Fy", "", "", "", "Lx, Fy"},
        // The initial is a whole character, in any script.
        {"Oster", "Anna", "\xc3\x96zlem", "", "", "Oster, Anna \xc3\x96."},
        {"Li", "Wei", "\xe6\x98\x8e", "", "", "Li, Wei \xe6\x98\x8e."},
        {"X", "Y", "\xf0\x9d\x94\x84z", "", "", "X, Y \xf0\x9d\x94\x84."},
        // A middle name that does not start with valid UTF-8 still gives valid UTF-8.
        {"X", "Y", "\xc3", "", "", "X, Y \xef\xbf\xbd."},
        {"", "", "", "only@clinic.example", "555", "only@clinic.example"},
        {"", "", "Mz", "", "555", "Phone 555"},
        {"", "", "", "", "", ""},
    };
    // The table's initials take two, three and four bytes in UTF-8, so cutting after the first
    // byte would break them. When adding rows, mind that a hex escape in C++ runs on through
    // following hex digits: "\x96z" ends at the z, but "\x96a" would not end at the a.
    for (const auto& c : cases) {
        KivoUser user;
        user.lastName = c.last;
        user.firstName = c.first;
        user.middleName = c.middle;
        user.email = c.email;
        user.mobile = c.mobile;
        EXPECT_EQ(user.displayName(), c.expected) << c.last << "|" << c.first << "|" << c.middle;
    }
}

// Plain TEST, as no session is needed. The suite needs a name of its own because GoogleTest does
// not allow TEST and TEST_F in the same suite.
TEST(KivoUserRecordTest, DefaultsAndEventNames)
{
    const KivoUser user;
    EXPECT_EQ(user.type, kx::SipContact::UserType);
    EXPECT_EQ(user.accountStatus, KivoUser::Pending);
    EXPECT_EQ(user.presenceStatus, Presence::Offline);
    EXPECT_FALSE(user.isPagerOnlyUser || user.isService);
    EXPECT_STREQ(KivoUser::addedEventName(), "KivoUserAddedEvent");
    EXPECT_STREQ(KivoUser::changedEventName(), "KivoUserChangedEvent");
    EXPECT_STREQ(KivoUser::removedEventName(), "KivoUserRemovedEvent");
}

} // namespace
