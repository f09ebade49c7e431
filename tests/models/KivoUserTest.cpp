/*
 * Checks how a user record is named, how its presence and account status are converted, and how it
 * travels to and from the server's map. Most cases sit in tables of input and expected output,
 * with the input printed on failure. Conversions that report bad words are checked through the
 * shared LogCapture, which has to be cleared before the call under test. Tests about the signed-in
 * user install a lookup first, because fromMap compares the record's kivo id with the id held
 * there. The round trip test joins both directions: toMap followed by fromMap has to give back the
 * same mapped fields.
 */
#include "models/KivoUser.h"
#include "FakeContactLookup.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QVariant>

#include <functional>
#include <vector>

namespace {

using kivo::test::InstalledLookup;
using kivo::test::LogCapture;

// The kivo id is fixed at U1, so two users built here are equal to each other until one gets
// another id. The names are read as UTF-8, which the table with accented letters depends on.
KivoUser named(const char* last, const char* first, const char* middle)
{
    KivoUser user;
    user.kivoId = QStringLiteral("U1");
    user.lastName = QString::fromUtf8(last);
    user.firstName = QString::fromUtf8(first);
    user.middleName = QString::fromUtf8(middle);
    return user;
}

TEST(KivoUser, NameForms)
{
    const struct
    {
        const char* last;
        const char* first;
        // The middle name is cut to its first character plus a dot, with its case kept: "Quincy"
        // gives "Q." and "qu" gives "q.". A character outside the basic plane takes two QChars, so
        // cutting after one QChar would leave half a character.
        const char* middle;
        const char* lastFirst;
        const char* firstLast;
    } cases[] = {
        {"Doe", "John", "Quincy", "Doe, John Q.", "John Q. Doe"},
        {"Doe", "John", "", "Doe, John", "John Doe"},
        {"", "John", "", "John", "John"},
        {"", "John", "Quincy", "John Q.", "John Q."},
        {"Doe", "", "", "Doe", "Doe"},
        // The last-first form shows no middle initial without a first name.
        {"Doe", "", "Quincy", "Doe", "Q. Doe"},
        // A middle name alone: no leading blank in the first-last form.
        {"", "", "Quincy", "Kivo ID U1", "Q."},
        {"Doe", "John", "qu", "Doe, John q.", "John q. Doe"},
        // Initials are whole characters, a surrogate pair included.
        {"Ölz", "Åsa", "\xF0\x9D\x94\x84x", "Ölz, Åsa \xF0\x9D\x94\x84.", "Åsa \xF0\x9D\x94\x84. Ölz"},
    };
    for (const auto& c : cases) {
        const KivoUser user = named(c.last, c.first, c.middle);
        EXPECT_EQ(user.displayNameLastFirst(), QString::fromUtf8(c.lastFirst)) << c.lastFirst;
        // displayName follows the last-first form, so both share one expected column.
        EXPECT_EQ(user.displayName(), QString::fromUtf8(c.lastFirst)) << c.lastFirst;
        EXPECT_EQ(user.displayNameFirstLast(), QString::fromUtf8(c.firstLast)) << c.firstLast;
    }
}

TEST(KivoUser, NamelessUserFallsBackToEmailThenPhoneThenKivoId)
{
    // The fields are added from the weakest fallback to the strongest, so each step shows the new
    // one winning over those already set: the kivo id, then the mobile number, then the email.
    KivoUser user = named("", "", "");
    user.kivoId = QStringLiteral("A12");
    EXPECT_EQ(user.displayNameLastFirst(), "Kivo ID A12");
    EXPECT_EQ(user.displayNameFirstLast(), "Kivo ID A12");

    // The number shown is the one in mobile; the phone field is left empty throughout this test.
    user.mobile = QStringLiteral("+1 555 0100");
    EXPECT_EQ(user.displayNameLastFirst(), "Phone +1 555 0100");
    EXPECT_EQ(user.displayNameFirstLast(), "Phone +1 555 0100");

    // The mobile number is still set, so this shows the email taking its place, and without a
    // prefix such as "Phone".
    user.email = QStringLiteral("jd@example.org");
    EXPECT_EQ(user.displayNameLastFirst(), "jd@example.org");
    EXPECT_EQ(user.displayNameFirstLast(), "jd@example.org");
}

TEST(KivoUser, DebugNameFillsTheStoredDisplayNameOnce)
{
    KivoUser user = named("Doe", "John", "");
    EXPECT_EQ(user.debugName(), "Doe, John (U1)");
    // The name built for the debug text is kept in the record by that call.
    EXPECT_EQ(user.storedDisplayName, "Doe, John");

    // First and last name are still John and Doe, so the changed result shows that a stored name
    // is used as it is and not built again.
    user.storedDisplayName = QStringLiteral("Dr. Doe");
    EXPECT_EQ(user.debugName(), "Dr. Doe (U1)");
}

TEST(KivoUser, PresenceTexts)
{
    // An empty message gives the status text, and an invisible user reads as "Offline" so that the
    // text does not give the state away. In a message, CR LF or a single LF becomes one blank:
    // "a\nb\r\nc" gives "a b c". Two breaks in a row give two blanks, and a CR without LF is kept.
    const struct
    {
        KivoUser::PresenceStatus status;
        const char* message;
        const char* text;
    } cases[] = {
        {KivoUser::Offline, "", "Offline"},
        {KivoUser::Online, "", "Online"},
        {KivoUser::Away, "", "Away"},
        {KivoUser::DoNotDisturb, "", "Do Not Disturb"},
        {KivoUser::Invisible, "", "Offline"},
        {KivoUser::Pager, "", "Pager Only"},
        // A message wins over the status, on one line.
        {KivoUser::Online, "In surgery", "In surgery"},
        {KivoUser::Away, "back\r\nat 3", "back at 3"},
        {KivoUser::Away, "a\nb\r\nc", "a b c"},
        {KivoUser::Away, "lone\rCR", "lone\rCR"},
        {KivoUser::Away, "two\r\n\r\nbreaks", "two  breaks"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KivoUser::presenceToString(c.status, QString::fromUtf8(c.message)),
                  QString::fromUtf8(c.text))
            << c.text;
    }

    // Stored and received numbers go through the checked conversion: the
    // readers show a refused one as offline.
    for (const qint64 number : {0, 1, 2, 3, 4, 5})
        EXPECT_EQ(KivoUser::presenceFromNumber(number), static_cast<KivoUser::PresenceStatus>(number)) << number;
    // The last value is 2^32 + 1. Cut to 32 bits it would become 1, a valid status, so the range
    // check has to happen on the full 64-bit number.
    for (const qint64 number : {qint64(6), qint64(9), qint64(-1), Q_INT64_C(4294967297)})
        EXPECT_FALSE(KivoUser::presenceFromNumber(number).has_value()) << number;

    // The member form applies the same rule to the record's own fields: the status text first,
    // then the message once there is one.
    KivoUser user;
    user.presenceStatus = KivoUser::DoNotDisturb;
    EXPECT_EQ(user.presenceToString(), "Do Not Disturb");
    user.presenceMessage = QStringLiteral("On call");
    EXPECT_EQ(user.presenceToString(), "On call");
}

TEST(KivoUser, PresenceWireWords)
{
    // Reading ignores case but not blanks: "ONLINE" is accepted, while "online " with its trailing
    // blank is an unknown word. Unknown and empty words become Offline.
    const struct
    {
        const char* word;
        KivoUser::PresenceStatus status;
    } read[] = {
        {"offline", KivoUser::Offline},     {"online", KivoUser::Online},
        {"ONLINE", KivoUser::Online},       {"away", KivoUser::Away},
        {"dnd", KivoUser::DoNotDisturb},    {"DND", KivoUser::DoNotDisturb},
        {"invisible", KivoUser::Invisible}, {"Pager", KivoUser::Pager},
        {"busy", KivoUser::Offline},        {"", KivoUser::Offline},
        {"online ", KivoUser::Offline},
    };
    for (const auto& r : read)
        EXPECT_EQ(KivoUser::presenseStatusFromString(QString::fromUtf8(r.word)), r.status) << r.word;

    // Writing is not the exact reverse of reading: Invisible goes out as "offline", so it would
    // read back as Offline. The other statuses read back as themselves.
    const struct
    {
        KivoUser::PresenceStatus status;
        const char* word;
    } written[] = {
        {KivoUser::Offline, "offline"},  {KivoUser::Online, "online"},     {KivoUser::Away, "away"},
        {KivoUser::DoNotDisturb, "dnd"}, {KivoUser::Invisible, "offline"}, {KivoUser::Pager, "pager"},
    };
    for (const auto& w : written)
        EXPECT_EQ(KivoUser::presenseStatusToString(w.status), QString::fromUtf8(w.word)) << w.word;
}

TEST(KivoUser, AccountStatusWordsAreCaseSensitive)
{
    // Account words are compared exactly, unlike the presence words above: "Active" is unknown. An
    // unknown or empty word gives Pending and an error line, while the real word "pending" gives
    // the same status with no line. The logged column tells those two apart. Both "active" and
    // "accepted" mean Active.
    const struct
    {
        const char* word;
        KivoUser::AccountStatus status;
        bool logged;
    } cases[] = {
        {"pending", KivoUser::Pending, false},
        {"active", KivoUser::Active, false},
        {"accepted", KivoUser::Active, false},
        {"deleted", KivoUser::Deleted, false},
        {"kivostor", KivoUser::KivoStorService, false},
        {"kivodirect", KivoUser::KivoDirectService, false},
        {"inactive", KivoUser::Inactive, false},
        {"Active", KivoUser::Pending, true},
        {"", KivoUser::Pending, true},
        {"suspended", KivoUser::Pending, true},
    };
    for (const auto& c : cases) {
        // The capture is shared by all cases, so a line left by an earlier one would make
        // contains() true here.
        LogCapture::instance().clear();
        EXPECT_EQ(KivoUser::parseAccountStatus(QString::fromUtf8(c.word)), c.status) << c.word;
        EXPECT_EQ(
            LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("Unknown user status:")),
            c.logged)
            << c.word;
    }
    // Every status is written as a word that reads back as itself.
    for (int s = KivoUser::Pending; s <= KivoUser::Inactive; ++s) {
        // The loop counts through the enum's numbers from Pending to Inactive. A status added
        // outside that range would not be checked until the bounds are changed.
        const auto status = static_cast<KivoUser::AccountStatus>(s);
        EXPECT_EQ(KivoUser::parseAccountStatus(KivoUser::accountStatusToString(status)), status) << s;
    }
}

// The service key is left out entirely when the flag is false, so the case without it tests a
// missing key and not a stored false.
QVariantMap userMap(const char* userStatus, const char* email, bool service)
{
    QVariantMap map;
    map.insert(QStringLiteral("kivo_id"), QStringLiteral("S1"));
    map.insert(QStringLiteral("user_status"), QString::fromUtf8(userStatus));
    map.insert(QStringLiteral("primary_email"), QString::fromUtf8(email));
    if (service)
        map.insert(QStringLiteral("service"), true);
    return map;
}

TEST(KivoUser, ServiceAccountsByStatusAndDomain)
{
    const struct
    {
        const char* userStatus;
        const char* email;
        bool service;
        KivoUser::AccountStatus status;
        bool logged;
    } cases[] = {
        {"active", "archive@kivostor.kivo.net", true, KivoUser::KivoStorService, false},
        {"active", "archive@kivostor.test.kivo.net", true, KivoUser::KivoStorService, false},
        {"active", "gw@kivodirect.kivo.net", true, KivoUser::KivoDirectService, false},
        {"active", "gw@kivodirect.test.kivo.net", true, KivoUser::KivoDirectService, false},
        // Not active, or no known domain: the service account is put away.
        {"pending", "gw@kivodirect.test.kivo.net", true, KivoUser::Deleted, true},
        {"active", "someone@example.org", true, KivoUser::Deleted, true},
        {"active", "gw@KIVODIRECT.kivo.net", true, KivoUser::Deleted, true},
        {"active", "gw@notkivodirect.kivo.net", true, KivoUser::Deleted, true},
        // A status word that already names the service stays.
        {"kivostor", "someone@example.org", true, KivoUser::KivoStorService, false},
        {"kivodirect", "", true, KivoUser::KivoDirectService, false},
        // Without the service flag the domain means nothing.
        {"active", "archive@kivostor.kivo.net", false, KivoUser::Active, false},
    };
    for (const auto& c : cases) {
        // Cleared for each case, because the cases expecting no line follow others that do write
        // one.
        LogCapture::instance().clear();
        const KivoUser user = KivoUser::fromMap(userMap(c.userStatus, c.email, c.service));
        EXPECT_EQ(user.accountStatus, c.status) << c.userStatus << " " << c.email;
        EXPECT_EQ(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                  QStringLiteral("so marking (service) user as 'deleted'")),
                  c.logged)
            << c.userStatus << " " << c.email;
    }
}

TEST(KivoUser, ServiceAccountLineNamesTheAccount)
{
    LogCapture::instance().clear();
    // The returned user is dropped; this test is about the line that the call logs.
    KivoUser::fromMap(userMap("pending", "gw@kivodirect.test.kivo.net", true));
    int lines = 0;
    for (const auto& line : LogCapture::instance().lines()) {
        // Counting the lines, not just searching for one, also catches the same account being
        // reported twice. The quotes around the values in the expected text are part of the logged
        // line.
        if (line.level == QsLogging::ErrorLevel && line.text.contains(QLatin1String("Unexpected"))) {
            ++lines;
            EXPECT_TRUE(
                line.text.contains(QLatin1String("Unexpected user_status value: \"pending\" for kivo id: "
                                                 "\"S1\" email: \"gw@kivodirect.test.kivo.net\" so marking "
                                                 "(service) user as 'deleted'")))
                << line.text.toStdString();
        }
    }
    EXPECT_EQ(lines, 1);
}

TEST(KivoUser, OwnUserIsStoredAsDeleted)
{
    InstalledLookup lookup;
    // fromMap has to see this id before it runs, so the lookup is filled first.
    lookup->myId = QStringLiteral("ME1");

    QVariantMap map;
    map.insert(QStringLiteral("kivo_id"), QStringLiteral("ME1"));
    map.insert(QStringLiteral("user_status"), QStringLiteral("active"));
    EXPECT_EQ(KivoUser::fromMap(map).accountStatus, KivoUser::Deleted);

    // ME10 begins with the own id ME1 but is another user: the ids are compared whole, so this one
    // keeps its Active status.
    map.insert(QStringLiteral("kivo_id"), QStringLiteral("ME10"));
    EXPECT_EQ(KivoUser::fromMap(map).accountStatus, KivoUser::Active);
}

TEST(KivoUser, NoSignedInUserMarksNobodyAsSelf)
{
    InstalledLookup lookup;
    // The map has no kivo id and the fresh lookup has no own id, so both are empty. A bare
    // comparison would find them equal and mark the user Deleted.
    QVariantMap map;
    map.insert(QStringLiteral("user_status"), QStringLiteral("active"));
    const KivoUser user = KivoUser::fromMap(map);
    EXPECT_TRUE(user.kivoId.isEmpty());
    EXPECT_EQ(user.accountStatus, KivoUser::Active);
}

TEST(KivoUser, PagerUserOverridesPresence)
{
    QVariantMap map;
    map.insert(QStringLiteral("kivo_id"), QStringLiteral("P1"));
    map.insert(QStringLiteral("user_status"), QStringLiteral("active"));
    map.insert(QStringLiteral("presence_status"), QStringLiteral("online"));
    // The map says "online" as well, so the Pager status below shows that this flag wins over the
    // presence word.
    map.insert(QStringLiteral("pager_user"), true);
    map.insert(QStringLiteral("pager_info"), QStringLiteral("pager 4411"));
    KivoUser user = KivoUser::fromMap(map);
    EXPECT_EQ(user.presenceStatus, KivoUser::Pager);
    EXPECT_TRUE(user.isPagerOnlyUser);
    EXPECT_EQ(user.pagerInfo, "pager 4411");

    // The key stays in the map with the value false: its value decides, not its presence, and the
    // "online" word counts again.
    map.insert(QStringLiteral("pager_user"), false);
    user = KivoUser::fromMap(map);
    EXPECT_EQ(user.presenceStatus, KivoUser::Online);
    EXPECT_FALSE(user.isPagerOnlyUser);
}

TEST(KivoUser, FromMapReadsEveryServerKey)
{
    QVariantMap map;
    // The values all differ, so two fields mixed up in fromMap, such as mobile and phone, would
    // show. The presence and account words are chosen to differ from the defaults Offline and
    // Pending, so an unread key shows too.
    const struct
    {
        const char* key;
        const char* value;
    } texts[] = {
        {"kivo_id", "K1"},
        {"first_name", "John"},
        {"middle", "Quincy"},
        {"last_name", "Doe"},
        {"address", "1 Main St"},
        {"city", "Springfield"},
        {"state", "IL"},
        {"zip", "62701"},
        {"mobile", "555-0100"},
        {"phone", "555-0101"},
        {"fax", "555-0102"},
        {"profession", "RN"},
        {"credentials", "BSN"},
        {"taxonomy_code", "163W"},
        {"npi", "1234567890"},
        {"primary_email", "j@x.org"},
        {"avatar", "https://a/b"},
        {"presence_status", "away"},
        {"presence_message", "lunch"},
        {"forwarding_kivo_id", "K2"},
        {"user_status", "inactive"},
    };
    for (const auto& t : texts)
        map.insert(QLatin1String(t.key), QString::fromUtf8(t.value));

    const KivoUser user = KivoUser::fromMap(map);
    EXPECT_EQ(user.contactType, SipContact::User);
    EXPECT_EQ(user.kivoId, "K1");
    EXPECT_EQ(user.firstName, "John");
    EXPECT_EQ(user.middleName, "Quincy");
    EXPECT_EQ(user.lastName, "Doe");
    EXPECT_EQ(user.address, "1 Main St");
    EXPECT_EQ(user.city, "Springfield");
    EXPECT_EQ(user.state, "IL");
    EXPECT_EQ(user.zip, "62701");
    EXPECT_EQ(user.mobile, "555-0100");
    EXPECT_EQ(user.phone, "555-0101");
    EXPECT_EQ(user.fax, "555-0102");
    EXPECT_EQ(user.profession, "RN");
    EXPECT_EQ(user.credentials, "BSN");
    EXPECT_EQ(user.taxonomyCode, "163W");
    EXPECT_EQ(user.npi, "1234567890");
    EXPECT_EQ(user.email, "j@x.org");
    EXPECT_EQ(user.avatarUrl, "https://a/b");
    EXPECT_EQ(user.presenceStatus, KivoUser::Away);
    EXPECT_EQ(user.presenceMessage, "lunch");
    EXPECT_EQ(user.forwardingKivoId, "K2");
    EXPECT_EQ(user.accountStatus, KivoUser::Inactive);
    // No pager key is in the map, so the flag keeps its default.
    EXPECT_FALSE(user.isPagerOnlyUser);
    EXPECT_FALSE(user.favourite);
    EXPECT_TRUE(user.groups.isEmpty());
}

// Every field fromMap reads, compared one by one (== compares kivo ids only).
void expectSameMappedFields(const KivoUser& a, const KivoUser& b)
{
    // EXPECT lets the comparison go on after a mismatch, so one run reports each field that was
    // lost. A field newly read by fromMap has to be added here, or the round trip test would not
    // notice its loss.
    EXPECT_EQ(a.kivoId, b.kivoId);
    EXPECT_EQ(a.firstName, b.firstName);
    EXPECT_EQ(a.middleName, b.middleName);
    EXPECT_EQ(a.lastName, b.lastName);
    EXPECT_EQ(a.address, b.address);
    EXPECT_EQ(a.city, b.city);
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.zip, b.zip);
    EXPECT_EQ(a.mobile, b.mobile);
    EXPECT_EQ(a.phone, b.phone);
    EXPECT_EQ(a.fax, b.fax);
    EXPECT_EQ(a.profession, b.profession);
    EXPECT_EQ(a.credentials, b.credentials);
    EXPECT_EQ(a.taxonomyCode, b.taxonomyCode);
    EXPECT_EQ(a.npi, b.npi);
    EXPECT_EQ(a.email, b.email);
    EXPECT_EQ(a.avatarUrl, b.avatarUrl);
    EXPECT_EQ(a.presenceStatus, b.presenceStatus);
    EXPECT_EQ(a.presenceMessage, b.presenceMessage);
    EXPECT_EQ(a.forwardingKivoId, b.forwardingKivoId);
    EXPECT_EQ(a.accountStatus, b.accountStatus);
    EXPECT_EQ(a.isPagerOnlyUser, b.isPagerOnlyUser);
    EXPECT_EQ(a.pagerInfo, b.pagerInfo);
    EXPECT_EQ(a.contactType, b.contactType);
}

// Fills each mapped text field, so that a key missing from either direction leaves a visible
// difference in the round trip.
KivoUser fullUser()
{
    KivoUser user = named("Doe", "John", "Quincy");
    user.address = QStringLiteral("1 Main St");
    user.city = QStringLiteral("Springfield");
    user.state = QStringLiteral("IL");
    user.zip = QStringLiteral("62701");
    user.mobile = QStringLiteral("555-0100");
    user.phone = QStringLiteral("555-0101");
    user.fax = QStringLiteral("555-0102");
    user.profession = QStringLiteral("RN");
    user.credentials = QStringLiteral("BSN");
    user.taxonomyCode = QStringLiteral("163W");
    user.npi = QStringLiteral("1234567890");
    user.email = QStringLiteral("j@x.org");
    user.avatarUrl = QStringLiteral("https://a/b");
    user.presenceStatus = KivoUser::DoNotDisturb;
    // The line break is deliberate. presenceToString would turn it into a blank, but the map has
    // to carry the message as stored.
    user.presenceMessage = QStringLiteral("in theatre\nuntil 4");
    user.forwardingKivoId = QStringLiteral("K2");
    user.accountStatus = KivoUser::Active;
    // Set although the user is not a pager user: the info has to survive without the flag.
    user.pagerInfo = QStringLiteral("pager 4411");
    return user;
}

TEST(KivoUser, OfflineLoginRoundTripLosesNothing)
{
    // Each variation changes what a naive map would drop.
    const auto variations = std::vector<std::function<void(KivoUser&)>>{
        [](KivoUser&) {},
        [](KivoUser& u) { u.accountStatus = KivoUser::Inactive; },
        [](KivoUser& u) { u.accountStatus = KivoUser::Pending; },
        [](KivoUser& u) { u.accountStatus = KivoUser::KivoStorService; },
        [](KivoUser& u) { u.accountStatus = KivoUser::KivoDirectService; },
        [](KivoUser& u) { u.accountStatus = KivoUser::Deleted; },
        [](KivoUser& u) { u.presenceStatus = KivoUser::Invisible; },
        [](KivoUser& u) { u.presenceStatus = KivoUser::Away; },
        [](KivoUser& u) {
            // Both fields are changed together because fromMap sets the presence to Pager when the
            // pager flag is set. With the flag alone, DoNotDisturb from fullUser would come back
            // as Pager.
            u.isPagerOnlyUser = true;
            u.presenceStatus = KivoUser::Pager;
        },
        [](KivoUser& u) { u = KivoUser(); },
    };
    for (size_t i = 0; i < variations.size(); ++i) {
        // Each variation starts from a new full user, so changes do not add up. The last one swaps
        // in a default user, whose empty fields have to read back empty.
        KivoUser user = fullUser();
        variations[i](user);
        LogCapture::instance().clear();
        // The comparisons fail inside the helper, where the variation is not known; the trace adds
        // its index to the message.
        SCOPED_TRACE(i);
        // The Invisible variation needs toMap to write more than presenseStatusToString does,
        // since that word would come back as Offline.
        expectSameMappedFields(KivoUser::fromMap(user.toMap()), user);
        // An unknown status word reads back as Pending, so the pending variation could match by
        // that fallback. The absent error line shows that the word was a known one.
        EXPECT_FALSE(
            LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("Unknown user status:")));
    }
}

TEST(KivoUser, ToMapWritesEmptyFieldsOnlyWhereAlwaysPresent)
{
    KivoUser user;
    user.kivoId = QStringLiteral("K1");
    const QVariantMap map = user.toMap();
    // QVariantMap keeps its keys sorted, so the expected list has to be in alphabetical order.
    // First name, last name and email are empty here and are written all the same; the other empty
    // texts are left out.
    EXPECT_EQ(map.keys(), QStringList({"first_name", "kivo_id", "last_name", "presence_status",
                                       "primary_email", "user_status"}));
    EXPECT_EQ(map.value("presence_status"), QVariant(QStringLiteral("offline")));
    EXPECT_EQ(map.value("user_status"), QVariant(QStringLiteral("pending")));
}

TEST(KivoUser, DefaultsAndSetsByKivoId)
{
    const KivoUser user;
    EXPECT_EQ(user.contactType, SipContact::User);
    EXPECT_EQ(user.accountStatus, KivoUser::Pending);
    EXPECT_EQ(user.presenceStatus, KivoUser::Offline);
    EXPECT_FALSE(user.favourite);
    EXPECT_FALSE(user.isPagerOnlyUser);

    KivoUser a = named("A", "", "");
    // Same id as a but another last name: the set treats them as one user, since equality looks at
    // the kivo id.
    KivoUser b = named("B", "", "");
    QSet<KivoUser> set{a, b};
    EXPECT_EQ(set.size(), 1);
    // The set holds its own copies, so this change touches just the local b; inserting it then
    // adds a second element.
    b.kivoId = QStringLiteral("U2");
    set.insert(b);
    EXPECT_EQ(set.size(), 2);

    const QVariant variant = QVariant::fromValue(QList<KivoUser>{a, b});
    // The list has to come back from the variant in order. QList::value gives a default user with
    // an empty name if the index is out of range, so a lost list fails here without a crash.
    EXPECT_EQ(variant.value<QList<KivoUser>>().value(1).lastName, "B");
}

} // namespace
