/*
 * Exercises a model that lists groups in three categories: regular, on-call and personal. Each
 * listing test stores its groups first and then calls reset() or setCategory(), because the model
 * is built in SetUp and has not seen them. Results are read back through names() for the texts and
 * rowData() for the flags. The last test stores nothing: it calls the model's slots directly and
 * counts the resets.
 */
#include "ui/models/GroupListModel.h"

#include "dao/OnCallGroupsDao.h"

#include "ContactListFixture.h"

#include <QSignalSpy>

namespace kivo::test {
namespace {

class GroupListModelTest : public ContactListTest
{
protected:
    void SetUp() override
    {
        ContactListTest::SetUp();
        // The cache is static and outlives a test, so it is emptied before the model is built and
        // again at the end; otherwise one test's on-call list could show up in the next.
        OnCallGroupsDao::clearCache();
        model = checked(new GroupListModel);
        owner.reset(model);
    }

    void TearDown() override
    {
        // The testers go before the model they watch, and the model goes while the database is
        // still set up.
        testers.clear();
        owner.reset();
        OnCallGroupsDao::clearCache();
        ContactListTest::TearDown();
    }

    // A group the signed-in user belongs to.
    KivoGroup mine(const char* id, const char* name, const QString& parent = QString(), int type = KivoGroup::Regular)
    {
        const KivoGroup g = storeGroup(QString::fromUtf8(id), QString::fromUtf8(name), parent, type);
        // The membership is what puts the group in the list; storeGroup() alone leaves it out, as
        // "g-other" shows below.
        join(QStringLiteral("u-me"), g.kivoId);
        return g;
    }

    QStringList names() const
    {
        // Reads the display texts, so a child group appears here with its parent's acronym in
        // front.
        QStringList list;
        for (int row = 0; row < model->rowCount(); ++row)
            list << model->index(row).data().toString();
        return list;
    }

    UserListModel::RowData rowData(int row) const
    {
        return model->index(row).data(Qt::UserRole + 1).value<UserListModel::RowData>();
    }

    // Points to what owner holds; valid from SetUp until owner is reset in TearDown.
    GroupListModel* model = nullptr;
    std::unique_ptr<GroupListModel> owner;
};

// Stands between the parent's acronym and the child's name, with a space on both sides: "CAR ·
// ICU".
const QString dot = QStringLiteral(" \u00B7 ");

// Groups and role groups of the signed-in user that are not deleted; a child
// after its parent, shown with the parent's acronym; the filter begins the
// name or a word of it, in any case, and is a literal.
TEST_F(GroupListModelTest, MyGroupsByTheBeginningOfAWord)
{
    const KivoGroup cardiology = mine("g-card", "Cardiology");
    mine("g-icu", "ICU", cardiology.kivoId);
    mine("g-peds", "Peds Cardiology");
    mine("g-onc", "Oncardio");
    mine("g-quote", "Zeta's 100% Team");
    mine("g-role", "Charge Nurse", QString(), KivoGroup::RoleGroup);
    // The user belongs to this group too, so only its on-call type can keep it out.
    mine("g-call", "Night Call", QString(), KivoGroup::OnCall);
    // Joined first and then marked deleted, so the deletion alone explains its absence.
    KivoGroup gone = mine("g-gone", "Cardiac Archive");
    gone.deleted = true;
    ASSERT_TRUE(KivoGroupDao::insertOrUpdate(gone, db()));
    storeGroup(QStringLiteral("g-other"), QStringLiteral("Cardiac Surgery"));
    model->reset();

    // ICU follows Cardiology rather than sorting under I, since a child is placed by its parent.
    EXPECT_EQ(names(), (QStringList{"Cardiology", "CAR" + dot + "ICU", "Charge Nurse", "Oncardio", "Peds Cardiology",
                                    "Zeta's 100% Team"}));
    // The padded "  CAR " shows that the filter is trimmed. As a wildcard "%" would match every
    // name; as a literal it finds nothing, because the only percent sign ends the word "100%".
    // "ardio" sits inside words, never at the start of one.
    const struct
    {
        const char* filter;
        QStringList expected;
    } cases[] = {
        {"car", {"Cardiology", "Peds Cardiology"}},
        {"  CAR ", {"Cardiology", "Peds Cardiology"}},
        {"zeta's", {"Zeta's 100% Team"}},
        {"100%", {"Zeta's 100% Team"}},
        {"%", {}},
        {"ardio", {}},
    };
    for (const auto& c : cases) {
        model->setFilter(QString::fromUtf8(c.filter));
        EXPECT_EQ(names(), c.expected) << c.filter;
    }
    // Clearing the filter brings back the full list, so row 0 is Cardiology again.
    model->setFilter(QString());
    const UserListModel::RowData row = rowData(0);
    EXPECT_EQ(row.type, UserListModel::GroupRow);
    EXPECT_EQ(row.kivoId, QStringLiteral("g-card"));
    EXPECT_TRUE(row.canMessage);
    EXPECT_TRUE(row.canBroadcast);
    EXPECT_FALSE(row.hasPagerOnlyUser);
    EXPECT_EQ(model->index(0).data(Qt::UserRole).toString(), QStringLiteral("g-card"));
    EXPECT_FALSE(model->index(0).data(Qt::DecorationRole).isValid());
}

TEST_F(GroupListModelTest, AGroupWithAPagerOnlyMemberSaysSo)
{
    mine("g-a", "Alpha");
    mine("g-b", "Beta");
    KivoUser pager = person("u-pat", "Pat", "Jobs");
    pager.isPagerOnlyUser = true;
    // The same id is written again, which updates Pat's record with the pager flag.
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(pager, db()));
    join(QStringLiteral("u-pat"), QStringLiteral("g-b"));
    model->reset();
    // Rows are in name order: 0 is Alpha, without Pat, and 1 is Beta, with Pat.
    EXPECT_FALSE(rowData(0).hasPagerOnlyUser);
    EXPECT_TRUE(rowData(1).hasPagerOnlyUser);
}

// The user's own groups: their decimal ids, always theirs and open to messages.
TEST_F(GroupListModelTest, PersonalGroups)
{
    const int night = personalGroup("Night Shift", {"u-me"});
    personalGroup("alpha team", {});
    personalGroup("O'Brien Crew", {});
    model->setCategory(GroupListModel::PersonalGroups);
    // Case is ignored in the order; by character code "alpha team" would come last, after the
    // capitals.
    EXPECT_EQ(names(), (QStringList{"alpha team", "Night Shift", "O'Brien Crew"}));
    model->setFilter(QStringLiteral("shift"));
    ASSERT_EQ(names(), QStringList{"Night Shift"});
    const UserListModel::RowData row = rowData(0);
    // The row carries the database id as decimal text.
    EXPECT_EQ(row.kivoId, QString::number(night));
    EXPECT_TRUE(row.belongs);
    EXPECT_TRUE(row.canMessage);
    EXPECT_FALSE(row.openMembership || row.canBroadcast || row.hasPagerOnlyUser);
    // An apostrophe ends a string in SQL, so these filters show that it is matched as an ordinary
    // character.
    for (const char* filter : {"o'b", "O'BRIEN"}) {
        model->setFilter(QString::fromLatin1(filter));
        EXPECT_EQ(names(), QStringList{"O'Brien Crew"}) << filter;
    }
    // In a LIKE pattern an underscore stands for one character and would match every name.
    model->setFilter(QStringLiteral("_"));
    EXPECT_TRUE(names().isEmpty());
}

TEST_F(GroupListModelTest, OnCallGroupsSortedWithoutRegardToCase)
{
    const auto onCall = [](const char* id, const char* name, bool belongs) {
        return QVariantMap{{"kivo_id", QString::fromLatin1(id)},
                           {"name", QString::fromLatin1(name)},
                           {"belongs", belongs},
                           {"can_group_message", belongs},
                           {"can_broadcast", true}};
    };
    // Saved out of order on purpose, so the order read back comes from sorting.
    ASSERT_TRUE(OnCallGroupsDao::save({onCall("oc-2", "night call", false), onCall("oc-1", "Night Call B", true),
                                       onCall("oc-3", "Day Call", true)},
                                      db()));
    model->setCategory(GroupListModel::OnCallGroups);
    // Without regard to case "night call" is a prefix of "Night Call B" and comes first; by
    // character code the capital N would win.
    EXPECT_EQ(names(), (QStringList{"Day Call", "night call", "Night Call B"}));
    model->setFilter(QStringLiteral("NIGHT"));
    EXPECT_EQ(names(), (QStringList{"night call", "Night Call B"}));
    // The match starts at the second word and runs across the space into the third.
    model->setFilter(QStringLiteral("call b"));
    EXPECT_EQ(names(), QStringList{"Night Call B"});
    const UserListModel::RowData row = rowData(0);
    EXPECT_TRUE(row.belongs && row.canMessage && row.canBroadcast);
    EXPECT_FALSE(row.openMembership);
    model->setFilter(QStringLiteral("ight"));
    EXPECT_TRUE(names().isEmpty());
}

// User changes reload every category; group changes only the groups, a new
// on-call list only the on-call groups.
TEST_F(GroupListModelTest, EachSignalReloadsWhatItConcerns)
{
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    const struct
    {
        GroupListModel::Category category;
        int afterGroupChange;
        int afterOnCallChange;
    } cases[] = {
        {GroupListModel::RegularGroups, 1, 0},
        {GroupListModel::OnCallGroups, 0, 1},
        {GroupListModel::PersonalGroups, 0, 0},
    };
    for (const auto& c : cases) {
        model->setCategory(c.category);
        // Changing the category may itself reset the model, so the count starts again after it.
        resets.clear();
        model->onGroupAddedChangedOrRemoved(QStringLiteral("g-x"));
        EXPECT_EQ(resets.count(), c.afterGroupChange) << c.category;
        resets.clear();
        model->onOnCallGroupsChanged();
        EXPECT_EQ(resets.count(), c.afterOnCallChange) << c.category;
        resets.clear();
        model->onUsersAdded({});
        model->onUsersChanged({}, 0);
        model->onUsersRemoved({});
        // One reset for each of the three user slots, even though the lists passed are empty.
        EXPECT_EQ(resets.count(), 3) << c.category;
    }
    resets.clear();
    // The loop ended on this category and no filter was set, and a blank filter trims to the empty
    // one in force. Nothing changes, so nothing resets.
    model->setCategory(GroupListModel::PersonalGroups);
    model->setFilter(QStringLiteral(" "));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_NE(qobject_cast<BaseContactListModel*>(model), nullptr);
}

} // namespace
} // namespace kivo::test
