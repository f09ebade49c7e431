// The new-care-channel wizard offscreen, signed in as Alice against the test
// service: the state of a new wizard, the checks of the visit step, the step
// buttons, the encounter it posts, and what the reply does, a failure keeping
// everything entered, a second Enter while sending posting nothing, and a
// close while sending waiting for the answer.
#include "ui/fhir/FhirEncounterDialog.h"

#include "ui/fhir/FhirParticipantsWidget.h"
#include "ui/fhir/FhirPatientWidget.h"
#include "dao/KivoUserDao.h"
#include "widget/ContactTextEdit.h"
#include "widget/DateEdit.h"
#include "widget/WizardStepBar.h"

#include "Fault.h"
#include "KxSignedInTest.h"
#include "SheetRecorder.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace kivo::test {
namespace {

// Walks the FhirEncounterDialog wizard through the form it exposes and checks both its pages and
// the requests the service receives on this path. The pages run from patient (0) over visit (1) to
// care team (2); Next checks the current page, and on the last one it posts the encounter. Tests
// that send begin with walkToTheCareTeam and then wait in processEventsUntil, since the reply
// comes in through the event loop. Messages are read from the SheetRecorder, and faults added to
// the service make it fail or hold back its answer.
const QString Path = QStringLiteral("/fhir/encounters");

// Alice, u100, is the signed-in user and Bob, u200, a second known user to be picked for the team.
// A test gets its own dialog, so entries do not carry over.
class FhirEncounterDialogTest : public KxSignedInTest
{
protected:
    void SetUp() override
    {
        KxSignedInTest::SetUp();
        signIn();
        KivoUserDao::setMyId(QStringLiteral("u100"));
        KivoUser me;
        me.kivoId = QStringLiteral("u100");
        me.email = QStringLiteral("alice@example.test");
        me.firstName = QStringLiteral("Alice");
        me.lastName = QStringLiteral("Archer");
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(me, db()));
        KivoUser bob;
        bob.kivoId = QStringLiteral("u200");
        bob.email = QStringLiteral("bob@example.test");
        bob.firstName = QStringLiteral("Bob");
        bob.lastName = QStringLiteral("Baker");
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(bob, db()));
        // Made last, because a new wizard is expected to have the user on the team already: the
        // own id and the row for u100 must be there first.
        dialog = std::make_unique<FhirEncounterDialog>(client.get(), nullptr);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }

    void TearDown() override
    {
        // The dialog was given a plain pointer to the client, so it goes before the base fixture
        // is torn down. The own id is set through a static call and would otherwise stay in place
        // for the next test.
        dialog.reset();
        KivoUserDao::setMyId(QString());
        KxSignedInTest::TearDown();
    }

    // A reference into the dialog, so it must not be used once the dialog is reset.
    const FhirEncounterDialog::Form& f() const { return dialog->form(); }
    int step() const { return f().stackedWidget->currentIndex(); }

    // A complete new patient, as typed.
    void enterNewPatient()
    {
        // Swaps the patient search for the new-patient form. Without this click Next would judge
        // the search page and ask for a patient, whatever the form holds.
        QTest::mouseClick(f().newPatientButton, Qt::LeftButton);
        FhirPatientWidget* patient = f().patientWidget;
        patient->setAttributeValue(FhirPatientWidget::FirstName, QStringLiteral("Jane"));
        patient->setAttributeValue(FhirPatientWidget::LastName, QStringLiteral("Doe"));
        patient->setDob(QDate(1970, 3, 4));
        patient->setMrn(QStringLiteral("MR-1"));
    }

    // From a new wizard to the care-team step, with a typed location.
    void walkToTheCareTeam()
    {
        enterNewPatient();
        // An ASSERT ends this helper only, which is why the tests call it inside
        // ASSERT_NO_FATAL_FAILURE; otherwise they would go on from the wrong step.
        ASSERT_TRUE(dialog->onNextClicked());
        // The blanks matter to the tests that send: the number and the facility must go out
        // trimmed and the room of blanks not at all, while the fields keep the text as typed.
        f().visitNumberLineEdit->setText(QStringLiteral("  V-7 "));
        f().facilityLineEdit->setText(QStringLiteral(" Main "));
        f().roomLineEdit->setText(QStringLiteral("   "));
        // No date is typed on the way, since the start is today by default and an empty end
        // passes.
        ASSERT_TRUE(dialog->onNextClicked());
        ASSERT_EQ(step(), 2);
    }

    QVariantMap posted(int index) const
    {
        // An index past the end or a body that is no JSON object ends as an empty map, so the
        // checks of the caller fail one by one instead of the test crashing.
        return QJsonDocument::fromJson(service.requests(Path).value(index).body).toVariant().toMap();
    }

    // Tests clear the texts before an action when earlier ones are in the way, so that the list
    // belongs to that action alone. Clearing the texts leaves the titles as they are.
    SheetRecorder sheets;
    std::unique_ptr<FhirEncounterDialog> dialog;
};

// The same drawing as the shared step mark, as a picture.
QImage iconImage(const QIcon& icon)
{
    // QIcon has no comparison, so icons are compared as images; rendering both sides at the same
    // size makes equal drawings give equal pixels.
    return icon.pixmap(31, 31).toImage();
}

TEST_F(FhirEncounterDialogTest, ANewWizardStartsOnThePatientSearchWithTodayAndTheUserAsCoordinator)
{
    EXPECT_EQ(f().stackedWidget->currentWidget(), f().patientTab);
    EXPECT_EQ(f().patientStackedWidget->currentWidget(), f().existingPatientTab);
    const QVector<QToolButton*>& buttons = f().tabsFrame->buttons();
    // An ASSERT, as the lines below index up to 3 and a shorter list would be read out of range.
    ASSERT_EQ(buttons.size(), 4);
    // Only the current step is drawn with true. On the visit step, the second button has to match
    // generateIcon(2, true) in the same way.
    EXPECT_EQ(iconImage(buttons[0]->icon()), iconImage(FhirEncounterDialog::generateIcon(1, true)));
    EXPECT_EQ(iconImage(buttons[1]->icon()), iconImage(FhirEncounterDialog::generateIcon(2, false)));
    EXPECT_EQ(iconImage(buttons[2]->icon()), iconImage(FhirEncounterDialog::generateIcon(3, false)));
    EXPECT_EQ(iconImage(buttons[3]->icon()), iconImage(FhirEncounterDialog::generateIcon(4, false)));
    EXPECT_TRUE(buttons[0]->isChecked());
    EXPECT_FALSE(buttons[3]->isCheckable());
    EXPECT_EQ(f().periodStartDateEdit->date(), QDate::currentDate());
    EXPECT_TRUE(f().periodEndDateEdit->isEmpty());
    const fhir::Participants team = f().participantsWidget->participants();
    ASSERT_EQ(team.size(), 1u);
    EXPECT_EQ(team.begin()->practitioner.kivoId, "u100");
    EXPECT_EQ(team.begin()->typeText, "Care Coordinator");
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("New Care Channel"));

    // No patient chosen: warned, and the step stays.
    EXPECT_FALSE(dialog->onNextClicked());
    EXPECT_EQ(sheets.texts.value(0), QStringLiteral("Please select an existing patient or create a new one"));
    EXPECT_EQ(sheets.titles.value(0), QStringLiteral("riruDODEVAR"));
    // The new-patient form's own message decides there; the arrow goes back.
    QTest::mouseClick(f().newPatientButton, Qt::LeftButton);
    EXPECT_FALSE(dialog->onNextClicked());
    // Index 1, because the list still holds the first warning. Comparing with validationMessage()
    // ties the sheet to the form's message without repeating its wording here.
    EXPECT_EQ(sheets.texts.value(1), f().patientWidget->validationMessage());
    QTest::mouseClick(f().backToExistingPatientsButton, Qt::LeftButton);
    EXPECT_EQ(f().patientStackedWidget->currentWidget(), f().existingPatientTab);
}

TEST_F(FhirEncounterDialogTest, TheVisitStepChecksThePeriod)
{
    enterNewPatient();
    ASSERT_TRUE(dialog->onNextClicked());
    ASSERT_EQ(step(), 1);
    EXPECT_EQ(iconImage(f().encounterButton->icon()), iconImage(FhirEncounterDialog::generateIcon(2, true)));
    // Dates are typed as month/day/year. Blanks count as no end, but 13/45/2026 is text that is no
    // date and is refused. The order check lets equal days pass: with a start of 03/10 an end of
    // 03/10 goes through and 03/09 does not.
    const struct
    {
        const char* name;
        QString start, end;
        QString warning; // empty: passes
    } cases[] = {
        {"no start", QString(), QString(), QStringLiteral("Visit Start Date is required")},
        {"no end", QStringLiteral("03/10/2026"), QString(), QString()},
        {"blank end", QStringLiteral("03/10/2026"), QStringLiteral("   "), QString()},
        {"end not a date", QStringLiteral("03/10/2026"), QStringLiteral("13/45/2026"),
         QStringLiteral("Visit End Date must be valid or empty")},
        {"end on the start", QStringLiteral("03/10/2026"), QStringLiteral("03/10/2026"), QString()},
        {"end a day before", QStringLiteral("03/10/2026"), QStringLiteral("03/09/2026"),
         QStringLiteral("Visit End Date cannot be earlier then Start Date")},
    };
    for (const auto& c : cases) {
        // A case that passes leaves the wizard on the care team, so the visit page is set again by
        // hand; otherwise the next call would act on the last step, where Next posts.
        f().stackedWidget->setCurrentWidget(f().encounterTab);
        sheets.texts.clear();
        f().periodStartDateEdit->setText(c.start);
        f().periodEndDateEdit->setText(c.end);
        const bool passed = dialog->onNextClicked();
        EXPECT_EQ(passed, c.warning.isEmpty()) << c.name;
        // value(0) is an empty string when no sheet came up, so this one comparison covers the
        // passing cases as well as the warned ones.
        EXPECT_EQ(sheets.texts.value(0), c.warning) << c.name;
        EXPECT_EQ(step(), c.warning.isEmpty() ? 2 : 1) << c.name;
    }
}

// A jump forward runs the checks of the pages in between and stops on the first that fails: "Care
// Team" pressed on page 0 stays there without a patient, and gets as far as page 1 when only the
// start date is lacking.
TEST_F(FhirEncounterDialogTest, StepButtonsGoBackFreelyAndForwardOnlyThroughTheChecks)
{
    // From the patient step, "Care Team" checks the patient first and stops there.
    QTest::mouseClick(f().careTeamButton, Qt::LeftButton);
    EXPECT_EQ(step(), 0);
    EXPECT_EQ(sheets.texts, QStringList{QStringLiteral("Please select an existing patient or create a new one")});

    // With a patient but no start date it stops at the visit.
    enterNewPatient();
    // A new wizard already has today as its start, which would let the jump run through to the
    // care team.
    f().periodStartDateEdit->clear();
    sheets.texts.clear();
    QTest::mouseClick(f().careTeamButton, Qt::LeftButton);
    EXPECT_EQ(step(), 1);
    EXPECT_EQ(sheets.texts, QStringList{QStringLiteral("Visit Start Date is required")});

    f().periodStartDateEdit->setDate(QDate::currentDate());
    QTest::mouseClick(f().careTeamButton, Qt::LeftButton);
    EXPECT_EQ(step(), 2);
    EXPECT_TRUE(f().careTeamButton->isChecked());

    // Back needs no check; the current step's button acts as Next.
    f().periodStartDateEdit->clear();
    // The start date has just been emptied, so if going back did check the visit, its warning
    // would turn up in this list.
    sheets.texts.clear();
    QTest::mouseClick(f().patientButton, Qt::LeftButton);
    EXPECT_EQ(step(), 0);
    EXPECT_TRUE(sheets.texts.isEmpty());
    EXPECT_TRUE(f().patientButton->isChecked());
    QTest::mouseClick(f().patientButton, Qt::LeftButton);
    EXPECT_EQ(step(), 1);
    // "Done" does nothing.
    QTest::mouseClick(f().doneButton, Qt::LeftButton);
    EXPECT_EQ(step(), 1);
    // Moving between the steps, by whatever button, must not send anything.
    EXPECT_EQ(service.requestCount(Path), 0);
}

TEST_F(FhirEncounterDialogTest, TheEncounterIsPostedWithTheEntriesAndCreatedOnSuccess)
{
    ASSERT_NO_FATAL_FAILURE(walkToTheCareTeam());
    // Bob, picked in the entry row but not added, is on the team too.
    const FhirParticipantsWidget::RowWidgets& entry = f().participantsWidget->rows().first();
    // The contact is read from the user table, which is why SetUp stores Bob. Add is not clicked,
    // so finishing the wizard has to take in the entry row itself.
    entry.contact->addContact(KivoContact(KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("u200"), db())));
    entry.role->setEditText(QStringLiteral("Attending Physician"));

    // On the last page Enter finishes the wizard like the Next button. The dialog stays open until
    // the reply is in, so the loop runs until it hides.
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil([&] { return !dialog->isVisible(); }, 30000));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // The whole list is compared, which also shows that no warning came up on the way through the
    // three steps.
    EXPECT_EQ(sheets.texts, QStringList{QStringLiteral("Care Channel created")});
    EXPECT_EQ(sheets.titles, QStringList{QStringLiteral("kivo")});
    ASSERT_EQ(service.requestCount(Path), 1);

    const QVariantMap sent = posted(0);
    EXPECT_EQ(sent.value(QStringLiteral("resourceType")).toString(), QStringLiteral("Encounter"));
    // In FHIR a reference that begins with # points to a resource in the same document by its id,
    // so the contained list below must hold a Patient with the id the-patient.
    EXPECT_EQ(sent.value(QStringLiteral("patient")).toMap().value(QStringLiteral("reference")).toString(),
              QStringLiteral("#the-patient"));
    // Type and id are joined, as in Practitioner/u200, so one lookup checks both. The order of the
    // resources is left open.
    QStringList contained;
    for (const QVariant& resource : sent.value(QStringLiteral("contained")).toList())
        contained << resource.toMap().value(QStringLiteral("resourceType")).toString() + QLatin1Char('/') +
                         resource.toMap().value(QStringLiteral("id")).toString();
    EXPECT_TRUE(contained.contains(QStringLiteral("Patient/the-patient"))) << contained.join(' ').toStdString();
    EXPECT_TRUE(contained.contains(QStringLiteral("Practitioner/u100")));
    EXPECT_TRUE(contained.contains(QStringLiteral("Practitioner/u200")));
    const QString body = QString::fromUtf8(service.requests(Path).value(0).body);
    // The quotes are part of the text searched for, so it matches a whole JSON string only: "  V-7
    // " with its blanks would not be found.
    EXPECT_TRUE(body.contains(QStringLiteral("\"V-7\""))) << "the visit number trimmed";
    EXPECT_TRUE(body.contains(QStringLiteral("\"Main\""))) << "the facility trimmed";
    EXPECT_FALSE(body.contains(QStringLiteral("\"   \""))) << "a room of blanks is no room";
    // Dates are entered as month/day/year but go out in ISO order, year first.
    EXPECT_EQ(sent.value(QStringLiteral("period")).toMap().value(QStringLiteral("start")).toString(),
              QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
}

TEST_F(FhirEncounterDialogTest, AFailedCreationKeepsEverythingForAnotherTry)
{
    ASSERT_NO_FATAL_FAILURE(walkToTheCareTeam());
    // The second failure comes with status 200 and shows itself only in the body, so judging by
    // the status alone would take it for a success.
    const struct
    {
        const char* name;
        Fault fault;
    } failures[] = {
        {"a 500", Fault::httpStatus(500)},
        {"a 200 with an error object", Fault::jsonError(105, QStringLiteral("refused"))},
    };
    int posts = 0;
    for (const auto& failure : failures) {
        service.addFault(Path, failure.fault);
        sheets.texts.clear();
        QTest::mouseClick(f().nextButton, Qt::LeftButton);
        // The service keeps count over the loop, so 1 is expected after the first failure and 2
        // after the second: one post for a click, and no retry unasked.
        ++posts;
        ASSERT_TRUE(processEventsUntil([&] { return !sheets.texts.isEmpty(); }, 30000)) << failure.name;
        EXPECT_EQ(sheets.texts, QStringList{QStringLiteral("Cannot create Care Channel")}) << failure.name;
        EXPECT_EQ(service.requestCount(Path), posts) << failure.name;
        EXPECT_TRUE(dialog->isVisible()) << failure.name;
        // The label must be gone and Next enabled again, or the user could not try once more.
        EXPECT_FALSE(dialog->sendingLabel()) << failure.name;
        EXPECT_TRUE(f().nextButton->isEnabled()) << failure.name;
        EXPECT_EQ(step(), 2) << failure.name;
        // Still with its blanks: trimming is for what is sent and must not change the field.
        EXPECT_EQ(f().visitNumberLineEdit->text(), QStringLiteral("  V-7 ")) << failure.name;
        EXPECT_EQ(f().patientWidget->attributeValue(FhirPatientWidget::LastName), "Doe") << failure.name;
    }
    // The next try goes through.
    QTest::mouseClick(f().nextButton, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return !dialog->isVisible(); }, 30000));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(FhirEncounterDialogTest, EnterPressedTwiceWhileSendingPostsOnce)
{
    ASSERT_NO_FATAL_FAILURE(walkToTheCareTeam());
    // Holds the answer back until releaseHeld, so that the test can act while the request is under
    // way. The wait that follows makes sure the first post has arrived before the second Enter.
    service.addFault(Path, Fault::hold());
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil([&] { return service.requestCount(Path) == 1; }, 30000));
    // An ASSERT, since the next line reads through this pointer, which is null while nothing is
    // being sent.
    ASSERT_TRUE(dialog->sendingLabel());
    EXPECT_EQ(dialog->sendingLabel()->text(), QStringLiteral("Sending. Please wait..."));
    EXPECT_FALSE(f().nextButton->isEnabled());
    EXPECT_FALSE(f().tabsFrame->isEnabled());
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    QTest::mouseClick(f().careTeamButton, Qt::LeftButton);
    // A direct call does not pass through the disabled buttons, so disabling them is not enough:
    // the dialog itself has to refuse a second post while one is pending.
    dialog->accept();
    service.releaseHeld(Path);
    ASSERT_TRUE(processEventsUntil([&] { return !dialog->isVisible(); }, 30000));
    // Counted after the reply and not before, so a second post started by one of the three
    // attempts has had the event loop to go out in.
    EXPECT_EQ(service.requestCount(Path), 1);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(FhirEncounterDialogTest, ClosingWhileSendingWaitsForTheAnswerAndSaysSo)
{
    ASSERT_NO_FATAL_FAILURE(walkToTheCareTeam());
    service.addFault(Path, Fault::hold());
    QTest::mouseClick(f().nextButton, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return service.requestCount(Path) == 1; }, 30000));
    // The title bar's close button, then Escape.
    dialog->close();
    // Escape comes in as a key event and close() as a close event, so the dialog has to hold off
    // both.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible()) << "closed now, the answer would be lost";
    ASSERT_TRUE(dialog->sendingLabel());
    EXPECT_EQ(dialog->sendingLabel()->text(), QStringLiteral("Waiting for the answer before closing..."));
    // The note about waiting is shown in the label only; a sheet comes with the answer.
    EXPECT_TRUE(sheets.texts.isEmpty());

    service.releaseHeld(Path);
    ASSERT_TRUE(processEventsUntil([&] { return !dialog->isVisible(); }, 30000));
    EXPECT_EQ(sheets.texts, QStringList{QStringLiteral("Care Channel created")})
        << "the user hears the answer";
    // The result follows the reply, not the wish to close: the encounter was created, so the
    // dialog ends as accepted and not as cancelled.
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(service.requestCount(Path), 1);
}

} // namespace
} // namespace kivo::test
