// The care-team editor offscreen over a migrated database with a few users:
// the order of its rows, duplicates with and without a warning, roles as
// typed, members this device does not know, and its height.
#include "ui/fhir/FhirParticipantsWidget.h"

#include "dao/KivoUserDao.h"
#include "dao/TableContactLookup.h"
#include "widget/ContactTextEdit.h"
#include "widget/PopupSheet.h"

#include "DaoTest.h"
#include "EventLoopWait.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTest>
#include <QTimer>

#include <memory>

namespace kivo::test {
namespace {

// Works the care-team editor as a list of rows, with the entry row and its Add button at index 0
// and the members below it, newest first. Tests fill the entry row with enter(), click its button
// or call appendParticipantRow, and read the result back through shownIds() or participants().
// Five users are stored before the editor is made; an id that is not among them, such as u-ghost,
// plays a person this device does not know. A test that expects a warning arms answerSheetSaying
// before the click that raises it.
class FhirParticipantsWidgetTest : public DaoTest
{
protected:
    void SetUp() override
    {
        DaoTest::SetUp();
        TableContactLookup::install();
        // The id must belong to a stored user as well, since the tests add the user as care
        // coordinator and expect u-me on the team.
        KivoUserDao::setMyId(QStringLiteral("u-me"));
        store(QStringLiteral("u-me"), QStringLiteral("Jody"), QStringLiteral("Mine"));
        store(QStringLiteral("u-a"), QStringLiteral("Ann"), QStringLiteral("Able"));
        store(QStringLiteral("u-b"), QStringLiteral("Ben"), QStringLiteral("Baker"));
        store(QStringLiteral("u-c"), QStringLiteral("Cat"), QStringLiteral("Cole"));
        store(QStringLiteral("u-d"), QStringLiteral("Dan"), QStringLiteral("Dole"));
        editor = std::make_unique<FhirParticipantsWidget>();
        editor->resize(600, 400);
        editor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    }

    void TearDown() override
    {
        // The editor goes while the database is still there. The own id is set through a static
        // call and is emptied so that it does not reach the next test.
        editor.reset();
        KivoUserDao::setMyId(QString());
        DaoTest::TearDown();
    }

    void store(const QString& id, const QString& first, const QString& last)
    {
        KivoUser user;
        user.kivoId = id;
        user.email = id + QStringLiteral("@example.test");
        user.firstName = first;
        user.lastName = last;
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(user, db()));
    }

    // The kivo ids of the member rows, top to bottom.
    QStringList shownIds() const
    {
        QStringList ids;
        // Starts at 1 to leave out the entry row, so an editor without members gives an empty
        // list.
        for (int i = 1; i < editor->rows().size(); ++i)
            ids << editor->rows().at(i).contact->firstKivoId();
        return ids;
    }

    // Picks a user in the entry row and types a role, as the user would.
    void enter(const QString& kivoId, const QString& role)
    {
        // Fetched anew on each call instead of being kept by the fixture, as adding and removing
        // members changes the rows.
        const FhirParticipantsWidget::RowWidgets& entry = editor->rows().first();
        KivoContact contact;
        contact.contactType = SipContact::User;
        contact.kivoId = kivoId;
        entry.contact->addContact(contact);
        entry.role->lineEdit()->setText(role);
    }

    // Ends the sheet saying `text` once it shows; the flag tells it did.
    static std::shared_ptr<bool> answerSheetSaying(const QString& text)
    {
        // Shared between the caller and the timer's lambda, which runs after this function has
        // returned; a local bool would be gone by then.
        auto seen = std::make_shared<bool>(false);
        auto* timer = new QTimer(qApp);
        auto deadline = std::make_shared<QDeadlineTimer>(10000);
        // Looks through the widgets every 10 ms for a visible sheet with exactly this text, notes
        // it and ends it with 0. The search runs from a timer because the click that opens the
        // sheet does not return until the sheet is done, so the test itself has no chance to close
        // it.
        QObject::connect(timer, &QTimer::timeout, [timer, deadline, text, seen] {
            for (QWidget* widget : QApplication::allWidgets()) {
                auto* sheet = qobject_cast<PopupSheet*>(widget);
                if (sheet && sheet->isVisible() && sheet->infoText() == text) {
                    *seen = true;
                    sheet->done(0);
                }
            }
            // Stops once the sheet was found or ten seconds have passed, so the timer does not
            // poll on through later tests. It is emitting its own signal here, hence deleteLater
            // and not delete.
            if (*seen || deadline->hasExpired())
                timer->deleteLater();
        });
        timer->start(10);
        return seen;
    }

    std::unique_ptr<FhirParticipantsWidget> editor;
};

TEST_F(FhirParticipantsWidgetTest, ANewEditorHasOnlyItsEntryRow)
{
    ASSERT_EQ(editor->rows().size(), 1);
    EXPECT_EQ(editor->rows().first().button->text(), QStringLiteral("Add"));
    // The entry row is no member, so the team counts as empty. validateParticipants returns the
    // message to show, and an empty string when the team is in order.
    EXPECT_EQ(editor->validateParticipants(), QStringLiteral("At least one Care Team member is required"));
    EXPECT_TRUE(editor->participants().empty());
    QComboBox* roles = editor->rows().first().role;
    // An ASSERT, because items 2 and 5 are read below. The list only offers roles: the box is
    // editable, so others can be typed.
    ASSERT_EQ(roles->count(), 6);
    EXPECT_EQ(roles->itemText(2), QStringLiteral("Attending Physician"));
    EXPECT_EQ(roles->itemData(5).toString(), QStringLiteral("CARECORD"));
    EXPECT_TRUE(roles->isEditable());
}

TEST_F(FhirParticipantsWidgetTest, TheNewestMemberShowsFirstAndRemoveTakesOnlyItsRow)
{
    editor->appendMyselfUserAsCareCoordinator();
    const fhir::Participants me = editor->participants();
    ASSERT_EQ(me.size(), 1u);
    EXPECT_EQ(me.begin()->practitioner.kivoId, "u-me");
    EXPECT_EQ(me.begin()->typeText, "Care Coordinator");
    EXPECT_EQ(editor->validateParticipants(), QString());

    // A new member goes in right below the entry row. Added as u-me, u-a, u-b, they therefore read
    // u-b, u-a, u-me from the top.
    enter(QStringLiteral("u-a"), QString());
    QTest::mouseClick(editor->rows().first().button, Qt::LeftButton);
    enter(QStringLiteral("u-b"), QString());
    QTest::mouseClick(editor->rows().first().button, Qt::LeftButton);
    EXPECT_EQ(shownIds(), (QStringList{QStringLiteral("u-b"), QStringLiteral("u-a"), QStringLiteral("u-me")}));
    EXPECT_TRUE(editor->rows().first().contact->firstKivoId().isEmpty()) << "the entry row is cleared";
    EXPECT_EQ(editor->rows().at(1).button->text(), QStringLiteral("Remove"));
    EXPECT_EQ(editor->rows().first().button->minimumWidth(), editor->rows().at(1).button->sizeHint().width())
        << "Add is as wide as Remove";

    // The rows are now entry, u-b, u-a and u-me, which makes index 2 Ann's.
    QTest::mouseClick(editor->rows().at(2).button, Qt::LeftButton); // Ann
    EXPECT_EQ(shownIds(), (QStringList{QStringLiteral("u-b"), QStringLiteral("u-me")}));
    // A removed member may be added again without counting as a duplicate, and comes back on top,
    // not in the old place.
    enter(QStringLiteral("u-a"), QString());
    QTest::mouseClick(editor->rows().first().button, Qt::LeftButton);
    EXPECT_EQ(shownIds(), (QStringList{QStringLiteral("u-a"), QStringLiteral("u-b"), QStringLiteral("u-me")}));
}

TEST_F(FhirParticipantsWidgetTest, ADuplicateIsWarnedOfOnAClickAndDroppedSilentlyOnACall)
{
    editor->appendParticipantRow(QStringLiteral("u-a"), QString(), false);

    enter(QStringLiteral("u-a"), QStringLiteral("Nurse"));
    // Armed before the click, since the flag is read right after it: the sheet has to open and be
    // ended within mouseClick.
    const auto warned = answerSheetSaying(QStringLiteral("Cannot add: participant is already on the list"));
    QTest::mouseClick(editor->rows().first().button, Qt::LeftButton);
    EXPECT_TRUE(*warned);
    EXPECT_EQ(shownIds(), QStringList{QStringLiteral("u-a")});
    EXPECT_EQ(editor->rows().first().contact->firstKivoId(), QStringLiteral("u-a"))
        << "a refused click leaves the entry to be put right";
    EXPECT_EQ(editor->rows().first().role->currentText(), QStringLiteral("Nurse"));

    // The pane's Done calls the slot directly: no warning, and the entry goes.
    editor->appendParticipantRow();
    EXPECT_EQ(shownIds(), QStringList{QStringLiteral("u-a")});
    EXPECT_TRUE(editor->rows().first().contact->firstKivoId().isEmpty());
    EXPECT_TRUE(editor->rows().first().role->currentText().isEmpty());
    // The result tells whether a row was added. Ann is on the list, so it is false, and no sheet
    // is awaited.
    EXPECT_FALSE(editor->appendParticipantRow(QStringLiteral("u-a"), QString(), false));

    // A contact picked but not added counts once the slot runs.
    enter(QStringLiteral("u-c"), QStringLiteral("Consulting Physician"));
    // Without arguments the slot takes the entry row as it stands, so Cat lands above Ann though
    // Add was never clicked.
    editor->appendParticipantRow();
    EXPECT_EQ(shownIds(), (QStringList{QStringLiteral("u-c"), QStringLiteral("u-a")}));
    // Nothing picked: a typed role stays.
    editor->rows().first().role->lineEdit()->setText(QStringLiteral("Nurse"));
    // With no contact there is nothing to add and the entry is left alone, whereas a duplicate
    // passed through this same call clears both contact and role.
    editor->appendParticipantRow();
    EXPECT_EQ(shownIds().size(), 2);
    EXPECT_EQ(editor->rows().first().role->currentText(), QStringLiteral("Nurse"));
}

TEST_F(FhirParticipantsWidgetTest, RolesArePassedOnTrimmedWithTheirType)
{
    // typeText is the text without the blanks around it, and those blanks must not keep the type
    // from being found: "  Attending Physician " still gives Attending. "Care Coordinator" keeps
    // its text but has the type Unknown, as an empty role does.
    const struct
    {
        const char* role;
        const char* typeText;
        fhir::Participant::Type type;
    } cases[] = {
        {"  Attending Physician ", "Attending Physician", fhir::Participant::Attending},
        {"Referring Physician", "Referring Physician", fhir::Participant::Referring},
        {"Care Coordinator", "Care Coordinator", fhir::Participant::Unknown},
        {"", "", fhir::Participant::Unknown},
    };
    for (const auto& c : cases) {
        // Ben is the member in all the cases, so without this he would be refused as a duplicate
        // from the second one on.
        editor->removeAllParticipants();
        editor->appendParticipantRow(QStringLiteral("u-b"), QString::fromUtf8(c.role), false);
        const fhir::Participants team = editor->participants();
        // Stops before begin() is read, which an empty set does not allow.
        ASSERT_EQ(team.size(), 1u) << c.role;
        const fhir::Participant& member = *team.begin();
        EXPECT_EQ(member.typeText, c.typeText) << c.role;
        EXPECT_EQ(member.type, c.type) << c.role;
        // Both ids are the one the row was added with, while the names were not passed in and have
        // to come from the stored user.
        EXPECT_EQ(member.practitioner.uuid, "u-b");
        EXPECT_EQ(member.practitioner.kivoId, "u-b");
        EXPECT_EQ(member.practitioner.firstName, "Ben");
        EXPECT_EQ(member.practitioner.lastName, "Baker");
    }
}

TEST_F(FhirParticipantsWidgetTest, SetParticipantsShowsTheSetInReverseAndKeepsUnknownMembers)
{
    // Dan is there to be replaced: setParticipants must drop the rows already shown, and he is
    // missing from the list expected below.
    editor->appendParticipantRow(QStringLiteral("u-d"), QString(), false);
    fhir::Participants team;
    for (const char* id : {"u-a", "u-b", "u-ghost"}) {
        fhir::Participant member;
        member.practitioner.uuid = id;
        member.practitioner.kivoId = id;
        // Wrapped in a std::string so that == compares the text and not two pointers.
        member.setTypeFromText(std::string(id) == "u-ghost" ? "Consulting Physician" : "Nurse");
        team.insert(member);
    }
    // A name the service gave for the stranger goes back with them.
    fhir::Participant ghost = *team.rbegin();
    // The members of a set cannot be changed in place, so the ghost is copied, taken out, given
    // its name and put back. The set is sorted, which makes u-ghost the last of the three.
    team.erase(std::prev(team.end()));
    ghost.practitioner.lastName = "Ghost";
    team.insert(ghost);

    // The rows fill from the top as with single adds, so the set's order u-a, u-b, u-ghost shows
    // as u-ghost, u-b, u-a, with the stranger at index 1.
    editor->setParticipants(team);
    EXPECT_EQ(shownIds(), (QStringList{QStringLiteral("u-ghost"), QStringLiteral("u-b"), QStringLiteral("u-a")}));
    EXPECT_EQ(editor->rows().at(1).role->currentText(), QStringLiteral("Consulting Physician"));
    EXPECT_EQ(editor->validateParticipants(), QString());

    const fhir::Participants edited = editor->participants();
    ASSERT_EQ(edited.size(), 3u) << "a member missing from the user table stays on the team";
    const fhir::Participant& stranger = *edited.rbegin();
    EXPECT_EQ(stranger.practitioner.kivoId, "u-ghost");
    EXPECT_EQ(stranger.practitioner.uuid, "u-ghost");
    // The user table has no row for u-ghost, so this name can only come from the set passed in:
    // the editor has to carry it along for members it cannot look up.
    EXPECT_EQ(stranger.practitioner.lastName, "Ghost");
    EXPECT_EQ(stranger.type, fhir::Participant::Consulting);
    EXPECT_EQ(edited, team) << "an untouched team reads back as it was given";
}

TEST_F(FhirParticipantsWidgetTest, TwoRowsWithOneContactAreRefused)
{
    editor->appendParticipantRow(QStringLiteral("u-a"), QString(), false);
    editor->appendParticipantRow(QStringLiteral("u-b"), QString(), false);
    // Only a pick in a member row itself can make a second one.
    editor->rows().at(1).contact->clear();
    // Row 1 held Ben and row 2 holds Ann. Picking Ann in row 1 does not go through
    // appendParticipantRow, which would have refused her, so it is left to validateParticipants to
    // find the pair.
    KivoContact ann;
    ann.contactType = SipContact::User;
    ann.kivoId = QStringLiteral("u-a");
    editor->rows().at(1).contact->addContact(ann);
    EXPECT_EQ(editor->validateParticipants(), QStringLiteral("The same contact cannot be added twice: ") +
                                                  editor->rows().at(2).contact->firstDisplayName());
    // Two rows give one member, since the set takes equal ones once. Without the refusal the team
    // would come out smaller than what is on screen.
    EXPECT_EQ(editor->participants().size(), 1u);
}

TEST_F(FhirParticipantsWidgetTest, TheMinimumHeightGrowsUpToFourRowsAndTheSpacerFollowsTheScrollBar)
{
    const int rowHeight = editor->rows().first().contact->sizeHint().height();
    // verticalSpacing can be negative when no spacing is known, and that must not shrink the
    // expected height.
    const int spacing = std::max(0, static_cast<QGridLayout*>(editor->layout())->verticalSpacing());
    const QStringList ids = {QStringLiteral("u-a"), QStringLiteral("u-b"), QStringLiteral("u-c"),
                             QStringLiteral("u-d"), QStringLiteral("u-me")};
    // Taken with the entry row alone, so index 0 stands for one record and index 5 for the entry
    // row with all five members.
    QList<int> heights{editor->minimumHeight()};
    for (const QString& id : ids) {
        editor->appendParticipantRow(id, QString(), false);
        heights << editor->minimumHeight();
    }
    for (int records = 1; records <= 6; ++records) {
        const int shown = std::min(records, 4);
        // A record is a row, the entry row included. For rows 30 high with gaps of 6, one record
        // needs 30, two need 66 and four need 4 * 30 + 3 * 6 = 138; five and six stay at 138.
        EXPECT_EQ(heights.at(records - 1), shown * rowHeight + (shown - 1) * spacing) << records << " records";
    }

    // The base width, read at a height of 400 before the editor is shrunk to four rows for its six
    // records and the scroll bar comes up.
    const int narrow = editor->spacerItem()->sizeHint().width();
    editor->resize(600, editor->minimumHeight());
    QScrollBar* bar = editor->scrollArea()->verticalScrollBar();
    ASSERT_TRUE(processEventsUntil([&] { return bar->isVisible(); }, 5000));
    EXPECT_GT(editor->spacerItem()->sizeHint().width(), narrow);
    // The spacer grows by exactly the width of the bar, so what it pads stays in line with the
    // scrolled rows.
    EXPECT_EQ(editor->spacerItem()->sizeHint().width(), narrow + bar->sizeHint().width());
    // Leaves just the entry row, so the bar goes away and the spacer must return to its first
    // width, not keep the extra.
    editor->removeAllParticipants();
    ASSERT_TRUE(processEventsUntil([&] { return !bar->isVisible(); }, 5000));
    EXPECT_EQ(editor->spacerItem()->sizeHint().width(), narrow);
}

} // namespace
} // namespace kivo::test
