/*
 * Builds the signed-in state that contact tests run in and records what the web client reports, so
 * a test can act and then check the result. Setup puts the process-wide user id and contact lookup
 * in place, brings up the base fixture, then hooks the client's signals to lambdas that append to
 * one shared record. Tests seed the fake service or the local database through the helpers, pump
 * events until a condition holds, and then compare the record or the stored rows with what they
 * expect.
 */
#pragma once

#include "SignedInWebTest.h"

#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/TableContactLookup.h"

#include <QSettings>
#include <QSqlQuery>

#include <memory>
#include <vector>

namespace kivo::test {

// What the web client announced about contacts, in order, heard on the GUI thread.
struct ContactSignals
{
    std::vector<QList<KivoUser>> added;
    // Filled together with changeKinds from the same signal, so changed[i] and changeKinds[i]
    // describe one announcement.
    std::vector<QList<KivoUser>> changed;
    std::vector<int> changeKinds;
    std::vector<QList<QString>> removed;
    // The bool is the signal's failed flag: true means the fetch did not succeed.
    std::vector<std::pair<QString, bool>> allContacts;
    std::vector<std::pair<int, int>> progress;
    std::vector<std::pair<QString, QList<KivoUser>>> searches;
    std::vector<QString> groupContacts;
    std::vector<QString> groupsAdded;
    std::vector<QString> groupsChanged;
    std::vector<QString> groupsRemoved;
    std::vector<std::pair<QString, int>> groupInfo;
    std::vector<std::pair<QString, int>> contactInfo;
    std::vector<QString> invitations;

    // Sums users over all announcements, not the announcements themselves: batches of 100 and 50
    // give 150. A user announced twice counts twice.
    int addedCount() const
    {
        int count = 0;
        for (const auto& list : added)
            count += list.size();
        return count;
    }
};

// Alice (u100) is signed in: the web client holds her credentials and a
// migrated database of hers runs its database thread. The service holds her
// and Bob in group g100 unless a test adds more.
class ContactsTest : public SignedInWebTest
{
protected:
    void SetUp() override
    {
        // As a login does: the signed-in user's rows are told apart by this id.
        KivoUserDao::setMyId(QStringLiteral("u100"));
        // Id and lookup are set before the base setup, so they are already there for whatever it
        // starts. listen() has to come last because it connects to the client.
        TableContactLookup::install();
        SignedInWebTest::SetUp();
        listen();
    }

    void TearDown() override
    {
        // The base is torn down first, while the lookup and id still hold. Both are static state
        // that outlives the fixture, so they are then reset to keep them from leaking into the
        // next test.
        SignedInWebTest::TearDown();
        ContactLookup::setInstance(nullptr);
        KivoUserDao::setMyId(QString());
    }

    void listen()
    {
        // These connections name no context object, so Qt runs each lambda directly in the
        // emitting thread. The record has no lock and relies on the client emitting on the thread
        // that reads it.
        WebClient* c = client.get();
        QObject::connect(c, &WebClient::usersAdded,
                         [this](const QList<KivoUser>& users) { heard.added.push_back(users); });
        QObject::connect(c, &WebClient::usersChanged, [this](const QList<KivoUser>& users, int kind) {
            heard.changed.push_back(users);
            heard.changeKinds.push_back(kind);
        });
        QObject::connect(c, &WebClient::usersRemoved,
                         [this](const QList<QString>& ids) { heard.removed.push_back(ids); });
        QObject::connect(c, &WebClient::gotAllContacts, [this](const QString& id, bool failed) {
            heard.allContacts.emplace_back(id, failed);
        });
        QObject::connect(c, &WebClient::pagedContactsProgress, [this](int page, int total, const QString&) {
            heard.progress.emplace_back(page, total);
        });
        QObject::connect(c, &WebClient::searchContactsFinished,
                         [this](const QString& text, const QList<KivoUser>& users) {
                             heard.searches.emplace_back(text, users);
                         });
        QObject::connect(c, &WebClient::gotGroupContacts,
                         [this](const QString& id) { heard.groupContacts.push_back(id); });
        QObject::connect(c, &WebClient::groupAdded,
                         [this](const QString& id) { heard.groupsAdded.push_back(id); });
        QObject::connect(c, &WebClient::groupChanged,
                         [this](const QString& id) { heard.groupsChanged.push_back(id); });
        QObject::connect(c, &WebClient::groupRemoved,
                         [this](const QString& id) { heard.groupsRemoved.push_back(id); });
        QObject::connect(c, &WebClient::getGroupInfoFinished,
                         [this](const QString& id, int code) { heard.groupInfo.emplace_back(id, code); });
        QObject::connect(c, &WebClient::gotContactInfo,
                         [this](const QString& id, const QString&, const QString&, const KivoUser&,
                                int code) { heard.contactInfo.emplace_back(id, code); });
        QObject::connect(c, &WebClient::invitationStatusChanged,
                         [this](const QString& uuid) { heard.invitations.push_back(uuid); });
    }

    // Users c0000, c0001, ... in Alice's contact list on the service.
    void addServiceContacts(int count, const QString& prefix = QStringLiteral("c"))
    {
        service.withState([&](ServiceState& state) {
            TestUser* alice = state.userById(QStringLiteral("u100"));
            for (int i = 0; i < count; ++i) {
                TestUser user;
                // Pads the number to at least four digits, so 7 gives c0007 and ids sort in
                // numeric order up to c9999. Numbering restarts at 0 on each call, so a second
                // batch needs its own prefix to get distinct ids.
                user.kivoId = prefix + QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
                user.email = user.kivoId + QStringLiteral("@example.test");
                user.password = QStringLiteral("pw");
                user.firstName = QStringLiteral("First%1").arg(i);
                user.lastName = QStringLiteral("Last%1").arg(i);
                state.addUser(user);
                alice->contacts << user.kivoId;
            }
        });
    }

    // A user row and key row; `status` as the service words it.
    KivoUser storeUser(const QString& kivoId, const QString& status = QStringLiteral("active"))
    {
        KivoUser user =
            KivoUser::fromMap({{QStringLiteral("kivo_id"), kivoId},
                               {QStringLiteral("first_name"), QStringLiteral("First ") + kivoId},
                               {QStringLiteral("last_name"), QStringLiteral("Last ") + kivoId},
                               {QStringLiteral("primary_email"), kivoId + QStringLiteral("@x.test")},
                               {QStringLiteral("user_status"), status}});
        user.publicKey = QStringLiteral("public key of ") + kivoId;
        // A failed insert marks the test as failed but does not stop it. The caller gets the
        // object built here, not one read back; use stored() to see what the database holds.
        EXPECT_TRUE(KivoUserDao::insert(user, db()));
        return user;
    }

    KivoUser stored(const QString& kivoId)
    {
        return KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, db());
    }

    bool waitUntilIdle()
    {
        // Looks only at the request count. A test that depends on a particular signal or row
        // should wait for that with waitFor().
        return processEventsUntil([&] { return client->outstandingRequestCount() == 0; }, 15000);
    }

    int savedNextPage() { return client->nextPageForGetPagedContacts(); }

    template <typename Done> bool waitFor(Done&& done, int timeoutMs = 30000)
    {
        // The condition is passed as an lvalue because it is evaluated repeatedly, so it should be
        // cheap and repeatable, such as heard.addedCount() == 150.
        return processEventsUntil(done, timeoutMs);
    }

    // A page of a server whose pages never end: it says another one follows.
    static OperationReply withAnotherPage(OperationReply reply)
    {
        // The total always stays one ahead of the page served: page 3 claims 4 pages, page 4
        // claims 5. Without a current_page the value reads as 0 and the total becomes 1.
        reply.data.insert(QStringLiteral("total_pages"), reply.data.value(QStringLiteral("current_page")).toInt() + 1);
        return reply;
    }

    // Starts empty for each test, since GoogleTest builds a new fixture object every time, and is
    // only appended to here. A test with several steps must allow for entries from earlier ones.
    ContactSignals heard;
};

} // namespace kivo::test
