// The fax contacts dialog offscreen, Alice signed in to the test service,
// which keeps her fax contacts: the number form, Send on either tab, a typed
// contact saved (or replaced) only once the service accepted it, deletions,
// and a refresh that lands while the user is choosing.
#include "ui/fax/FaxContactList.h"
#include "ui/fax/FaxContactsChooser.h"
#include "ui/fax/FaxContactsDialog.h"

#include "KxSignedInWebTest.h"

#include "widget/PopupSheet.h"

#include "duvoz/duvoz/dao/fax/KxFaxContactDao.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <map>
#include <memory>
#include <string>

namespace kivo::test {
namespace {

using kx::FaxContact;
using kx::FaxContactDao;

// What the dialog said, and the answers its questions get, in order.
struct Prompter
{
    // Notices and questions go into the same list in the order they came up, so a test can check
    // both the wording and that nothing else was said.
    QStringList said;
    // Taken from the front, one for each question. Once the list is empty a question gets No, so a
    // test that expects a Yes has to queue it before the click.
    QList<bool> answers;

    // Both callbacks hold a pointer to this object and not a copy of its lists. The Prompter must
    // therefore outlive the dialog, and assigning a fresh Prompter() over it clears the lists
    // while an open dialog goes on using it.
    FaxContactPrompts prompts()
    {
        return {[this](const QString& text) { said << text; },
                [this](const QString& text) {
                    said << text;
                    return answers.isEmpty() ? false : answers.takeFirst();
                }};
    }
};

class FaxContactsDialogTest : public KxSignedInWebTest
{
protected:
    void TearDown() override
    {
        // The dialog goes before the base class takes its own set-up down, so no open dialog is
        // left behind while that happens.
        dialog.reset();
        KxSignedInWebTest::TearDown();
    }

    // Replaces the user's whole list on the service. An open dialog learns nothing of it until its
    // next fetch, so tests call this before open() or follow it with refresh().
    void serviceList(const QList<TestFaxContact>& list)
    {
        service.withState([&](ServiceState& state) { state.fax.contacts[QStringLiteral("u100")] = list; });
    }
    QList<TestFaxContact> serviceListNow()
    {
        // value() gives an empty list when the user has no entry, so a test can ask before
        // anything was stored.
        return service.withState(
            [](ServiceState& state) { return state.fax.contacts.value(QStringLiteral("u100")); });
    }
    // The table by uuid ("" for local-only rows): "number|organisation|name|mine|group".
    static std::map<std::string, std::string> table()
    {
        std::map<std::string, std::string> rows;
        // Rows are appended and not assigned because several local-only rows share the key "". Two
        // of them come out as two entries, each ended by ";", where an assignment would hide the
        // first.
        for (const FaxContact& c : FaxContactDao::search("", 0, 0, *KxDatabase::database()))
            rows[c.uuid] += c.fax_number + "|" + c.organization + "|" + c.contact_name + "|" +
                            (c.is_created_by_user ? "mine" : "admin") + "|" + c.group_kivo_id + ";";
        return rows;
    }
    // The third field, the voice number, stays empty. The userCreated flag is what sets these
    // contacts apart: one built without it shows up as "admin" in table() and cannot be deleted by
    // the user.
    static TestFaxContact mine(const char* uuid, const char* number, const char* organization = "")
    {
        TestFaxContact contact{QLatin1String(uuid), QLatin1String(number), QString(), QLatin1String(organization)};
        contact.userCreated = true;
        return contact;
    }

    // Opens the dialog and waits for its refresh from the service.
    void open()
    {
        // Read before the dialog exists, because opening it sends the fetch. Some tests open the
        // dialog several times, so the wait below looks for one more than this count and not for a
        // fixed number.
        const int fetches = service.requestCount(QStringLiteral("get_fax_contacts"));
        dialog = std::make_unique<FaxContactsDialog>(nullptr, prompter.prompts());
        dialog->show();
        // A failed ASSERT here leaves only this helper. The calling test goes on with its next
        // line.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        // The request count alone shows that the fetch was made. Waiting also for no outstanding
        // request on the client keeps a test from reading the list while the answer is still on
        // its way.
        ASSERT_TRUE(waitFor([&] {
            return service.requestCount(QStringLiteral("get_fax_contacts")) == fetches + 1 &&
                   client->outstandingRequestCount() == 0;
        }));
    }
    // Needs an open dialog: between dialog.reset() and the next open() there is nothing to ask.
    const FaxContactsDialog::Form& form() const { return dialog->form(); }
    QStringList rows() const
    {
        QStringList texts;
        for (int i = 0; i < form().listWidget->count(); ++i)
            texts << form().listWidget->item(i)->text();
        return texts;
    }
    // Matches the start of the row's text, which begins with "Fax: " and the number, so
    // organization and name can be left out. The first match wins, and the result is null when no
    // row fits.
    QListWidgetItem* row(const QString& text) const
    {
        for (int i = 0; i < form().listWidget->count(); ++i)
            if (form().listWidget->item(i)->text().startsWith(text))
                return form().listWidget->item(i);
        return nullptr;
    }
    // Switches to the new-contact tab first, since Send acts on the tab that is showing. The
    // organization is overwritten even when left out, but the contact name field is not touched,
    // so it stays empty in these tests.
    void typeContact(const QString& number, bool save, const QString& organization = QString())
    {
        form().tabWidget->setCurrentWidget(form().newContactTab);
        form().faxNumberLineEdit->setText(number);
        form().organizationLineEdit->setText(organization);
        form().saveContactCheckBox->setChecked(save);
    }
    // Returns as soon as the click is handled. When the contact is to be saved, the service's
    // answer comes later, and the test has to wait for accepted() or for a message.
    void send() { QTest::mouseClick(form().sendButton, Qt::LeftButton); }
    // Both halves are needed: a rejected dialog is hidden too, and only the result tells the two
    // apart.
    bool accepted() const { return dialog->result() == QDialog::Accepted && !dialog->isVisible(); }

    // Declared before the dialog, whose callbacks point into it, so that it is destroyed after it.
    Prompter prompter;
    std::unique_ptr<FaxContactsDialog> dialog;
};

TEST_F(FaxContactsDialogTest, TheFormAndTheListFromTheService)
{
    // The fields are uuid, fax number, voice number, organization, name and group. The angle
    // brackets in "Ward <3>" check that the row shows the text as it is and does not take it for
    // markup.
    TestFaxContact admins{QStringLiteral("fx-admin"), QStringLiteral("+15550002"), QStringLiteral("+15550098"),
                          QStringLiteral("Ward <3>"), QStringLiteral("Night desk"), QStringLiteral("g-ward")};
    serviceList({mine("fx-mine", "+15550001", "Lab"), admins});
    open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Select Fax Recipient"));
    EXPECT_EQ(form().tabWidget->tabText(0), QStringLiteral("Existing Fax Contacts"));
    EXPECT_EQ(form().tabWidget->tabText(1), QStringLiteral("New Contact"));
    EXPECT_EQ(form().tabWidget->currentWidget(), form().existingTab);
    EXPECT_FALSE(form().saveContactCheckBox->isChecked());
    EXPECT_EQ(form().saveContactCheckBox->text(), QStringLiteral("Save in fax contacts"));
    // An empty field gets no line: the first contact has no name and takes two lines, the second
    // takes three. The voice number is not shown in the row, yet it must reach the choice below.
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("Fax: +15550001\nOrganization: Lab"),
                                   QStringLiteral("Fax: +15550002\nOrganization: Ward <3>\nContact Name: Night desk")}));
    QListWidgetItem* first = form().listWidget->item(0);
    EXPECT_GT(first->data(FaxContactList::IdRole).toInt(), 0);
    EXPECT_EQ(first->data(FaxContactList::UuidRole).toString(), QStringLiteral("fx-mine"));
    EXPECT_TRUE(first->data(FaxContactList::CreatedByUserRole).toBool());
    EXPECT_FALSE(form().listWidget->item(1)->data(FaxContactList::CreatedByUserRole).toBool());

    // The chosen row as stored, and as the media page's fax flow takes it.
    form().listWidget->item(1)->setSelected(true);
    // An existing contact needs no answer from the service, so the dialog is already accepted when
    // the click returns.
    send();
    EXPECT_TRUE(accepted());
    const FaxContactChoice choice = FaxContactsChooser::toChoice(dialog->faxContact());
    EXPECT_EQ(choice.faxNumber, "+15550002");
    EXPECT_EQ(choice.voiceNumber, "+15550098");
    EXPECT_EQ(choice.organization, "Ward <3>");
    EXPECT_EQ(choice.contactName, "Night desk");
    EXPECT_EQ(choice.groupKivoId, "g-ward");
    EXPECT_TRUE(prompter.said.isEmpty());
}

TEST_F(FaxContactsDialogTest, SendWithoutAChoiceOrWithABadNumberKeepsTheDialogOpen)
{
    open();
    send();
    EXPECT_EQ(prompter.said, QStringList{QStringLiteral("Please select a fax contact from the list")});
    EXPECT_TRUE(dialog->isVisible());

    struct Case
    {
        const char* number;
        bool valid;
    };
    // Ten digits, or eleven with a leading 1, grouped 3-3-4 with at most one separator between
    // groups. "555-1234567" passes because a separator may be left out. "5551234-567" has one in
    // the wrong place, "(555 123-4567" lacks its closing bracket, and "25551234567" has eleven
    // digits but starts with 2.
    const Case cases[] = {
        {"5551234567", true},      {"555-123-4567", true},     {"(555) 123-4567", true},
        {"(555)123-4567", true},   {"555.123.4567", true},     {"555 123 4567", true},
        {"+15551234567", true},    {"+1 555 123 4567", true},  {"1 (555) 123-4567", true},
        {"1-555-123-4567", true},  {"+1-555-1234567", true},   {"555-1234567", true},
        {"555123456", false},      {"55512345", false},        {"555-123-456", false},
        {"5551234-567", false},    {"(555 123-4567", false},   {"+2 555 123 4567", false},
        {"25551234567", false},    {"555-123-45678", false},   {"fax 5551234567", false},
        {"555--123-4567", false},  {"+44 20 7946 0958", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FaxContactList::isUsFaxNumber(QLatin1String(c.number)), c.valid) << c.number;

    // The message about the missing selection is still in the list, and the comparison below
    // expects exactly the three new ones.
    prompter.said.clear();
    typeContact(QString(), false);
    send();
    typeContact(QStringLiteral("   "), false);
    send();
    typeContact(QStringLiteral("555123456"), false);
    send();
    // Blanks alone count as no number, so the second try gets the "required" message and not the
    // "not valid" one. Only the nine digits of the third reach the check of the form.
    EXPECT_EQ(prompter.said, (QStringList{QStringLiteral("Fax number is required"),
                                          QStringLiteral("Fax number is required"),
                                          QStringLiteral("Fax number is not valid US number")}));
    EXPECT_TRUE(dialog->isVisible());

    // A pasted number with blanks around it is the number it holds; unsaved,
    // nothing is written anywhere.
    typeContact(QStringLiteral(" 5551234567 "), false, QStringLiteral(" Lab "));
    send();
    EXPECT_TRUE(accepted());
    const FaxContact typed = dialog->faxContact();
    EXPECT_EQ(typed.fax_number, "5551234567");
    EXPECT_EQ(typed.organization, "Lab");
    EXPECT_TRUE(typed.is_created_by_user);
    // The service was not asked to keep this contact, so it has no uuid, though it counts as the
    // user's own.
    EXPECT_TRUE(typed.uuid.empty());
    // A request sent late would slip past a count taken at once, so the test lets everything
    // finish before it expects zero.
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(service.requestCount(QStringLiteral("modify_fax_contacts")), 0);
    EXPECT_TRUE(table().empty());
}

TEST_F(FaxContactsDialogTest, ASavedContactIsStoredOnlyOnceTheServiceAcceptedIt)
{
    open();
    // Refused: said, nothing stored, the dialog stays for another try.
    service.addFault(QStringLiteral("modify_fax_contacts"), Fault::httpStatus(500));
    typeContact(QStringLiteral("5551234567"), true, QStringLiteral("Lab"));
    send();
    // While the button is disabled a second click cannot send the same contact again.
    EXPECT_FALSE(form().sendButton->isEnabled()) << "waits for the service";
    ASSERT_TRUE(waitFor([&] { return !prompter.said.isEmpty(); }));
    // Only the start is compared, since the details of the error follow after the line break.
    EXPECT_TRUE(prompter.said.first().startsWith(QStringLiteral("Cannot save contact on server:\n")))
        << prompter.said.first().toStdString();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(form().sendButton->isEnabled());
    EXPECT_TRUE(table().empty());
    EXPECT_TRUE(serviceListNow().isEmpty());

    // The fault was used up by the first request and the fields still hold what was typed, so the
    // same click now succeeds without typing again.
    send();
    EXPECT_TRUE(table().empty()) << "not before the service answered";
    ASSERT_TRUE(waitFor([&] { return accepted(); }));
    ASSERT_EQ(serviceListNow().size(), 1);
    // The test did not choose the uuid, so it reads it back from the service and expects the local
    // row to carry the same one.
    const std::string uuid = serviceListNow()[0].uuid.toStdString();
    // Number, organization, an empty name, "mine", an empty group and the closing ";" give
    // "5551234567|Lab||mine|;".
    EXPECT_EQ(table(), (std::map<std::string, std::string>{{uuid, "5551234567|Lab||mine|;"}}));
    EXPECT_EQ(prompter.said.size(), 1);
}

TEST_F(FaxContactsDialogTest, ReplacingOnesOwnContactGoesThroughTheServiceAndKeepsItsRowAndGroup)
{
    TestFaxContact lab = mine("fx-lab", "5551234567", "Lab");
    lab.contactName = QStringLiteral("Ann");
    lab.groupKivoId = QStringLiteral("g-ward");
    serviceList({lab, {QStringLiteral("fx-admin"), QStringLiteral("5559876543")}});
    open();
    // Kept to show that replacing updates the row in place. A delete followed by an insert could
    // give the same table text under another id.
    const int labId = FaxContactDao::selectOneBy(FaxContactDao::Uuid, "fx-lab", 0, *KxDatabase::database()).id;

    prompter.answers = {true};
    typeContact(QStringLiteral("5551234567"), true, QStringLiteral("Pharmacy"));
    send();
    ASSERT_TRUE(waitFor([&] { return accepted(); }));
    // The question describes the stored contact, Lab and Ann, and not the Pharmacy just typed, so
    // the user sees what would be lost.
    EXPECT_EQ(prompter.said, QStringList{QStringLiteral("There is already a fax contact with the number: 5551234567\n"
                                                        "Organization: Lab\nContact Name: Ann\n\nDo you want to replace it?")});
    // Replacing takes the form's fields as a whole: the name Ann disappears because the name field
    // was empty. The group cannot be typed in the form and is carried over with the uuid.
    EXPECT_EQ(table(), (std::map<std::string, std::string>{{"fx-admin", "5559876543|||admin|;"},
                                                           {"fx-lab", "5551234567|Pharmacy||mine|g-ward;"}}));
    EXPECT_EQ(FaxContactDao::selectOneBy(FaxContactDao::Uuid, "fx-lab", 0, *KxDatabase::database()).id, labId);
    ASSERT_EQ(serviceListNow().size(), 2);
    EXPECT_EQ(serviceListNow()[0].organization, QStringLiteral("Pharmacy"));
    EXPECT_EQ(serviceListNow()[0].groupKivoId, QStringLiteral("g-ward"));

    // No: a second contact with the number. An administrator's number: added without a question.
    dialog.reset();
    prompter = Prompter();
    open();
    // No means "do not replace" and not "do not save": the dialog is still accepted and the
    // contact is added beside the old one.
    prompter.answers = {false};
    typeContact(QStringLiteral("5551234567"), true, QStringLiteral("Second"));
    send();
    ASSERT_TRUE(waitFor([&] { return accepted(); }));
    dialog.reset();
    open();
    typeContact(QStringLiteral("5559876543"), true, QStringLiteral("Mine too"));
    send();
    ASSERT_TRUE(waitFor([&] { return accepted(); }));
    EXPECT_EQ(prompter.said.size(), 1) << "asked once, for the user's own contact";
    // The two contacts from the start plus "Second" and "Mine too", each under a uuid of its own.
    EXPECT_EQ(table().size(), 4u);
    EXPECT_EQ(serviceListNow().size(), 4);
}

TEST_F(FaxContactsDialogTest, DeletingRefusesAdministratorsAndReachesTheServiceFirst)
{
    serviceList({mine("fx-mine", "5551234567", "Lab"), {QStringLiteral("fx-admin"), QStringLiteral("5559876543")}});
    FaxContact local;
    local.fax_number = "5550000000";
    local.is_created_by_user = true;
    ASSERT_GT(FaxContactDao::insert(&local, *KxDatabase::database()), 0);
    // The service's list is the truth at opening: a local-only row comes after it.
    open();
    ASSERT_GT(FaxContactDao::insert(&local, *KxDatabase::database()), 0);
    // The row was inserted behind the list's back, so the list must read the table again. Three
    // rows are expected; had the one inserted before opening outlived the refresh, there would be
    // four.
    dialog->populate();
    ASSERT_EQ(form().listWidget->count(), 3);
    FaxContactList* list = dialog->contacts();

    list->deleteRow(row(QStringLiteral("Fax: 5559876543")));
    // The refusal is the only thing said: no question comes first, and no answer was queued for
    // one.
    EXPECT_EQ(prompter.said, QStringList{QStringLiteral(
                                 "This fax contact was created by administrator and cannot be deleted by user.")});
    EXPECT_EQ(form().listWidget->count(), 3);

    // Not on the service: only the local row goes.
    prompter = Prompter();
    prompter.answers = {true};
    list->deleteRow(row(QStringLiteral("Fax: 5550000000")));
    EXPECT_EQ(prompter.said, QStringList{QStringLiteral("Are you sure you want to delete this contact?\n\nFax: 5550000000")});
    EXPECT_EQ(form().listWidget->count(), 2);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(service.requestCount(QStringLiteral("modify_fax_contacts")), 0);

    // Refused by the service: said, and the row stays.
    service.addFault(QStringLiteral("modify_fax_contacts"), Fault::jsonError(103, QStringLiteral("Not found")));
    prompter = Prompter();
    prompter.answers = {true};
    list->deleteRow(row(QStringLiteral("Fax: 5551234567")));
    // The first text is the question and the second is the error, which arrives only after the
    // service has answered.
    ASSERT_TRUE(waitFor([&] { return prompter.said.size() == 2; }));
    EXPECT_TRUE(prompter.said[1].startsWith(QStringLiteral("Cannot delete contact from server:\n")))
        << prompter.said[1].toStdString();
    EXPECT_EQ(form().listWidget->count(), 2);
    EXPECT_EQ(table().count("fx-mine"), 1u);

    // Answered No: nothing. Yes: gone from the service, then from the table and the list.
    prompter = Prompter();
    // No answer is queued, so the Prompter says No and both contacts must still be on the service.
    list->deleteRow(row(QStringLiteral("Fax: 5551234567")));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(serviceListNow().size(), 2);
    prompter.answers = {true};
    list->deleteRow(row(QStringLiteral("Fax: 5551234567")));
    ASSERT_TRUE(waitFor([&] { return form().listWidget->count() == 1; }));
    EXPECT_EQ(serviceListNow().size(), 1);
    EXPECT_EQ(table(), (std::map<std::string, std::string>{{"fx-admin", "5559876543|||admin|;"}}));
}

// The media page's chooser asks over the dialog, where the row is, not over
// the window behind it.
TEST_F(FaxContactsDialogTest, TheChoosersDeleteQuestionComesUpOverTheDialog)
{
    serviceList({mine("fx-mine", "5551234567", "Lab")});
    QWidget mainWindow;
    mainWindow.resize(800, 600);
    mainWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mainWindow));
    FaxContactsChooser::install();
    const std::unique_ptr<FaxContactChooser> chooser = UploadTargetChoosers::createFaxContactChooser(&mainWindow);
    ASSERT_TRUE(chooser);

    QPointer<FaxContactsDialog> shown;
    QPointer<QWidget> askedOver;
    QString asked;
    bool deleting = false;
    // choose() blocks in the dialog's own event loop, so the timer has to play the user. It queues
    // the deletion once the row is there, notes and closes the question, then rejects the dialog
    // so that choose() returns.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // While the question is up it is the active modal widget, so the branch for the dialog is
        // not reached until the question has closed.
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* sheet = qobject_cast<PopupSheet*>(modal)) {
            askedOver = sheet->parentWidget();
            asked = sheet->infoText();
            sheet->done(0);
        } else if (auto* dialog = qobject_cast<FaxContactsDialog*>(modal)) {
            shown = dialog;
            if (!asked.isEmpty()) {
                dialog->reject();
            } else if (!deleting && dialog->form().listWidget->count() == 1) {
                // The timer ticks again before the queued call has run. Without this flag each
                // such tick would queue another deletion.
                deleting = true;
                // Queued: the question runs its own loop, outside this slot.
                QTimer::singleShot(0, dialog, [dialog] {
                    dialog->contacts()->deleteRow(dialog->form().listWidget->item(0));
                });
            }
        }
    });
    poll.start(5);
    FaxContactChoice choice;
    EXPECT_FALSE(chooser->choose(&choice));
    poll.stop();
    EXPECT_TRUE(asked.startsWith(QStringLiteral("Are you sure you want to delete this contact?"))) << asked.toStdString();
    // A QPointer turns null when its widget is destroyed, so this fails if no question came up and
    // also if its parent is already gone.
    ASSERT_TRUE(askedOver);
    EXPECT_TRUE(qobject_cast<FaxContactsDialog*>(askedOver.data())) << askedOver->metaObject()->className();
    EXPECT_NE(askedOver.data(), &mainWindow);
}

TEST_F(FaxContactsDialogTest, TheContextMenuOffersDeleteOnARowOnly)
{
    serviceList({{QStringLiteral("fx-admin"), QStringLiteral("5559876543")}});
    open();
    QAction* offered = nullptr;
    QStringList entries;
    // The menu runs its own event loop inside the emit below, so the test can only reach it from a
    // timer. After ten seconds the timer stops itself.
    auto* timer = new QTimer(dialog.get());
    QDeadlineTimer deadline(10000);
    QObject::connect(timer, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions())
                entries << action->text();
            // value(0) gives null for an empty menu, where indexing would be out of range.
            offered = menu->actions().value(0);
            menu->setActiveAction(offered);
            QTest::keyClick(menu, Qt::Key_Return);
        }
        if (deadline.hasExpired())
            timer->stop();
    });
    timer->start(10);
    // The signal's position is in viewport coordinates, and so is visualItemRect().
    const QPoint onRow = form().listWidget->visualItemRect(form().listWidget->item(0)).center();
    emit form().listWidget->customContextMenuRequested(onRow);
    EXPECT_EQ(entries, QStringList{QStringLiteral("Delete")});
    // The refusal proves that the entry really started a deletion, since the only contact is the
    // administrator's.
    EXPECT_EQ(prompter.said, QStringList{QStringLiteral(
                                 "This fax contact was created by administrator and cannot be deleted by user.")});
    entries.clear();
    // Five pixels above the bottom of the viewport, well below the single row, so there is no item
    // under the point and no menu may open.
    emit form().listWidget->customContextMenuRequested(QPoint(5, form().listWidget->viewport()->height() - 5));
    EXPECT_TRUE(entries.isEmpty());
    // The timer belongs to the dialog, which lives until TearDown(), while its slot uses local
    // variables of this test. It has to stop before they go.
    timer->stop();
}

TEST_F(FaxContactsDialogTest, ARefreshDuringAChoiceKeepsIt)
{
    serviceList({mine("fx-a", "5551111111"), mine("fx-b", "5552222222")});
    open();
    row(QStringLiteral("Fax: 5552222222"))->setSelected(true);
    // The new contact comes first and moves the chosen one from index 1 to index 2. A selection
    // kept by position would now be on fx-a, so it has to follow the contact itself.
    serviceList({mine("fx-new", "5550000000"), mine("fx-a", "5551111111"), mine("fx-b", "5552222222")});
    // Set up before refresh(), so the signal cannot be missed.
    QSignalSpy populated(dialog->contacts(), &FaxContactList::populated);
    dialog->contacts()->refresh();
    ASSERT_TRUE(waitFor([&] { return populated.count() == 1; }));
    ASSERT_EQ(form().listWidget->count(), 3);
    ASSERT_EQ(form().listWidget->selectedItems().size(), 1);
    EXPECT_EQ(form().listWidget->selectedItems()[0]->data(FaxContactList::UuidRole).toString(),
              QStringLiteral("fx-b"));
    send();
    EXPECT_TRUE(accepted());
    EXPECT_EQ(dialog->faxContact().uuid, "fx-b");
}

} // namespace
} // namespace kivo::test
