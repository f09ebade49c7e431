// The fax contact services through the real desktop web client against the
// test service, which keeps each user's list: a fetch makes the local table
// the service's list (or leaves it alone and says why), an addition or a
// removal reaches the table only once the service accepted it.
#include "KxSignedInWebTest.h"

#include "duvoz/duvoz/dao/fax/KxFaxContactDao.h"
#include "duvoz/duvoz/web/fax/KxGetFaxContactsWebService.h"
#include "duvoz/duvoz/web/fax/KxModifyFaxContactsWebService.h"

#include <map>
#include <string>
#include <vector>

namespace kivo::test {
namespace {

using kx::FaxContact;
using kx::FaxContactDao;
using KxError = kx::web::KivoWebError;
using Modify = kx::web::ModifyFaxContactsWebService;

// What one call's callback heard.
struct Heard
{
    // A count instead of a flag, so that an answer given twice and an answer never given can both
    // be told from the single one a test expects.
    int calls = 0;
    KxError error;

    // The returned function keeps a pointer to this object, so a Heard has to stay where it is
    // until its call has been answered. The tests hold it as a local variable and wait before
    // leaving the scope.
    std::function<void(const KxError&)> callback()
    {
        return [this](const KxError& heard) {
            ++calls;
            error = heard;
        };
    }
};

// Each test compares two copies of one list: the local table, read and filled straight through
// FaxContactDao, and the list of user u100 in the test service's state. Going round the web
// services on both sides keeps the checks independent of the code under test.
class KxFaxContactsTest : public KxSignedInWebTest
{
protected:
    // The table by uuid: "number|organisation|name|voice|mine|group".
    static std::map<std::string, std::string> table()
    {
        // Rows are appended under their uuid and closed with ";", so two rows sharing a uuid show
        // up as "...;...;" and fail the comparison. A plain assignment would let the second hide
        // the first.
        std::map<std::string, std::string> rows;
        for (const FaxContact& c : FaxContactDao::search("", 0, 0, *KxDatabase::database()))
            rows[c.uuid] += c.fax_number + "|" + c.organization + "|" + c.contact_name + "|" + c.voice_number +
                            "|" + (c.is_created_by_user ? "mine" : "admin") + "|" + c.group_kivo_id + ";";
        return rows;
    }
    static int idOf(const std::string& uuid)
    {
        // Tests compare this id before and after a write to tell an updated row from one that was
        // deleted and inserted again.
        return FaxContactDao::selectOneBy(FaxContactDao::Uuid, uuid, 0, *KxDatabase::database()).id;
    }
    // Puts a row into the table without the service hearing of it, which is how a test sets the
    // two lists apart. The id returned is read from the contact after the insert, since insert()
    // gets a pointer to it.
    static int store(const std::string& uuid, const std::string& number, bool mine = true)
    {
        FaxContact contact;
        contact.uuid = uuid;
        contact.fax_number = number;
        contact.is_created_by_user = mine;
        EXPECT_GT(FaxContactDao::insert(&contact, *KxDatabase::database()), 0);
        return contact.id;
    }
    void serviceList(const QList<TestFaxContact>& list)
    {
        // Replaces the whole list of u100, so whatever an earlier step left on the service is
        // gone.
        service.withState([&](ServiceState& state) { state.fax.contacts[QStringLiteral("u100")] = list; });
    }
    QList<TestFaxContact> serviceListNow()
    {
        return service.withState(
            [](ServiceState& state) { return state.fax.contacts.value(QStringLiteral("u100")); });
    }
    // Needs a fresh Heard each time: one that was already answered has calls at 1, and the wait
    // would end before the new reply arrived.
    bool fetch(Heard* heard)
    {
        // The service object is a temporary that is gone after this statement, while the reply
        // comes later during waitFor(). The request must therefore not depend on the object that
        // started it.
        kx::web::GetFaxContactsWebService().call(heard->callback());
        return waitFor([&] { return heard->calls == 1; });
    }
    // Answers get_fax_contacts with this "Data" once.
    void answerFetchWith(const QByteArray& data)
    {
        // The data is pasted in as it is and must be one complete JSON value; "{}" gives
        // {"Message":{"Data":{}}}.
        service.addFault(QStringLiteral("get_fax_contacts"),
                         Fault::raw(200, "application/json", R"({"Message":{"Data":)" + data + "}}"));
    }
};

TEST_F(KxFaxContactsTest, AFetchMakesTheTableTheServicesList)
{
    // Three rows for three fates: fx-known is listed with new values and gets updated, fx-gone is
    // not listed and goes, and fx-blank is listed without a number and goes too.
    const int known = store("fx-known", "+15550001", false);
    store("fx-gone", "+15550002");
    store("fx-blank", "+15550003");
    // The initialiser's order is uuid, number, voice number, organisation, contact name, group;
    // table() prints the voice number fourth instead. The markup characters in the organisation
    // must come through unchanged.
    TestFaxContact knownNow{QStringLiteral("fx-known"), QStringLiteral("+15550011"), QString(),
                            QStringLiteral("Ward <3> & Co"), QStringLiteral("Night desk"), QStringLiteral("g-ward")};
    TestFaxContact added{QStringLiteral("fx-new"), QStringLiteral("+15550004"), QStringLiteral("+15550099")};
    // Marks the entry as the user's own, which table() prints as "mine". The entries that leave
    // this unset come out as "admin".
    added.userCreated = true;
    TestFaxContact twiceFirst{QStringLiteral("fx-twice"), QStringLiteral("+15550005"), QString(),
                              QStringLiteral("First")};
    TestFaxContact twiceSecond{QStringLiteral("fx-twice"), QStringLiteral("+15550006"), QString(),
                               QStringLiteral("Second")};
    // An entry without a number or without a uuid is skipped. For fx-blank this also means that
    // its old local row is not kept.
    TestFaxContact blank{QStringLiteral("fx-blank"), QString()};
    TestFaxContact noUuid{QString(), QStringLiteral("+15550007")};
    // The two fx-twice entries are separated by others on purpose: the later one wins and a single
    // row results, "+15550006|Second", wherever the duplicates stand in the list.
    serviceList({knownNow, added, twiceFirst, blank, noUuid, twiceSecond});

    Heard heard;
    ASSERT_TRUE(fetch(&heard));
    EXPECT_TRUE(heard.error.isSuccess()) << heard.error.toString();
    EXPECT_EQ(table(), (std::map<std::string, std::string>{
                           {"fx-known", "+15550011|Ward <3> & Co|Night desk||admin|g-ward;"},
                           {"fx-new", "+15550004|||+15550099|mine|;"},
                           {"fx-twice", "+15550006|Second|||admin|;"},
                       }));
    // The number, names and group of this row changed, yet it keeps the id it got from store().
    EXPECT_EQ(idOf("fx-known"), known) << "updated in place";
    EXPECT_EQ(service.requestCount(QStringLiteral("get_fax_contacts")), 1);

    // An empty list, a reply without one and one of another type all empty the table.
    const QByteArray replies[] = {R"({"fax_contacts":[]})", "{}", R"({"fax_contacts":{"uuid":"fx-x"}})"};
    // Each round first stores a row, so an empty table afterwards proves that this reply removed
    // it and not the one before.
    for (const QByteArray& data : replies) {
        SCOPED_TRACE(data.toStdString());
        store("fx-local", "+15550008");
        answerFetchWith(data);
        Heard emptied;
        ASSERT_TRUE(fetch(&emptied));
        EXPECT_TRUE(emptied.error.isSuccess()) << emptied.error.toString();
        EXPECT_TRUE(table().empty());
    }
    // Looks back over all four fetches: skipped and duplicate entries must not be dropped by way
    // of a database error.
    EXPECT_FALSE(LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("DB exception")));
}

TEST_F(KxFaxContactsTest, AFailedFetchOrAFailedWriteLeavesTheTableAsItWasAndSaysSo)
{
    store("fx-1", "+15550001");
    store("fx-2", "+15550002");
    const auto before = table();
    // Measured against the stored rows this list needs an update (fx-1), an insert (fx-3) and a
    // delete (fx-2), so a partly applied fetch shows in the table whichever step it reached.
    serviceList({{QStringLiteral("fx-1"), QStringLiteral("+15550011")},
                 {QStringLiteral("fx-3"), QStringLiteral("+15550003")}});

    service.addFault(QStringLiteral("get_fax_contacts"), Fault::httpStatus(500));
    Heard refused;
    ASSERT_TRUE(fetch(&refused));
    EXPECT_EQ(refused.error.status(), 500);
    EXPECT_EQ(table(), before);

    // Here the refusal is in the JSON reply, so the code is read with jsonError() and not with
    // status().
    service.addFault(QStringLiteral("get_fax_contacts"), Fault::jsonError(103, QStringLiteral("No such user")));
    Heard jsonError;
    ASSERT_TRUE(fetch(&jsonError));
    EXPECT_EQ(jsonError.error.jsonError(), 103);
    EXPECT_EQ(table(), before);

    // The first contact is written, the second refused: neither stays, and
    // the rows that were to go are still there.
    sql(QStringLiteral("CREATE TRIGGER refuse_fx3 BEFORE INSERT ON kx_fax_contact WHEN NEW.uuid = 'fx-3' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // RAISE(ABORT) undoes the failing INSERT alone and leaves earlier statements of the
    // transaction in force. The new number of fx-1 therefore disappears only if the fetch rolls
    // back its whole write.
    Heard halfWay;
    ASSERT_TRUE(fetch(&halfWay));
    // The service answered properly this time, so the error is one the client makes itself for the
    // failure on its own side.
    EXPECT_EQ(halfWay.error.status(), KxError::ApplicationErrorStatus);
    EXPECT_FALSE(halfWay.error.isSuccess());
    EXPECT_EQ(table(), before);
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("DB exception")));

    sql(QStringLiteral("DROP TRIGGER refuse_fx3"));
    // With the trigger gone the same list goes in, which also shows that the failed write left no
    // open transaction in the way. Both rows read "admin" because the service's entries do not set
    // userCreated, though fx-1 was stored as "mine".
    Heard stored;
    ASSERT_TRUE(fetch(&stored));
    EXPECT_TRUE(stored.error.isSuccess());
    EXPECT_EQ(table(), (std::map<std::string, std::string>{{"fx-1", "+15550011||||admin|;"},
                                                           {"fx-3", "+15550003||||admin|;"}}));
}

TEST_F(KxFaxContactsTest, ACancelledFetchChangesAndCallsNothing)
{
    store("fx-1", "+15550001");
    // The service's list is empty, so a reply that was processed after all would delete fx-1 and
    // be noticed below.
    serviceList({});
    Heard heard;
    // The second argument is asked whether the call is cancelled, and here it says yes from the
    // start. The request still goes out, as the next wait shows; it is the reply that is dropped.
    kx::web::GetFaxContactsWebService().call(heard.callback(), [] { return true; });
    // Both waits are needed before checking that nothing happened: the first sees the request
    // reach the service, the second lets the client finish with the reply. Without them the count
    // would be 0 simply because it was read too early.
    ASSERT_TRUE(waitFor([&] { return service.requestCount(QStringLiteral("get_fax_contacts")) == 1; }));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(heard.calls, 0);
    EXPECT_EQ(table().size(), 1u);
}

TEST_F(KxFaxContactsTest, AdditionsAndRemovalsReachTheTableOnlyOnceTheServiceAccepted)
{
    // An addition: a uuid made for it, sent, then stored.
    FaxContact typed;
    // The uuid is left empty, so the one found on the service further down must have been made by
    // the call.
    typed.fax_number = "+15550100";
    typed.organization = "Lab";
    typed.is_created_by_user = true;
    Heard added;
    Modify().call(typed, Modify::Add, added.callback());
    ASSERT_TRUE(waitFor([&] { return added.calls == 1; }));
    EXPECT_TRUE(added.error.isSuccess()) << added.error.toString();
    const QList<TestFaxContact> onService = serviceListNow();
    ASSERT_EQ(onService.size(), 1);
    const std::string uuid = onService[0].uuid.toStdString();
    // 32 hexadecimal digits and 4 hyphens make 36; the form with braces would have 38.
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_EQ(onService[0].organization, QStringLiteral("Lab"));
    // The row carries the uuid the service received, which later removals and fetches need to
    // match the two.
    EXPECT_EQ(table(), (std::map<std::string, std::string>{{uuid, "+15550100|Lab|||mine|;"}}));
    const QVariantMap sent = service.requests(QStringLiteral("modify_fax_contacts")).last().data;
    EXPECT_EQ(sent.value(QStringLiteral("operation")), QStringLiteral("add"));
    EXPECT_EQ(sent.value(QStringLiteral("fax_contacts")).toList().value(0).toMap().value(QStringLiteral("user_created")),
              QVariant(true));

    // A refused addition stores nothing.
    service.addFault(QStringLiteral("modify_fax_contacts"), Fault::httpStatus(500));
    Heard refusedAdd;
    typed.fax_number = "+15550200";
    Modify().call(typed, Modify::Add, refusedAdd.callback());
    ASSERT_TRUE(waitFor([&] { return refusedAdd.calls == 1; }));
    EXPECT_EQ(refusedAdd.error.status(), 500);
    // Still the one row of the accepted addition; +15550200 was not stored ahead of the answer.
    EXPECT_EQ(table().size(), 1u);

    // A removal the service refuses keeps the row; an accepted one deletes it.
    FaxContact stored = FaxContactDao::selectOneBy(FaxContactDao::Uuid, uuid, 0, *KxDatabase::database());
    service.addFault(QStringLiteral("modify_fax_contacts"), Fault::jsonError(104, QStringLiteral("Not yours")));
    Heard refusedRemove;
    Modify().call(stored, Modify::Remove, refusedRemove.callback());
    ASSERT_TRUE(waitFor([&] { return refusedRemove.calls == 1; }));
    EXPECT_EQ(refusedRemove.error.jsonError(), 104);
    EXPECT_EQ(table().size(), 1u);
    // The refusal changed neither side, so the same contact can be removed again below.
    EXPECT_EQ(serviceListNow().size(), 1);

    Heard removed;
    // The fault was used up by the previous request, so this identical call gets through.
    Modify().call(stored, Modify::Remove, removed.callback());
    ASSERT_TRUE(waitFor([&] { return removed.calls == 1; }));
    EXPECT_TRUE(removed.error.isSuccess()) << removed.error.toString();
    EXPECT_TRUE(table().empty());
    EXPECT_TRUE(serviceListNow().isEmpty());
    EXPECT_EQ(service.requests(QStringLiteral("modify_fax_contacts")).last().data.value(QStringLiteral("operation")),
              QStringLiteral("remove"));
}

TEST_F(KxFaxContactsTest, AnAdditionUnderAStoredUuidRewritesThatRowInPlace)
{
    // The contact reaches the table by way of a fetch and not store(), so both sides hold the same
    // entry before it is rewritten.
    TestFaxContact mine{QStringLiteral("fx-mine"), QStringLiteral("+15550001"), QString(), QStringLiteral("Lab")};
    mine.userCreated = true;
    mine.groupKivoId = QStringLiteral("g-ward");
    serviceList({mine});
    Heard fetched;
    ASSERT_TRUE(fetch(&fetched));
    const int id = idOf("fx-mine");
    ASSERT_GT(id, 0);

    // Starting from the stored row keeps the number and the group, which the expected
    // "+15550001|Pharmacy|Ann||mine|g-ward;" relies on. Editing a contact is an Add under its
    // existing uuid; no other operation is used for it.
    FaxContact replacement = FaxContactDao::selectOneBy(FaxContactDao::Uuid, "fx-mine", 0, *KxDatabase::database());
    replacement.organization = "Pharmacy";
    replacement.contact_name = "Ann";
    Heard added;
    Modify().call(replacement, Modify::Add, added.callback());
    ASSERT_TRUE(waitFor([&] { return added.calls == 1; }));
    EXPECT_TRUE(added.error.isSuccess()) << added.error.toString();
    EXPECT_EQ(table(), (std::map<std::string, std::string>{{"fx-mine", "+15550001|Pharmacy|Ann||mine|g-ward;"}}));
    EXPECT_EQ(idOf("fx-mine"), id);
    // One entry, not two: the service matched the uuid as well.
    ASSERT_EQ(serviceListNow().size(), 1);
    EXPECT_EQ(serviceListNow()[0].organization, QStringLiteral("Pharmacy"));
}

TEST_F(KxFaxContactsTest, ARemovalWithoutALocalRowGoesToTheServiceOnlyAndAnAdministratorsContactNowhere)
{
    TestFaxContact mine{QStringLiteral("fx-mine"), QStringLiteral("+15550001")};
    mine.userCreated = true;
    serviceList({mine, {QStringLiteral("fx-admin"), QStringLiteral("+15550002")}});
    // An unrelated row that has to survive a removal for which the table has no row of its own.
    const int local = store("fx-other", "+15550003");

    // Built by hand with the uuid the service knows but without a row id, so the service can find
    // the contact while the local delete has nothing to match.
    FaxContact notStored;
    notStored.uuid = "fx-mine";
    notStored.fax_number = "+15550001";
    notStored.is_created_by_user = true;
    Heard removed;
    Modify().call(notStored, Modify::Remove, removed.callback());
    ASSERT_TRUE(waitFor([&] { return removed.calls == 1; }));
    EXPECT_TRUE(removed.error.isSuccess()) << removed.error.toString();
    ASSERT_EQ(serviceListNow().size(), 1);
    EXPECT_EQ(idOf("fx-other"), local) << "id 0 names no row";

    // is_created_by_user is not set, which makes this an administrator's contact and the removal
    // one the client refuses by itself.
    FaxContact admins;
    admins.uuid = "fx-admin";
    admins.fax_number = "+15550002";
    Heard refused;
    Modify().call(admins, Modify::Remove, refused.callback());
    // Checked without any wait, so callers must be ready for the callback to run inside call().
    EXPECT_EQ(refused.calls, 1) << "answered before call() returned";
    EXPECT_EQ(refused.error.status(), KxError::ApplicationErrorStatus);
    ASSERT_TRUE(waitUntilIdle());
    // The one request is the removal of fx-mine above. Waiting for idle first gives a wrongly sent
    // second one time to arrive.
    EXPECT_EQ(service.requestCount(QStringLiteral("modify_fax_contacts")), 1);

    // The next fetch brings the table in step.
    Heard fetched;
    // fx-other was never on the service and goes, while fx-admin, still listed there, gets its
    // row.
    ASSERT_TRUE(fetch(&fetched));
    EXPECT_EQ(table(), (std::map<std::string, std::string>{{"fx-admin", "+15550002||||admin|;"}}));
}

} // namespace
} // namespace kivo::test
