// The personal group wizard on a real database: a new group and its members
// stored together or not at all, names unique up to ASCII case (for a rename
// too), an edit that keeps its name writing no name, and the step buttons.
#include "RosterTestFixture.h"

#include "duvoz/duvoz/dao/KxPersonalGroupDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "ui/mainwindow/roster/PersonalGroupDialog.h"
#include "ui/models/UserListModel.h"
#include "widget/PopupSheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace kivo::test;

namespace {

// Dismisses every warning sheet and keeps its text.
class Warnings
{
public:
    // A warning sheet is modal, so the call that raises it does not return until it is closed. The
    // timer fires inside the sheet's own event loop, notes the text and presses the primary
    // button, which lets that call go on. An instance must therefore exist before the first
    // refused step.
    Warnings()
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            auto* sheet = qobject_cast<PopupSheet*>(QApplication::activeModalWidget());
            // A dismissed sheet may still be the active modal widget at the next tick; m_last
            // keeps it from being noted and pressed twice.
            if (!sheet || sheet == m_last)
                return;
            m_last = sheet;
            texts << sheet->infoText();
            sheet->performPrimaryAction();
        });
        m_poll.start(5);
    }
    QStringList texts;

private:
    QTimer m_poll;
    // Turns null when the sheet is destroyed, so a later sheet that happens to get the same
    // address is still taken as new.
    QPointer<PopupSheet> m_last;
};

class PersonalGroupDialogTest : public RosterTest
{
protected:
    // The dialog has no parent and belongs to the caller. It is shown without exec(), so the test
    // drives it step by step and can read its result and visibility after each one.
    std::unique_ptr<PersonalGroupDialog> open(PersonalGroupDialog::Mode mode, const QVariant& row = QVariant())
    {
        auto dialog = std::make_unique<PersonalGroupDialog>(nullptr, mode, row);
        dialog->show();
        return dialog;
    }

    static QVariant rowOf(const QString& id, const QString& name)
    {
        UserListModel::RowData row;
        row.kivoId = id;
        row.displayName = name;
        return QVariant::fromValue(row);
    }

    static QLineEdit* nameEdit(PersonalGroupDialog& d)
    {
        return d.findChild<QLineEdit*>(QStringLiteral("nameLineEdit"));
    }
    static int page(PersonalGroupDialog& d)
    {
        return d.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentIndex();
    }
    static QToolButton* step(PersonalGroupDialog& d, const char* name)
    {
        return d.findChild<QToolButton*>(QLatin1String(name));
    }

    // Replaces the whole selection: ids not given lose their tick, and an empty list clears it.
    static void tick(PersonalGroupDialog& d, std::initializer_list<const char*> ids)
    {
        QSet<QString> set;
        for (const char* id : ids)
            set << QString::fromLatin1(id);
        d.memberListModel()->setCheckedKivoIds(set, false);
    }

    // Stores a group through the DAO, past the dialog and its name check, and returns the id that
    // storeGroup wrote into the object.
    int group(const char* name, const std::vector<std::string>& members)
    {
        kx::PersonalGroup g;
        g.name = name;
        g.members = members;
        EXPECT_TRUE(kx::PersonalGroupDao::storeGroup(&g, false, *KxDatabase::database()));
        return g.id;
    }

    // Gives the first column of each row as text. A statement that fails marks the test failed and
    // yields an empty list, so a check for emptiness cannot pass unnoticed on a bad query.
    QStringList rows(const QString& sql)
    {
        QStringList result;
        QSqlQuery query(db());
        EXPECT_TRUE(query.exec(sql));
        while (query.next())
            result << query.value(0).toString();
        return result;
    }
    QStringList names() { return rows(QStringLiteral("SELECT name FROM personal_group ORDER BY id")); }
    QStringList members(int id)
    {
        return rows(QStringLiteral("SELECT user_kivo_id FROM personal_group_user WHERE personal_group_id = %1 "
                                   "ORDER BY user_kivo_id")
                        .arg(id));
    }
    // ASSERT_TRUE leaves just this method on failure; the calling test is marked failed but runs
    // on.
    void exec(const QString& sql)
    {
        QSqlQuery query(db());
        ASSERT_TRUE(query.exec(sql)) << sql.toStdString();
    }
};

TEST_F(PersonalGroupDialogTest, ANewGroupIsStoredTrimmedWithItsMembersAndItsNameOnlyOnce)
{
    {
        // The block ends the first dialog and its warnings, so the second attempt below starts
        // with an empty list of texts.
        Warnings warnings;
        auto dialog = open(PersonalGroupDialog::CreateMode);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("New Personal Group"));
        nameEdit(*dialog)->setText(QStringLiteral("   "));
        EXPECT_FALSE(dialog->onNextClicked());
        // The blanks around the name are cut before it is stored: " Team A " is read back as "Team
        // A", and three blanks count as no name.
        nameEdit(*dialog)->setText(QStringLiteral(" Team A "));
        ASSERT_TRUE(dialog->onNextClicked());
        EXPECT_EQ(page(*dialog), 1);
        EXPECT_FALSE(dialog->onNextClicked());
        tick(*dialog, {"u101", "u102"});
        ASSERT_TRUE(dialog->onNextClicked());
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_GT(dialog->personalGroupId(), 0);
        EXPECT_EQ(names(), QStringList{QStringLiteral("Team A")});
        EXPECT_EQ(members(dialog->personalGroupId()), (QStringList{QStringLiteral("u101"), QStringLiteral("u102")}));
        EXPECT_EQ(warnings.texts, (QStringList{QStringLiteral("Please enter a name for the Personal Group"),
                                               QStringLiteral("You need to select members for the Personal Group")}));
    }
    // The column compares ASCII letters without case.
    Warnings warnings;
    auto again = open(PersonalGroupDialog::CreateMode);
    nameEdit(*again)->setText(QStringLiteral("team a"));
    EXPECT_FALSE(again->onNextClicked());
    EXPECT_EQ(page(*again), 0);
    EXPECT_EQ(warnings.texts, QStringList{QStringLiteral("Personal Group with this name already exists")});
    EXPECT_EQ(names().size(), 1);
}

// A member row refused half-way takes the new group back with it: nothing
// is stored, the failure is said and the dialog stays open on its members.
TEST_F(PersonalGroupDialogTest, AFailureHalfWayStoresNothingAndKeepsTheDialogOpen)
{
    // RAISE(ABORT) undoes just the statement that set off the trigger. The group row, and u101 if
    // it went in first, would stay unless the whole save is rolled back.
    exec(QStringLiteral("CREATE TRIGGER refuse_member BEFORE INSERT ON personal_group_user "
                        "WHEN NEW.user_kivo_id = 'u102' BEGIN SELECT RAISE(ABORT, 'injected failure'); END"));
    Warnings warnings;
    auto dialog = open(PersonalGroupDialog::CreateMode);
    nameEdit(*dialog)->setText(QStringLiteral("Night"));
    ASSERT_TRUE(dialog->onNextClicked());
    tick(*dialog, {"u101", "u102"});
    EXPECT_FALSE(dialog->onNextClicked());
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(page(*dialog), 1);
    // The id must stay 0: had it kept the one of the row taken back, the second attempt would be
    // an edit of a group that does not exist.
    EXPECT_EQ(dialog->personalGroupId(), 0);
    EXPECT_TRUE(names().isEmpty());
    EXPECT_TRUE(rows(QStringLiteral("SELECT user_kivo_id FROM personal_group_user")).isEmpty());
    ASSERT_EQ(warnings.texts.size(), 1);
    EXPECT_TRUE(warnings.texts[0].startsWith(QStringLiteral("The Personal Group could not be saved")));

    // Once the cause is gone the same dialog stores it.
    exec(QStringLiteral("DROP TRIGGER refuse_member"));
    EXPECT_TRUE(dialog->onNextClicked());
    EXPECT_EQ(names(), QStringList{QStringLiteral("Night")});
    EXPECT_EQ(members(dialog->personalGroupId()).size(), 2);
}

TEST_F(PersonalGroupDialogTest, AnEditKeepingTheNameRewritesOnlyTheMembersAndARenameMustBeUnique)
{
    const int night = group("Night", {"u101"});
    group("Day", {"u103"});
    // Any statement on the group row would fail.
    exec(QStringLiteral("CREATE TRIGGER refuse_rename BEFORE UPDATE ON personal_group "
                        "BEGIN SELECT RAISE(ABORT, 'injected failure'); END"));
    Warnings warnings;
    {
        auto dialog = open(PersonalGroupDialog::EditMode, rowOf(QString::number(night), QStringLiteral("Night")));
        EXPECT_EQ(nameEdit(*dialog)->text(), QStringLiteral("Night"));
        EXPECT_EQ(dialog->personalGroupId(), night);
        EXPECT_EQ(dialog->memberListModel()->checkedKivoIds(), QSet<QString>{QStringLiteral("u101")});
        ASSERT_TRUE(dialog->onNextClicked());
        // An edit may not empty the group either; after the warning the dialog stays on the
        // members and takes the next selection.
        tick(*dialog, {});
        EXPECT_FALSE(dialog->onNextClicked());
        tick(*dialog, {"u102", "u103"});
        ASSERT_TRUE(dialog->onNextClicked());
        EXPECT_EQ(dialog->personalGroupId(), night);
        EXPECT_EQ(members(night), (QStringList{QStringLiteral("u102"), QStringLiteral("u103")}));
    }
    exec(QStringLiteral("DROP TRIGGER refuse_rename"));
    auto dialog = open(PersonalGroupDialog::EditMode, rowOf(QString::number(night), QStringLiteral("Night")));
    nameEdit(*dialog)->setText(QStringLiteral("DAY"));
    EXPECT_FALSE(dialog->onNextClicked());
    // Its own name in other letters is no clash.
    nameEdit(*dialog)->setText(QStringLiteral(" night "));
    // The first click passes the name, the second saves it with u102 and u103, ticked from the
    // earlier edit.
    ASSERT_TRUE(dialog->onNextClicked());
    ASSERT_TRUE(dialog->onNextClicked());
    EXPECT_EQ(names(), (QStringList{QStringLiteral("night"), QStringLiteral("Day")}));
    EXPECT_EQ(warnings.texts, (QStringList{QStringLiteral("You need to select members for the Personal Group"),
                                           QStringLiteral("Personal Group with this name already exists")}));
}

// The group went (deleted from the roster meanwhile): its members are not
// written under an id that names nothing.
TEST_F(PersonalGroupDialogTest, AnEditedGroupDeletedMeanwhileTakesNoMembers)
{
    const int night = group("Night", {"u101"});
    Warnings warnings;
    // The two names take different ways through the save: "Night" writes no name and could miss
    // that the row is gone, while "Night Owls" has to update a row that is not there.
    for (const char* name : {"Night", "Night Owls"}) {
        SCOPED_TRACE(name);
        auto dialog = open(PersonalGroupDialog::EditMode, rowOf(QString::number(night), QStringLiteral("Night")));
        nameEdit(*dialog)->setText(QLatin1String(name));
        ASSERT_TRUE(dialog->onNextClicked());
        // In the second pass the group is already gone and deleteGroup may report failure, so an
        // empty table is accepted as well.
        ASSERT_TRUE(kx::PersonalGroupDao::deleteGroup(night, *KxDatabase::database()) ||
                    names().isEmpty());
        tick(*dialog, {"u102"});
        EXPECT_FALSE(dialog->onNextClicked());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(members(night).isEmpty());
        EXPECT_TRUE(names().isEmpty());
    }
    EXPECT_EQ(warnings.texts.size(), 2);
}

TEST_F(PersonalGroupDialogTest, ARowWhoseIdIsNoNumberStartsANewGroup)
{
    const int night = group("Night", {"u101"});
    // "abc" gives id 0, the same as in a new dialog, so the save inserts "Evening", the name taken
    // from the row, rather than editing.
    auto dialog = open(PersonalGroupDialog::EditMode, rowOf(QStringLiteral("abc"), QStringLiteral("Evening")));
    EXPECT_EQ(dialog->personalGroupId(), 0);
    EXPECT_TRUE(dialog->memberListModel()->checkedKivoIds().isEmpty());
    ASSERT_TRUE(dialog->onNextClicked());
    tick(*dialog, {"u101"});
    ASSERT_TRUE(dialog->onNextClicked());
    EXPECT_GT(dialog->personalGroupId(), night);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("Night"), QStringLiteral("Evening")}));
}

// What each step button does from each page; the current step's button is
// checked and its disc dark, the others grey.
TEST_F(PersonalGroupDialogTest, TheStepButtonsGoBackFreelyAndForwardOnlyThroughTheChecks)
{
    // A start state, one click and what must follow. The name is filled in after the start page is
    // reached, which is how page 1 can be had with an empty name.
    struct Case
    {
        const char* what;
        int startPage;
        const char* name;
        bool ticked;
        const char* button;
        int page;
        int warnings;
        bool accepted;
    };
    const Case cases[] = {
        {"members with no name", 0, "", false, "membersButton", 0, 1, false},
        {"name acts as next", 0, "Rounds", false, "nameButton", 1, 0, false},
        {"members with a name", 0, "Rounds", false, "membersButton", 1, 0, false},
        {"back to the name unchecked", 1, "", false, "nameButton", 0, 0, false},
        {"members accepts", 1, "Rounds", true, "membersButton", 1, 0, true},
        {"members with nobody ticked", 1, "Rounds", false, "membersButton", 1, 1, false},
        {"done does nothing", 0, "Rounds", true, "doneButton", 0, 0, false},
        {"done does nothing on the members", 1, "Rounds", true, "doneButton", 1, 0, false},
    };
    const QColor dark(QStringLiteral("#00416E"));
    const QColor grey(QStringLiteral("#838383"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round wants "Rounds" free: a group left by the case that accepts would make the
        // name check refuse the next.
        exec(QStringLiteral("DELETE FROM personal_group_user"));
        exec(QStringLiteral("DELETE FROM personal_group"));
        Warnings warnings;
        auto dialog = open(PersonalGroupDialog::CreateMode);
        nameEdit(*dialog)->setText(QStringLiteral("Rounds"));
        if (c.startPage == 1) {
            ASSERT_TRUE(dialog->onNextClicked());
        }
        nameEdit(*dialog)->setText(QString::fromLatin1(c.name));
        if (c.ticked)
            tick(*dialog, {"u101"});
        // A real click also covers the connection of the button. It returns after any warning has
        // been dismissed by the poll, so the checks can follow at once.
        QTest::mouseClick(step(*dialog, c.button), Qt::LeftButton);
        EXPECT_EQ(page(*dialog), c.page);
        EXPECT_EQ(warnings.texts.size(), c.warnings);
        EXPECT_EQ(dialog->result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(names().size(), c.accepted ? 1 : 0);
        const char* const buttons[] = {"nameButton", "membersButton", "doneButton"};
        for (int i = 0; i < 3; ++i) {
            QToolButton* button = step(*dialog, buttons[i]);
            // The buttons are listed in page order, so index i is page i. No case ends on a page
            // 2, which leaves doneButton unchecked throughout.
            EXPECT_EQ(button->isChecked(), i == c.page) << buttons[i];
            const QImage icon = button->icon().pixmap(31, 31).toImage();
            // In the 31 x 31 icon, (4, 15) lies at mid height near the left edge, on the disc.
            // rgb() drops the alpha, so just the colour is compared.
            EXPECT_EQ(icon.pixelColor(4, 15).rgb(), (i == c.page ? dark : grey).rgb()) << buttons[i];
        }
    }
}

} // namespace
