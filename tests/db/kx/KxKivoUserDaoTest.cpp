// kxlib's side of the user table, with the desktop writing and reading the
// same rows, and the conditional presence update.
#include "duvoz/duvoz/dao/KxKivoUserDao.h"

#include "KxTableTest.h"

#include <atomic>
#include <future>
#include <string>
#include <vector>

using namespace kivo::test;
using kx::KivoUser;
using kx::KivoUserDao;
using kx::Presence;
using kx::SipContact;
using Users = KxBaseDao<KivoUser>;

namespace {

// Writes users with kxlib and looks at the raw columns through Qt, or inserts rows through Qt and
// reads them with kxlib, so that the two sides must agree on each stored form. The record built
// here gives its text fields different values, so two swapped columns cannot pass the round trip.
// Rows inserted through Qt leave most columns NULL, which kxlib has to read as 0 or empty.
// Presence is tested on the same rows: an update is followed by a read, first in a fixed sequence
// of steps and then from two threads at once.
KivoUser fullUser(const std::string& kivoId)
{
    KivoUser user;
    user.kivoId = kivoId;
    user.firstName = "Ann";
    user.middleName = "Beth";
    user.lastName = "O'Neil";
    user.email = kivoId + "@clinic.example";
    user.mobile = "555-1";
    user.phone = "555-2";
    user.fax = "555-3";
    user.accountStatus = KivoUser::Inactive;
    user.avatarUrl = "https://a.example/1.png";
    user.address = "1 Main St";
    user.city = "Springfield";
    user.state = "IL";
    user.zip = "62701";
    user.profession = "Nurse";
    user.credentials = "RN";
    user.taxonomyCode = "163W00000X";
    user.npi = "1234567890";
    user.pagerInfo = "pager 7";
    user.isPagerOnlyUser = true;
    user.presenceStatus = Presence::DoNotDisturb;
    user.presenceMessage = "in surgery";
    user.forwardingKivoId = "k-fwd";
    return user;
}

// Leaving out the forwarding id gives an empty one, not "keep what is stored": the step
// "forwarding cleared" below depends on that.
Presence presence(const std::string& kivoId, Presence::Status status, const std::string& message,
                  const std::string& forwarding = std::string())
{
    Presence p;
    p.kivoId = kivoId;
    p.status = status;
    p.message = message;
    p.forwardingKivoId = forwarding;
    return p;
}

class KxKivoUserDaoTest : public KxTableTest
{
protected:
    // A user row as the desktop writes it; columns it leaves out stay NULL.
    void qtUser(const QString& kivoId, const QVariant& status, const QVariant& pagerOnly = QVariant())
    {
        // Columns not named here, among them the names and the presence, stay NULL, which is the
        // state the NULL tests start from.
        qtExec(QStringLiteral("INSERT INTO kivo_user (kivo_id, email, status, is_pager_only_user) "
                              "VALUES (?, ?, ?, ?)"),
               {kivoId, kivoId + QStringLiteral("@clinic.example"), status, pagerOnly});
    }
    QVariant qtColumn(const char* column, const QString& kivoId)
    {
        // A placeholder can stand for a value but not for a column name, so the name goes into the
        // text and the id is bound. The value comes back raw, before kxlib turns a word or a NULL
        // into its own types.
        return qtValue(
            QStringLiteral("SELECT %1 FROM kivo_user WHERE kivo_id = ?").arg(QLatin1String(column)),
            {kivoId});
    }
};

TEST_F(KxKivoUserDaoTest, EveryColumnRoundTrips)
{
    const KivoUser written = fullUser("k-1");
    ASSERT_GT(Users::insert(written, kx()), 0);
    // The account status is stored as a word, the presence as a number (DoNotDisturb is 3) and the
    // flag as 1. A change to any of these forms would change what the desktop reads.
    EXPECT_EQ(qtColumn("status", QStringLiteral("k-1")), QStringLiteral("inactive"));
    EXPECT_EQ(qtColumn("presence_status", QStringLiteral("k-1")).toInt(), 3);
    EXPECT_EQ(qtColumn("is_pager_only_user", QStringLiteral("k-1")).toInt(), 1);
    EXPECT_EQ(qtColumn("last_name", QStringLiteral("k-1")), QStringLiteral("O'Neil"));

    const KivoUser read = KivoUserDao::selectOneBy(KivoUserDao::KivoId, "k-1", 0, kx());
    EXPECT_EQ(read.kivoId, written.kivoId);
    EXPECT_EQ(read.type, SipContact::UserType);
    // Pointers to members let one loop compare the text fields. The column names take no part in
    // the query; they just tell which field failed.
    const struct
    {
        const char* name;
        std::string KivoUser::*field;
    } texts[] = {
        {"first_name", &KivoUser::firstName},
        {"middle_name", &KivoUser::middleName},
        {"last_name", &KivoUser::lastName},
        {"email", &KivoUser::email},
        {"mobile", &KivoUser::mobile},
        {"phone", &KivoUser::phone},
        {"fax", &KivoUser::fax},
        {"avatar_url", &KivoUser::avatarUrl},
        {"address", &KivoUser::address},
        {"city", &KivoUser::city},
        {"state", &KivoUser::state},
        {"zip", &KivoUser::zip},
        {"profession", &KivoUser::profession},
        {"credentials", &KivoUser::credentials},
        {"taxonomy_code", &KivoUser::taxonomyCode},
        {"npi", &KivoUser::npi},
        {"pager_info", &KivoUser::pagerInfo},
        {"presence_message", &KivoUser::presenceMessage},
        {"forwarding_kivo_id", &KivoUser::forwardingKivoId},
    };
    for (const auto& t : texts)
        EXPECT_EQ(read.*t.field, written.*t.field) << t.name;
    EXPECT_EQ(read.accountStatus, KivoUser::Inactive);
    EXPECT_TRUE(read.isPagerOnlyUser);
    EXPECT_EQ(read.presenceStatus, Presence::DoNotDisturb);
    EXPECT_TRUE(read.publicKey.empty()); // keys live in sip_contact

    // By another column, at an offset, and a second row of the same e-mail.
    KivoUser twin = fullUser("k-2");
    // An e-mail need not be unique. Both rows match it, and offset 1 skips k-1 and gives k-2.
    twin.email = written.email;
    ASSERT_GT(Users::insert(twin, kx()), 0);
    EXPECT_EQ(KivoUserDao::selectOneBy(KivoUserDao::Email, written.email, 1, kx()).kivoId, "k-2");
    EXPECT_EQ(errorLines("DB exception"), 0);
}

TEST_F(KxKivoUserDaoTest, UnknownUserAndColumnGiveAnEmptyUser)
{
    const KivoUser none = KivoUserDao::selectOneBy(KivoUserDao::KivoId, "k-none", 0, kx());
    EXPECT_TRUE(none.kivoId.empty());
    // The type is set even when no row was found, so the empty id is the sign of a missing user.
    EXPECT_EQ(none.type, SipContact::UserType);
    EXPECT_FALSE(Users::exists("k-none", kx()));

    // The row is stored first so that the empty result below comes from the bad column and not
    // from a missing user.
    ASSERT_GT(Users::insert(fullUser("k-1"), kx()), 0);
    // 23 lies past the last column name. The range check logs a fatal line and gives an empty
    // user, and the test carries on, so the check does not end the process.
    EXPECT_TRUE(
        KivoUserDao::selectOneBy(static_cast<KivoUserDao::Column>(23), "k-1", 0, kx()).kivoId.empty());
    EXPECT_EQ(
        countLines(QsLogging::FatalLevel, QStringLiteral("Assertion failed: column < columnNames.size()")),
        1);
    // After the rejected column the same connection still answers: this finds the row by its id
    // and returns the e-mail alone.
    EXPECT_EQ(Users::selectOneRowColumnBy(KivoUserDao::Email, KivoUserDao::KivoId, "k-1", 0, kx()),
              "k-1@clinic.example");
}

// Status words and flags as the desktop stores them.
TEST_F(KxKivoUserDaoTest, StoredWordsAndFlags)
{
    // The flag is true for 1 alone: 2, -1 and NULL read as false. "accepted" and "active" both
    // read as Active, so "accepted" comes back as "active". The service words read as Pending but
    // must survive an update, while a NULL status is written back as "pending".
    const struct
    {
        const char* kivoId;
        QVariant stored;
        QVariant pagerOnly;
        KivoUser::AccountStatus status;
        bool isPagerOnly;
        const char* writtenBack; // after an update that changes nothing else
    } cases[] = {
        {"k-accepted", QStringLiteral("accepted"), 0, KivoUser::Active, false, "active"},
        {"k-active", QStringLiteral("active"), 1, KivoUser::Active, true, "active"},
        {"k-deleted", QStringLiteral("deleted"), 2, KivoUser::Deleted, false, "deleted"},
        // Service accounts keep their kind through kxlib.
        {"k-stor", QStringLiteral("kivostor"), QVariant(), KivoUser::Pending, false, "kivostor"},
        {"k-direct", QStringLiteral("kivodirect"), -1, KivoUser::Pending, false, "kivodirect"},
        {"k-null", QVariant(), QVariant(), KivoUser::Pending, false, "pending"},
    };
    for (const auto& c : cases) {
        const QString id = QString::fromLatin1(c.kivoId);
        qtUser(id, c.stored, c.pagerOnly);
        KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, c.kivoId, 0, kx());
        EXPECT_EQ(user.kivoId, c.kivoId);
        EXPECT_EQ(user.accountStatus, c.status) << c.kivoId;
        EXPECT_EQ(user.isPagerOnlyUser, c.isPagerOnly) << c.kivoId;
        EXPECT_EQ(user.presenceStatus, Presence::Offline) << c.kivoId; // NULL
        EXPECT_EQ(user.firstName, "") << c.kivoId;                     // NULL

        // An unrelated column is changed on purpose: the update writes the status as well, which
        // is where a service word could get lost.
        user.city = "Boston";
        ASSERT_TRUE(Users::update(user, kx())) << c.kivoId;
        EXPECT_EQ(qtColumn("status", id), QString::fromLatin1(c.writtenBack)) << c.kivoId;
        EXPECT_EQ(qtColumn("city", id), QStringLiteral("Boston")) << c.kivoId;
    }
    // One read and one update of k-stor leave a single line, so writing the kept word back is not
    // reported again.
    EXPECT_EQ(errorLines("Unknown user status: 'kivostor'"), 1);

    // A status kxlib sets on purpose wins over the stored word.
    KivoUser service = KivoUserDao::selectOneBy(KivoUserDao::KivoId, "k-stor", 0, kx());
    // The word was read as Pending. Writing Pending back keeps "kivostor", but Deleted differs
    // from what was read and replaces it.
    service.accountStatus = KivoUser::Deleted;
    ASSERT_TRUE(Users::update(service, kx()));
    EXPECT_EQ(qtColumn("status", QStringLiteral("k-stor")), QStringLiteral("deleted"));
}

TEST_F(KxKivoUserDaoTest, StoredPresence)
{
    // Without a row the presence is empty, whereas a row with NULL columns gives an offline
    // presence that carries the user's id.
    EXPECT_TRUE(KivoUserDao::selectPresenceById("k-none", kx()).isEmpty());

    qtUser(QStringLiteral("k-1"), QStringLiteral("active"));
    const Presence nulls = KivoUserDao::selectPresenceById("k-1", kx());
    EXPECT_EQ(nulls.kivoId, "k-1");
    EXPECT_EQ(nulls.status, Presence::Offline);
    EXPECT_EQ(nulls.message, "");
    EXPECT_EQ(nulls.forwardingKivoId, "");

    ASSERT_GT(Users::insert(fullUser("k-2"), kx()), 0);
    const Presence stored = KivoUserDao::selectPresenceById("k-2", kx());
    EXPECT_EQ(stored.status, Presence::DoNotDisturb);
    EXPECT_EQ(stored.message, "in surgery");
    EXPECT_EQ(stored.forwardingKivoId, "k-fwd");
}

// A presence is stored when it differs from the stored one as kxlib reads
// it (NULL as 0 or empty), and the result says whether the row changed.
TEST_F(KxKivoUserDaoTest, PresenceUpdateOnlyWhenSomethingChanged)
{
    qtUser(QStringLiteral("k-1"), QStringLiteral("active")); // presence columns NULL
    // The steps build on each other and must stay in this order. "The same again" is false because
    // the step before it stored "back at 3", and each later step changes one field of what is then
    // in the row.
    const struct
    {
        const char* name;
        Presence update;
        bool changed;
    } steps[] = {
        {"offline over NULL reads the same", presence("k-1", Presence::Offline, ""), false},
        {"a message over NULL", presence("k-1", Presence::Offline, "back at 3"), true},
        {"the same again", presence("k-1", Presence::Offline, "back at 3"), false},
        {"status", presence("k-1", Presence::Away, "back at 3"), true},
        {"forwarding over NULL", presence("k-1", Presence::Away, "back at 3", "k-2"), true},
        {"message cleared", presence("k-1", Presence::Away, "", "k-2"), true},
        {"forwarding cleared", presence("k-1", Presence::Away, ""), true},
        {"unknown user", presence("k-none", Presence::Online, "hi"), false},
        {"no user", presence("", Presence::Online, "hi"), false},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(KivoUserDao::updatePresence(step.update, kx()), step.changed) << step.name;
        // The last two steps name no stored user, so there is nothing to read back for them.
        if (step.update.kivoId != "k-1")
            continue;
        const Presence read = KivoUserDao::selectPresenceById("k-1", kx());
        EXPECT_EQ(read.status, step.update.status) << step.name;
        EXPECT_EQ(read.message, step.update.message) << step.name;
        EXPECT_EQ(read.forwardingKivoId, step.update.forwardingKivoId) << step.name;
    }
    // The last step that changed k-1 left it Away, stored as 2. The two steps without a stored
    // user changed nothing, and the count of one shows that they inserted no row either.
    EXPECT_EQ(qtColumn("presence_status", QStringLiteral("k-1")).toInt(), 2);
    EXPECT_EQ(qtCount(QStringLiteral("kivo_user")), 1);
    EXPECT_EQ(errorLines("DB exception"), 0);
}

// Each update is one statement: two threads storing different presences of
// the same user leave one of them whole, never a mix of the two.
TEST_F(KxKivoUserDaoTest, ConcurrentPresenceUpdatesNeverMix)
{
    qtUser(QStringLiteral("k-1"), QStringLiteral("active"));
    // The two presences differ in all three fields, so any mix, such as Away with "in surgery",
    // matches neither of them.
    const Presence a = presence("k-1", Presence::Away, "at lunch", "k-a");
    const Presence b = presence("k-1", Presence::DoNotDisturb, "in surgery", "k-b");
    std::atomic<int> failures{0};
    const auto run = [&failures](const Presence& mine) {
        // Asked for inside the thread and held for the whole loop, so neither thread borrows the
        // test's own connection object.
        const KxDatabase::Connection connection = KxDatabase::database();
        for (int i = 0; i < 200; ++i) {
            // The result is ignored: it is false whenever the row already holds this presence,
            // which is normal here.
            KivoUserDao::updatePresence(mine, *connection);
            // The other thread may have written in between, so either presence is accepted as long
            // as it is complete.
            const Presence read = KivoUserDao::selectPresenceById("k-1", *connection);
            const bool whole = (read.status == Presence::Away && read.message == "at lunch" &&
                                read.forwardingKivoId == "k-a") ||
                               (read.status == Presence::DoNotDisturb && read.message == "in surgery" &&
                                read.forwardingKivoId == "k-b");
            if (!whole)
                ++failures;
        }
    };
    // The futures of std::async wait for their threads when destroyed. They are declared after the
    // counter and so destroyed before it, which keeps the captured reference valid even if an
    // assertion below returns early.
    auto first = std::async(std::launch::async, run, a);
    auto second = std::async(std::launch::async, run, b);
    // A limit on the wait turns threads that block each other into a failure at this line.
    ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(failures.load(), 0);
    // Contention between the two writers must not surface as a failed statement either.
    EXPECT_EQ(errorLines("DB exception"), 0);
}

} // namespace
