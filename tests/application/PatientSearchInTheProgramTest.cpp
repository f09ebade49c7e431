// The EMR's patient search in the program: after Alice signs in through the
// login window, kxlib's search service on the session's defaults reads a page
// the test service encrypted to her key; the roster's "Search Patients" entry
// browses the EMR in the search dialog; and the media browser's EMR upload
// asks for its patient in that dialog and sends the file to the EMR source
// the search named, as does the chat pane's upload of a conversation that is
// no care channel.

#include "SignedInProgram.h"

#include "ProgramWindows.h"
#include "SheetEnding.h"
#include "TestKeys.h"

#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/web/KxSearchPatientsWebService.h"
#include "ui/fhir/SearchPatientsDialog.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "webclient/WebClient.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

using kivo::test::processEventsUntil;
using kx::web::SearchPatientsWebService;

// The fixture fills the test service with two patients, an EMR source and the user's features
// before the login, and each test then signs in and searches for "quar", which fits Quarrington
// and not Fairweather. One test calls the search service directly; the others arm searchInDialog
// first, then trigger the action that opens the dialog, and wait on the flag it returned. What the
// dialog chose is followed to the requests the service recorded, where the ids seeded at the start
// must turn up again.
class PatientSearchInTheProgramTest : public kivo::test::SignedInProgram
{
protected:
    void beforeLoginWindow() override
    {
        service.withState([](kivo::test::ServiceState& state) {
            state.patientSearch.patients
                << kivo::test::fhirPatient(QStringLiteral("p-1"), QStringLiteral("Quarrington"),
                                           QStringLiteral("Zelphine"), QStringLiteral("1950-06-07"),
                                           QStringLiteral("MR-1"))
                << kivo::test::fhirPatient(QStringLiteral("p-2"), QStringLiteral("Fairweather"),
                                           QStringLiteral("Ignatius"), QStringLiteral("1961-01-02"),
                                           QStringLiteral("MR-2"));
            // The EMR is served by the archive server of Alice's group.
            addArchiveGroup(state, QStringLiteral("stor-1"), kivo::test::OtherRsa2048Pem, QStringLiteral("g-ward"),
                            QStringLiteral("Ward 3"), QStringLiteral("W3"));
            // The source is tied to the archive server by its id, and its key is read from that
            // user's entry, so addArchiveGroup has to run first. The ids come back in the tests:
            // stor-1 and stor-device-1 are what an upload must name as its target.
            state.patientSearch.emrSource = QVariantMap{
                {QStringLiteral("kivo_id"), QStringLiteral("stor-1")},
                {QStringLiteral("name"), QStringLiteral("County EMR")},
                {QStringLiteral("device_uuid"), QStringLiteral("stor-device-1")},
                {QStringLiteral("pub_key"), state.userById(QStringLiteral("stor-1"))->publicKey}};
            // This replaces the user's whole feature map, so a feature that is not listed here is
            // absent for these tests.
            state.userById(QStringLiteral("u1"))->features =
                QVariantMap{{QStringLiteral("care_channels"), true}, {QStringLiteral("emr_integration"), true}};
        });
    }

    void TearDown() override
    {
        // Sheets still open are ended before the base class takes its turn, while the windows they
        // lie over are still there.
        kivo::test::endEverySheet();
        SignedInProgram::TearDown();
    }

    // Searches "quar" in the shown dialog, then hands it to `then`.
    static std::shared_ptr<bool> searchInDialog(std::function<void(SearchPatientsDialog*, QListWidget*)> then)
    {
        // The function returns before the dialog is shown, so `then` is copied into the lambda.
        // What `then` itself captures by reference must outlive the dialog: a test has to wait for
        // the returned flag before its locals go.
        return kivo::test::whenShown<SearchPatientsDialog>([then](SearchPatientsDialog* dialog) {
            SearchPatientsWidget* form = dialog->searchPatientsWidget();
            form->findChild<QLineEdit*>(QStringLiteral("lastNameLineEdit"))->setText(QStringLiteral("quar"));
            form->findChild<QPushButton*>(QStringLiteral("searchButton"))->click();
            auto* rows = form->findChild<QListWidget*>(QStringLiteral("listWidget"));
            // The result of this wait is not looked at: after 20 seconds `then` runs even if the
            // list is empty. Rows must also be visible, because a callback may click on them.
            processEventsUntil([&] { return rows->count() > 0 && rows->isVisible(); }, 20000);
            then(dialog, rows);
        });
    }
};

TEST_F(PatientSearchInTheProgramTest, TheSessionReadsAPageEncryptedToItsUsersKey)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    ASSERT_TRUE(kx::Crypto::instance());

    SearchPatientsWebService search;
    // Built without arguments, the service has to find the session's objects by itself. Pointers
    // are compared, so a second client with equal settings would not pass. The cast brings both
    // sides to the same base type.
    EXPECT_EQ(search.webClient(), static_cast<kx::web::WebClient*>(application->session()->webClient()));
    EXPECT_EQ(search.crypto(), kx::Crypto::instance());
    SearchPatientsWebService::Query query;
    query.lastName = "quar";
    query.searchUuid = "s-program";
    // Counted rather than flagged, so that the last check also notices an answer delivered twice
    // by then.
    int calls = 0;
    kx::web::KivoWebError heard;
    SearchPatientsWebService::Result page;
    search.call(
        query, 1, 20,
        [&](const kx::web::KivoWebError& error, const SearchPatientsWebService::Result& result) {
            ++calls;
            heard = error;
            page = result;
        },
        nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return calls > 0; }, 20000));
    // Success and size are asserted before patients[0] is read; after a failed call the page may
    // be empty and the index out of range.
    ASSERT_TRUE(heard.isSuccess()) << heard.toString();
    ASSERT_EQ(page.patients.size(), 1u);
    EXPECT_EQ(page.patients[0].uuid, "p-1");
    // rfind with position 0 tests for a prefix: it gives 0 only when the name starts with this
    // text, and whatever follows is left open.
    EXPECT_EQ(page.patients[0].fullName().rfind("Quarrington, Zelphine", 0), 0u) << page.patients[0].fullName();
    EXPECT_EQ(page.searchUuid, "s-program");
    EXPECT_EQ(page.totalCount, 1);
    EXPECT_EQ(calls, 1);
}

TEST_F(PatientSearchInTheProgramTest, TheRostersSearchPatientsEntryBrowsesTheEmr)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    ASSERT_TRUE(roster()->searchPatientsAction());
    // Being signed in is not enough: the entry may appear only later, so the test waits for it
    // before using the menu.
    ASSERT_TRUE(processEventsUntil([&] { return roster()->searchPatientsAction()->isVisible(); }, 10000));
    EXPECT_TRUE(roster()->searchPatientsAction()->isEnabled());

    QString shown;
    // Starts as true, so that only a real look at the button can make the later check pass.
    bool chooseShown = true;
    const auto browsed = searchInDialog([&](SearchPatientsDialog* dialog, QListWidget* rows) {
        // Text and button state are copied out before reject(), since the dialog may be gone once
        // the test goes on. Opened from the roster, the search is for browsing, so the button that
        // chooses a patient must stay hidden.
        shown = rows->count() > 0 ? rows->item(0)->text() : QString();
        chooseShown = dialog->findChild<QPushButton*>(QStringLiteral("chooseSelectedButton"))->isVisible();
        dialog->reject();
    });
    ASSERT_TRUE(kivo::test::chooseFromMainMenu(roster(), QStringLiteral("Search Patients")));
    ASSERT_TRUE(processEventsUntil([&] { return *browsed; }, 30000));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Quarrington, Zelphine"))) << shown.toStdString();
    EXPECT_FALSE(chooseShown);
    const QList<kivo::test::HttpRequest> sent = service.requests(QStringLiteral("search_patients"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].data.value(QStringLiteral("search_by")).toMap().value(QStringLiteral("last_name")),
              QStringLiteral("quar"));
    // The test does not end while the rejected dialog, or another modal one, is still active.
    ASSERT_TRUE(processEventsUntil([] { return !QApplication::activeModalWidget(); }, 10000));
}

TEST_F(PatientSearchInTheProgramTest, AnEmrUploadFromTheMediaBrowserGoesToTheChosenPatientsEmrSource)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    QAction* upload = roster()->uploadToEmrAction();
    ASSERT_TRUE(upload);
    ASSERT_TRUE(processEventsUntil([&] { return upload->isVisible(); }, 10000));

    const QString scan = home.filePath(QStringLiteral("labs.txt"));
    {
        QFile file(scan);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Potassium 4.1 mmol/L\n");
    }
    // Null until the search callback runs, which is why the wait below tests the pointer before
    // reading through it.
    std::shared_ptr<bool> fileChosen;
    const auto picked = searchInDialog([&](SearchPatientsDialog*, QListWidget* rows) {
        // Armed before the double click, because choosing the patient is what brings up the file
        // dialog; armed afterwards, it could come too late.
        fileChosen = kivo::test::chooseInFileDialog(scan);
        // visualItemRect gives viewport coordinates, so the clicks go to the viewport and not to
        // the list widget itself.
        const QPoint first = rows->visualItemRect(rows->item(0)).center();
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, first);
        QTest::mouseDClick(rows->viewport(), Qt::LeftButton, {}, first);
    });
    upload->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return *picked && fileChosen && *fileChosen; }, 30000));
    // A separate wait, as the request follows the choice of the file by some time.
    ASSERT_TRUE(processEventsUntil([&] { return service.requestCount(QStringLiteral("upload_to_emr")) > 0; }, 30000));
    // value(0) gives an empty request if none was recorded, so a missing search fails the
    // comparison below instead of reading past the list.
    const QVariantMap search = service.requests(QStringLiteral("search_patients")).value(0).data;
    EXPECT_EQ(search.value(QStringLiteral("kivostor_kivo_id")), QStringLiteral("stor-1"));
    const kivo::test::HttpRequest sent = service.requests(QStringLiteral("upload_to_emr")).value(0);
    const QVariantMap target = sent.data.value(QStringLiteral("emr_target")).toMap();
    EXPECT_EQ(target.value(QStringLiteral("kivostor_kivo_id")), QStringLiteral("stor-1"));
    EXPECT_EQ(target.value(QStringLiteral("type")), QStringLiteral("patient"));
    EXPECT_EQ(target.value(QStringLiteral("uuid")), QStringLiteral("p-1"));
    // The device id was never typed or clicked: it can only have travelled from the seeded EMR
    // source through the search to the upload.
    EXPECT_EQ(target.value(QStringLiteral("device_uuid")), QStringLiteral("stor-device-1"));
}

TEST_F(PatientSearchInTheProgramTest, TheChatPaneUploadsAConversationToThePatientChosenInTheSearch)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    QString error;
    // Sending a plain text to Bob creates the conversation, and the stored message supplies the id
    // to open in the pane.
    const auto plain = application->session()->sendText(bob.kivoId, QStringLiteral("Bed 4 is free"), &error);
    ASSERT_TRUE(plain) << error.toStdString();
    ChatWidget* pane = chat();
    pane->openConversation(plain->conversationId);
    ASSERT_TRUE(processEventsUntil([&] { return pane->isVisible(); }, 10000));

    const auto picked = searchInDialog([](SearchPatientsDialog* dialog, QListWidget* rows) {
        // Here the patient is taken with a selected row and the button, the other way to choose
        // besides the double click in the media browser test.
        rows->setCurrentRow(0);
        dialog->findChild<QPushButton*>(QStringLiteral("chooseSelectedButton"))->click();
    });
    pane->uploadConversationAction()->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return *picked; }, 30000));
    const Ui_ChatWidget* form = pane->form();
    // isHidden() asks about the frame's own state, not whether its parents are on screen.
    ASSERT_TRUE(processEventsUntil([&] { return !form->uploadConversationFrame->isHidden(); }, 10000));
    EXPECT_EQ(pane->uploadPatient().uuid, "p-1");
    EXPECT_EQ(pane->uploadTarget().kivoId, "stor-1");
    EXPECT_EQ(pane->uploadTarget().deviceUuid, "stor-device-1");
    EXPECT_TRUE(form->uploadConversationHintLabel->text().contains(QStringLiteral("<strong>Quarrington, Zelphine")))
        << form->uploadConversationHintLabel->text().toStdString();

    // Armed before the click, so the sheet is caught whenever it appears. Once it has been seen,
    // the upload request is already recorded and its target can be read.
    const auto sent = kivo::test::closeSheetWhenShown(QStringLiteral("Upload sent to server"));
    QTest::mouseClick(form->uploadCompleteConversationButton, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return *sent; }, 30000));
    const QVariantMap target =
        service.requests(QStringLiteral("upload_to_emr")).value(0).data.value(QStringLiteral("emr_target")).toMap();
    EXPECT_EQ(target.value(QStringLiteral("kivostor_kivo_id")), QStringLiteral("stor-1"));
    EXPECT_EQ(target.value(QStringLiteral("uuid")), QStringLiteral("p-1"));
}

} // namespace
