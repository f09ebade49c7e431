// Fax in the program: the service's "fax_contacts" notice, sent through
// Kamailio, makes the signed-in user's fax contact table follow the
// service's list (and a failed fetch keeps the notice for later); a file sent
// from the main menu's "Send Fax", or an attachment from the media page's
// "Send as Fax", goes to the recipient chosen in the fax contacts dialog,
// through the upload task to the service's "upload_to_kivostor" as a fax,
// and the archive server's notice marks it "Fax Sent" in the media page's
// list of faxes.

#include "SignedInProgram.h"

#include "ProgramWindows.h"
#include "SheetEnding.h"
#include "TestKeys.h"

#include "Fault.h"
#include "duvoz/duvoz/dao/KxChangeNotificationDao.h"
#include "duvoz/duvoz/dao/fax/KxFaxContactDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "ui/fax/FaxContactsDialog.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/media/MediaFilesWidget.h"
#include "ui/models/MediaFileUploadListModel.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTimer>

#include <map>
#include <string>

namespace {

using kivo::test::processEventsUntil;
using kivo::test::TestFaxContact;
using kivo::testservice::ServiceSip;

// Acts on the fax contacts dialog once it shows; `act` answers false while
// the dialog is not ready for it yet (its list still coming). Bounded: a
// dialog still up after the time is cancelled. The flag tells it acted.
std::shared_ptr<bool> inFaxDialogWhenShown(std::function<bool(FaxContactsDialog*)> act)
{
    // Shared between the caller and the timer's lambda, because the caller reads the flag long
    // after this function has returned.
    auto acted = std::make_shared<bool>(false);
    // A timer also fires inside a nested event loop, so a dialog that blocks the code which opened
    // it can still be reached. The application as parent frees the timer if it never gets to
    // delete itself.
    auto* timer = new QTimer(qApp);
    // The time runs from this call and not from the dialog's appearance, so whatever happens
    // before the dialog opens uses it up too.
    auto deadline = std::make_shared<QDeadlineTimer>(kivo::test::waitMs(30000));
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, deadline, act, acted] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<FaxContactsDialog*>(widget);
            // When act answers false, the loop falls through to the deadline check, and the next
            // tick 10 ms later tries again.
            if (dialog && dialog->isVisible() && act(dialog)) {
                *acted = true;
                // Deleted later because this code runs inside the timer's own signal; deleting it
                // at once would destroy the lambda while it is executing.
                timer->deleteLater();
                return;
            }
            // Closing the dialog lets the code that waits on it go on. The flag stays false, so
            // the test fails on its own check instead of hanging.
            if (dialog && dialog->isVisible() && deadline->hasExpired())
                dialog->reject();
        }
        // Ends the polling even if no dialog ever came; one that opens after this is left alone.
        if (deadline->hasExpired())
            timer->deleteLater();
    });
    timer->start();
    return acted;
}

class FaxInTheProgram : public kivo::test::SignedInProgram
{
protected:
    // Alice's group has the archive server "stor-1", which carries faxes;
    // faxing is among her features.
    void beforeLoginWindow() override
    {
        service.withState([](kivo::test::ServiceState& state) {
            addArchiveGroup(state, QStringLiteral("stor-1"), kivo::test::OtherRsa2048Pem, QStringLiteral("g-ward"),
                            QStringLiteral("Ward 3"), QStringLiteral("W3"));
            // This assigns the whole map, so faxing is the only feature she has in these tests.
            // The user must already exist in the service's state, since the result is
            // dereferenced.
            state.userById(QStringLiteral("u1"))->features =
                QVariantMap{{QStringLiteral("fax_integration"), true}};
        });
    }

    void TearDown() override
    {
        // Sheets go before the base class takes the program down, because a test that stopped at a
        // failed ASSERT may have left one open.
        kivo::test::endEverySheet();
        SignedInProgram::TearDown();
    }

    void serviceList(const QList<TestFaxContact>& list)
    {
        // Replaces the whole list on the service's side only. The program's table stays as it is
        // until the program fetches the list again.
        service.withState([&](kivo::test::ServiceState& state) { state.fax.contacts[alice.kivoId] = list; });
    }
    // The local table by uuid: "number|organisation|name".
    static std::map<std::string, std::string> table()
    {
        // Rows are appended and not assigned, so two rows with the same uuid show up as two
        // entries in one string and break the comparison, where assigning would hide one of them.
        std::map<std::string, std::string> rows;
        for (const kx::FaxContact& c : kx::FaxContactDao::search("", 0, 0, *KxDatabase::database()))
            rows[c.uuid] += c.fax_number + "|" + c.organization + "|" + c.contact_name + ";";
        return rows;
    }
    static std::string storedErrors()
    {
        // A notice without errors still gives "fax_contacts:;", so an empty string means that no
        // notice is stored at all, not just that none has failed.
        std::string errors;
        for (const kx::ChangeNotification& row : kx::ChangeNotificationDao::selectAll(*KxDatabase::database()))
            errors += row.subject + ":" + row.errors + ";";
        return errors;
    }
};

// Three notices in a row: the first fills an empty table, the second changes, drops and adds
// contacts, and the third meets a failing service. Each stage builds on the table the one before
// left behind.
TEST_F(FaxInTheProgram, TheServicesNoticeMakesTheFaxContactsFollowItsList)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    using Rows = std::map<std::string, std::string>;

    // The empty third value is the voice number, which table() does not show; "Lab" is the
    // organisation.
    TestFaxContact mine{QStringLiteral("fx-mine"), QStringLiteral("+15550001"), QString(), QStringLiteral("Lab")};
    mine.userCreated = true;
    serviceList({mine, {QStringLiteral("fx-admin"), QStringLiteral("+15550002")}});
    // The notice's body is empty, so the contacts can only come from a fetch that the notice sets
    // off.
    fromService(ServiceSip::changeNotification("fax_contacts", "{}"));
    // The whole map is compared, so a missing row, an extra one or a wrong field keeps the wait
    // going until it times out.
    ASSERT_TRUE(processEventsUntil(
        [&] { return table() == Rows{{"fx-admin", "+15550002||;"}, {"fx-mine", "+15550001|Lab|;"}}; }, 20000))
        << storedErrors();
    // Remembered to show later that the changed contact keeps its row: deleting and inserting it
    // again could give the same text under a new id.
    const int mineId = kx::FaxContactDao::selectOneBy(kx::FaxContactDao::Uuid, "fx-mine", 0,
                                                      *KxDatabase::database())
                           .id;

    // The service changes one, drops one and adds one.
    mine.contactName = QStringLiteral("Ann");
    // The list no longer has fx-admin, so its row must go, while fx-mine differs only in the name:
    // "Lab|" becomes "Lab|Ann".
    serviceList({mine, {QStringLiteral("fx-new"), QStringLiteral("+15550003")}});
    fromService(ServiceSip::changeNotification("fax_contacts", "{}"));
    ASSERT_TRUE(processEventsUntil(
        [&] { return table() == Rows{{"fx-mine", "+15550001|Lab|Ann;"}, {"fx-new", "+15550003||;"}}; }, 20000))
        << storedErrors();
    EXPECT_EQ(kx::FaxContactDao::selectOneBy(kx::FaxContactDao::Uuid, "fx-mine", 0, *KxDatabase::database()).id,
              mineId);
    // The table can be right before the notice's own row is gone, so that is waited for
    // separately. The next stage also needs a clean start, since it expects exactly one stored
    // notice.
    EXPECT_TRUE(processEventsUntil([&] { return storedErrors().empty(); }, 10000)) << storedErrors();

    // A fetch the service fails keeps the table and the notice, with its code.
    service.addFault(QStringLiteral("get_fax_contacts"), kivo::test::Fault::httpStatus(500));
    // The service's list is emptied on purpose: if the failed fetch were taken for an empty list,
    // the table would lose its rows and the size check below would see 0 instead of 2.
    serviceList({});
    fromService(ServiceSip::changeNotification("fax_contacts", "{}"));
    // Waiting for the recorded code proves that the fetch has been tried; without it the table
    // could be checked before anything had happened to it.
    ASSERT_TRUE(processEventsUntil([&] { return storedErrors() == "fax_contacts:500;"; }, 20000))
        << storedErrors();
    EXPECT_EQ(table().size(), 2u);
}

// The watchers for the menu, the file dialog, the contacts dialog and the final sheet are all
// armed first, and then one menu choice sets the whole chain going.
TEST_F(FaxInTheProgram, AFileGoesAsAFaxFromTheMainMenuAndTheNoticeMarksItSent)
{
    // The angle brackets must come out unchanged in the upload target below, which would show any
    // escaping done for display leaking into the data.
    TestFaxContact nightDesk{QStringLiteral("fx-night"), QStringLiteral("+15550100"), QStringLiteral("+15550199"),
                             QStringLiteral("Ward <3>"), QStringLiteral("Night desk"), QStringLiteral("g-ward")};
    // The second contact makes the choice count: a fax sent to whichever contact comes first would
    // not pass by luck.
    serviceList({{QStringLiteral("fx-day"), QStringLiteral("+15550111")}, nightDesk});
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    RosterWidget* rosterWidget = roster();
    ASSERT_TRUE(rosterWidget);
    ASSERT_TRUE(processEventsUntil([&] { return rosterWidget->sendFaxAction()->isVisible(); }, 20000));

    const QString folder = home.filePath(QStringLiteral("ward scans"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString labs = folder + QStringLiteral("/labs.txt");
    {
        // The inner block closes the file, so its content is on disk before the program reads it.
        QFile file(labs);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Potassium 4.1 mmol/L\n");
    }
    // The night desk, chosen in the dialog once the service's list is in it.
    const int fetches = service.requestCount(QStringLiteral("get_fax_contacts"));
    // The lambda captures by reference and runs later from the timer, but it uses only its own
    // argument and locals.
    const std::shared_ptr<bool> sent = inFaxDialogWhenShown([&](FaxContactsDialog* dialog) {
        QListWidget* list = dialog->form().listWidget;
        // While the list is still empty the loop finds nothing and answers false, which makes the
        // helper ask again on its next tick.
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->text().startsWith(QStringLiteral("Fax: +15550100"))) {
                list->item(i)->setSelected(true);
                QTest::mouseClick(dialog->form().sendButton, Qt::LeftButton);
                return true;
            }
        return false;
    });
    const std::shared_ptr<bool> chosen = kivo::test::chooseInFileDialog(labs);
    const std::shared_ptr<bool> told =
        kivo::test::closeSheetWhenShown(QStringLiteral("Upload to Kivo Cloud successful"));
    const std::shared_ptr<bool> entry = kivo::test::pickFromMenuWhenShown(QStringLiteral("Send Fax"));
    // Opens "Upload File"; the watcher armed just above then picks "Send Fax" from the menu that
    // shows.
    ASSERT_TRUE(kivo::test::chooseFromMainMenu(rosterWidget, QStringLiteral("Upload File")));
    ASSERT_TRUE(processEventsUntil([&] { return *entry; }, 10000));
    // The success sheet comes at the end of the chain, so the flags of the earlier steps are
    // checked only after it.
    ASSERT_TRUE(processEventsUntil([&] { return *told; }, 30000))
        << "requests: " << service.requestCount(QStringLiteral("upload_to_kivostor"));
    EXPECT_TRUE(*sent);
    // Compared with the count taken before, because the program may have fetched the list earlier
    // in the session.
    EXPECT_GT(service.requestCount(QStringLiteral("get_fax_contacts")), fetches) << "the dialog asked for the list";
    EXPECT_TRUE(*chosen);

    const QList<kivo::test::HttpRequest> requests = service.requests(QStringLiteral("upload_to_kivostor"));
    ASSERT_EQ(requests.size(), 1);
    const QVariantMap data = requests[0].data;
    EXPECT_EQ(data.value(QStringLiteral("upload_type")), QStringLiteral("FAX"));
    const QVariantMap target = data.value(QStringLiteral("upload_target")).toMap();
    // The map is compared as a whole, so an extra key, such as the contact's group, would fail as
    // well as a wrong value.
    EXPECT_EQ(target, (QVariantMap{{QStringLiteral("kivostor_kivo_id"), QStringLiteral("stor-1")},
                                   {QStringLiteral("number"), QStringLiteral("+15550100")},
                                   {QStringLiteral("voice_number"), QStringLiteral("+15550199")},
                                   {QStringLiteral("organization"), QStringLiteral("Ward <3>")},
                                   {QStringLiteral("contact_name"), QStringLiteral("Night desk")}}));

    // The media page lists it among the faxes; the archive server's notice marks it sent.
    MediaFilesWidget* browser = rosterWidget->mediaFilesWidget();
    ASSERT_TRUE(browser);
    auto* list = qobject_cast<MediaFileUploadListModel*>(browser->listView()->model());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->shareType(), kx::MediaFileUpload::ShareType::Fax);
    ASSERT_TRUE(processEventsUntil([&] { return list->rowCount() == 1; }, 10000));
    EXPECT_EQ(list->entry(0).statusToUiText(), "Uploaded to Kivo Cloud");

    // The program made up this uuid, so it is read back from the request; the notice below has to
    // name the same upload and the same checksum.
    const QByteArray uuid = data.value(QStringLiteral("upload_uuid")).toByteArray();
    QByteArray checksum;
    // Keeps the last file's checksum, which is enough because one file was sent.
    for (const QVariant& file : data.value(QStringLiteral("media_files")).toList())
        checksum = file.toMap().value(QStringLiteral("checksum")).toByteArray();
    // The JSON is raw string pieces joined around the uuid and the checksum; each piece ends or
    // starts with the quote that encloses the inserted value.
    fromService(ServiceSip::changeNotification(
        "kivostor-upload-status",
        R"({"payload":{"upload_uuid":")" + uuid +
            R"(","upload_type":"FAX","upload_target":{"kivostor_kivo_id":"stor-1","number":"+15550100"},)"
            R"("media_files":[{"fileName":"labs.txt","checksum":")" +
            checksum + R"(","url":"f-fax"}],"status":{"code":201,"detailCode":0,"message":"Sent"}}})"));
    // The row count is tested first, so entry(0) is not read from an empty list, and it also shows
    // that the notice updates the row instead of adding one.
    ASSERT_TRUE(processEventsUntil(
        [&] { return list->rowCount() == 1 && list->entry(0).statusToUiText() == "Fax Sent"; }, 20000))
        << list->entry(0).statusToUiText() << " " << storedErrors();
    // Built from the notice's status: the message "Sent", code 201 and detail code 0.
    EXPECT_EQ(list->entry(0).statusMessage, "kivoSTOR: Sent (code: 201, detail code: 0)");
}

// The attachment is written straight into the local database, so no message has to be received.
// The recipient is new, which adds a step: the contact is saved on the service as well as used for
// the fax.
TEST_F(FaxInTheProgram, AnAttachmentGoesAsAFaxToANumberTypedAndSavedInTheDialog)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    RosterWidget* rosterWidget = roster();
    ASSERT_TRUE(rosterWidget);
    // Bob's row, which the attachment list joins for its sender, is stored.
    QTest::mouseClick(rosterWidget->findChild<QPushButton*>(QStringLiteral("contactsButton")), Qt::LeftButton);
    ASSERT_TRUE(
        processEventsUntil([&] { return kivo::test::contactRow(rosterWidget, bob.kivoId).isValid(); }, 20000));
    // An attachment from Bob whose decrypted copy is here.
    const QString copy = home.filePath(QStringLiteral("discharge.txt"));
    {
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Discharged 14:00\n");
    }
    {
        // The message and its attachment belong together through the uuid fax-m1, so both rows
        // must carry the same one.
        QSqlQuery query(QSqlDatabase::database());
        ASSERT_TRUE(query.exec(
            QStringLiteral("INSERT INTO message (conversation_id, from_user_id, to_user_id, message, uuid, "
                           "last_sent_at, has_attachment) VALUES (1, '%1', '%2', 'see file', 'fax-m1', "
                           "1700000000, 1)")
                .arg(bob.kivoId, alice.kivoId)));
        query.prepare(QStringLiteral("INSERT INTO message_attachment (uuid, mime, file_name, status, "
                                     "decrypted_path) VALUES ('fax-m1', 'text/plain', 'discharge.txt', 8, ?)"));
        // Bound and not pasted into the statement, so a quote in the temporary folder's path
        // cannot break the SQL.
        query.addBindValue(copy);
        ASSERT_TRUE(query.exec());
    }
    MediaFilesWidget* browser = rosterWidget->mediaFilesWidget();
    ASSERT_TRUE(browser);
    QTest::mouseClick(rosterWidget->findChild<QPushButton*>(QStringLiteral("mediaButton")), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return browser->isVisible(); }, 10000));
    QListView* list = browser->listView();
    ASSERT_TRUE(processEventsUntil([&] { return list->model()->rowCount() == 1; }, 10000));
    // In the viewport's coordinates, as both the click and the context menu event below are sent
    // to the viewport and not to the list itself.
    const QPoint at = list->visualRect(list->model()->index(0, 0)).center();
    // Selects the row before the context menu is asked for, as a user's click would.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);

    // A number typed with blanks around it, saved as a contact: the fax
    // waits until the service took the contact.
    const std::shared_ptr<bool> typed = inFaxDialogWhenShown([](FaxContactsDialog* dialog) {
        const FaxContactsDialog::Form& form = dialog->form();
        form.tabWidget->setCurrentWidget(form.newContactTab);
        // Only the outer blanks may go: " +1 555 010 0300 " has to reach the service as "+1 555
        // 010 0300", with the inner ones kept.
        form.faxNumberLineEdit->setText(QStringLiteral(" +1 555 010 0300 "));
        form.organizationLineEdit->setText(QStringLiteral("Rehab <clinic>"));
        form.saveContactCheckBox->setChecked(true);
        QTest::mouseClick(form.sendButton, Qt::LeftButton);
        // True on the first visit, since a typed number does not depend on the contact list having
        // arrived.
        return true;
    });
    const std::shared_ptr<bool> told =
        kivo::test::closeSheetWhenShown(QStringLiteral("Upload to Kivo Cloud successful"));
    const std::shared_ptr<bool> picked = kivo::test::pickFromMenuWhenShown(QStringLiteral("Send as Fax"));
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    // sendEvent() returns only after the event has been handled, so the flag can be checked on the
    // next line without waiting.
    QApplication::sendEvent(list->viewport(), &rightClick);
    ASSERT_TRUE(*picked) << "the media page offers \"Send as Fax\"";
    ASSERT_TRUE(processEventsUntil([&] { return *told; }, 30000))
        << "requests: " << service.requestCount(QStringLiteral("upload_to_kivostor"));
    EXPECT_TRUE(*typed);

    const QList<kivo::test::HttpRequest> requests = service.requests(QStringLiteral("upload_to_kivostor"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].data.value(QStringLiteral("upload_type")), QStringLiteral("FAX"));
    // The voice number and the contact's name were left blank in the form, and their keys must be
    // absent, not present with empty values.
    EXPECT_EQ(requests[0].data.value(QStringLiteral("upload_target")).toMap(),
              (QVariantMap{{QStringLiteral("kivostor_kivo_id"), QStringLiteral("stor-1")},
                           {QStringLiteral("number"), QStringLiteral("+1 555 010 0300")},
                           {QStringLiteral("organization"), QStringLiteral("Rehab <clinic>")}}));
    // The contact is the service's and then the table's.
    const QList<TestFaxContact> onService =
        service.withState([&](kivo::test::ServiceState& state) { return state.fax.contacts.value(alice.kivoId); });
    // Exactly one contact: the list had none for her before, and the save must not be sent twice.
    ASSERT_EQ(onService.size(), 1);
    EXPECT_EQ(onService[0].faxNumber, QStringLiteral("+1 555 010 0300"));
    // The table follows once the service's answer is back in the program.
    const std::map<std::string, std::string> stored{
        {onService[0].uuid.toStdString(), "+1 555 010 0300|Rehab <clinic>|;"}};
    // The test does not choose the new contact's uuid, so the expected key is taken from the
    // service's entry; a match shows that both sides use the same one.
    EXPECT_TRUE(processEventsUntil([&] { return table() == stored; }, 10000));
    // Repeats the comparison so that a failure prints both maps, where the wait above would report
    // only false.
    EXPECT_EQ(table(), stored);
}

} // namespace
