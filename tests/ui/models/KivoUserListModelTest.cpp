/*
 * Tests a list model that keeps its user records in memory, so no database is involved. setUsers()
 * fills it, the slots for changed users, removed users and arrived pictures are called directly,
 * and the tests read the rows and count the signals. The model accepts the same id more than once,
 * and two tests rely on this to pin down which row a change or a removal touches.
 */
#include "ui/models/KivoUserListModel.h"

#include "ui/models/UserListModel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QPixmap>
#include <QSignalSpy>

namespace kivo::test {
namespace {

// An online nurse with the given names; an empty last name is allowed and leaves the first name
// alone as the display text.
KivoUser someone(const char* id, const char* first, const char* last)
{
    KivoUser u;
    u.kivoId = QString::fromLatin1(id);
    u.firstName = QString::fromLatin1(first);
    u.lastName = QString::fromLatin1(last);
    u.profession = QStringLiteral("Nurse");
    u.presenceStatus = KivoUser::Online;
    return u;
}

class KivoUserListModelTest : public ::testing::Test
{
protected:
    KivoUserListModel model;
    // Declared after the model, so it is built on a finished model and destroyed before it.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(KivoUserListModelTest, RowsServeTheRecordItsRowAndItsPicture)
{
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    const QList<KivoUser> users{someone("u-a", "Ann", "Alder"), someone("u-b", "Bob", "Birch")};
    model.setUsers(users);
    // The same list again still counts as a reset: the model does not compare the new users with
    // the old.
    model.setUsers(users);
    EXPECT_EQ(resets.count(), 2);
    ASSERT_EQ(model.rowCount(), 2);
    const QModelIndex second = model.index(1);
    EXPECT_EQ(second.data().toString(), QStringLiteral("Birch, Bob"));
    EXPECT_EQ(second.data(Qt::UserRole).toString(), QStringLiteral("u-b"));
    const auto row = second.data(Qt::UserRole + 1).value<UserListModel::RowData>();
    EXPECT_EQ(row.type, UserListModel::UserRow);
    EXPECT_EQ(row.presenceText, QStringLiteral("Online"));
    // No picture was supplied, yet the role still yields something to draw.
    EXPECT_FALSE(second.data(KivoUserListModel::AvatarRole).value<QPixmap>().isNull());
    const KivoUser back = second.data(KivoUserListModel::KivoUserRole).value<KivoUser>();
    EXPECT_EQ(back.kivoId, QStringLiteral("u-b"));
    EXPECT_EQ(back.firstName, QStringLiteral("Bob"));
    EXPECT_EQ(back.presenceStatus, KivoUser::Online);
    // The display name is cached in the stored record.
    EXPECT_EQ(model.at(1).storedDisplayName, QStringLiteral("Birch, Bob"));
    EXPECT_FALSE(second.data(Qt::DecorationRole).isValid());
    // A row past either end gives an empty record, so callers can test the id instead of checking
    // the range.
    EXPECT_TRUE(model.at(2).kivoId.isEmpty());
    EXPECT_TRUE(model.at(-1).kivoId.isEmpty());
    model.setUsers({});
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(KivoUserListModelTest, EachRemovedIdTakesOneRow)
{
    model.setUsers({someone("u-x", "X", "One"), someone("u-a", "Ann", "Alder"), someone("u-x", "X", "Two")});
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // "u-x" is named twice and so takes both of its rows, each with its own rowsRemoved; named
    // once, it would leave the second. The unknown id takes none.
    model.onUsersRemoved({QStringLiteral("u-x"), QStringLiteral("u-nobody"), QStringLiteral("u-x")});
    EXPECT_EQ(removed.count(), 2);
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.at(0).kivoId, QStringLiteral("u-a"));
}

// A changed user replaces the first row with its id, so its new name and
// presence show; a picture that arrived repaints that row only.
TEST_F(KivoUserListModelTest, ChangesReplaceTheFirstRowOfTheUser)
{
    model.setUsers({someone("u-x", "X", "One"), someone("u-a", "Ann", "Alder"), someone("u-x", "X", "Two")});
    ASSERT_EQ(model.index(0).data().toString(), QStringLiteral("One, X"));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    KivoUser renamed = someone("u-x", "X", "Renamed");
    renamed.presenceStatus = KivoUser::Away;
    // The unknown user is neither added nor signalled, which leaves a single dataChanged.
    model.onUsersChanged({renamed, someone("u-nobody", "N", "N")}, 0);
    ASSERT_EQ(changed.count(), 1);
    // The first argument of dataChanged is the top left index, here the first "u-x" row.
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 0);
    EXPECT_EQ(model.index(0).data().toString(), QStringLiteral("Renamed, X"));
    EXPECT_EQ(model.index(0).data(Qt::UserRole + 1).value<UserListModel::RowData>().presenceText, QStringLiteral("Away"));
    // The second row with the same id keeps its old record.
    EXPECT_EQ(model.index(2).data().toString(), QStringLiteral("Two, X"));

    changed.clear();
    model.onAvatarAvailable(QStringLiteral("u-x"));
    model.onAvatarAvailable(QStringLiteral("u-nobody"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 0);
}

// The names in the orders people type them, one form a line; the chips' and
// the signed-in user's rows are never offered.
TEST_F(KivoUserListModelTest, CompletionTextsAndRowsNeverOffered)
{
    KivoUser john = someone("u-j", "John", "Adams");
    john.middleName = QStringLiteral("Quincy");
    model.setUsers({john, someone("u-a", "Ann", "Alder"), someone("u-c", "Cher", "")});
    const auto text = [&](int row) { return model.index(row).data(KivoUserListModel::CompletionTextRole).toString(); };
    // With a middle name there are five forms: initial, no middle name and full middle name, with
    // the last name first or last.
    EXPECT_EQ(text(0), QStringLiteral("Adams, John Q.\nJohn Q. Adams\nJohn Adams\nJohn Quincy Adams\nAdams John Quincy"));
    // Without a middle name several forms coincide, and each distinct text is kept once.
    EXPECT_EQ(text(1), QStringLiteral("Alder, Ann\nAnn Alder\nAlder Ann"));
    EXPECT_EQ(text(2), QStringLiteral("Cher"));
    KivoUser renamed = someone("u-a", "Ann", "Ash");
    model.onUsersChanged({renamed}, 0);
    // The texts follow the change; any kept from before it would still offer "Alder".
    EXPECT_EQ(text(1), QStringLiteral("Ash, Ann\nAnn Ash\nAsh Ann"));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setUnofferedIds({QStringLiteral("u-a")});
    // Setting the same ids again signals nothing, hence the single dataChanged.
    model.setUnofferedIds({QStringLiteral("u-a")});
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(model.flags(model.index(1)) & Qt::ItemIsSelectable);
    // The row stays enabled and in the list; it only loses the selectable flag.
    EXPECT_TRUE(model.flags(model.index(1)) & Qt::ItemIsEnabled);
    EXPECT_TRUE(model.flags(model.index(0)) & Qt::ItemIsSelectable);
}

} // namespace
} // namespace kivo::test
