// The upload of a conversation to its patient's EMR record from the program's
// own chat pane: the conversation menu's entry opens the upload frame of a
// care channel, the upload goes through the upload task to the test
// service's "upload_to_emr", and the outcome shows over the window. Without
// a care channel the pane asks for the patient in the patient search.

#include "SignedInProgram.h"

#include "LogCapture.h"
#include "ProgramWindows.h"
#include "SheetEnding.h"
#include "TestKeys.h"

#include "duvoz/duvoz/dao/KxMediaFileUploadDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "ui/fhir/SearchPatientsDialog.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/chat/ChatWidget.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "widget/PopupSheet.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QTimer>

namespace {

using kivo::test::processEventsUntil;

class EmrUploadInTheProgram : public kivo::test::SignedInProgram
{
protected:
    // Alice's group has the archive server "stor-1", which forwards to the EMR.
    void beforeLoginWindow() override
    {
        // The id "stor-1" comes back at the end of the test: the upload request must name it as
        // its target, and both stored uploads must carry it.
        service.withState([](kivo::test::ServiceState& state) {
            addArchiveGroup(state, QStringLiteral("stor-1"), kivo::test::OtherRsa2048Pem, QStringLiteral("g-ward"),
                            QStringLiteral("Ward 3"), QStringLiteral("W3"));
        });
    }

    void TearDown() override
    {
        // A test that fails midway can leave a sheet open with its own event loop running; it has
        // to end before the base class takes the program down.
        kivo::test::endEverySheet();
        SignedInProgram::TearDown();
    }

    static void sql(const QString& statement)
    {
        // The query lives only as long as this call, so no statement stays open on the session's
        // database while the program writes to it.
        QSqlQuery query(QSqlDatabase::database());
        ASSERT_TRUE(query.exec(statement)) << statement.toStdString();
    }
};

TEST_F(EmrUploadInTheProgram, ACareChannelGoesToItsPatientsRecordFromTheConversationMenu)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    auto* window = qobject_cast<MainWindow*>(application->mainWindow());
    ASSERT_TRUE(window);
    auto* chat = window->findChild<ChatWidget*>(QStringLiteral("chatWidget"));
    ASSERT_TRUE(chat);
    const Ui_ChatWidget* form = chat->form();
    QAction* upload = chat->uploadConversationAction();
    ASSERT_TRUE(upload);
    // The entry is offered and enabled before the test has opened any conversation.
    EXPECT_TRUE(chat->conversationActions().contains(upload));
    EXPECT_TRUE(upload->isEnabled());

    // An ordinary conversation asks for its patient in the patient search;
    // closing the search leaves the composer.
    QString error;
    const auto plain = application->session()->sendText(bob.kivoId, QStringLiteral("Bed 4 is free"), &error);
    ASSERT_TRUE(plain) << error.toStdString();
    chat->openConversation(plain->conversationId);
    ASSERT_TRUE(processEventsUntil([&] { return chat->isVisible(); }, 10000));
    // Prepared before the action is triggered, since the search may run its own event loop inside
    // the trigger.
    const auto searched = kivo::test::whenShown<SearchPatientsDialog>([](SearchPatientsDialog* dialog) { dialog->reject(); });
    upload->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return *searched; }, 30000));
    // Closing the search picks nobody, so the upload must not begin: no patient is kept and the
    // composer stays in place.
    EXPECT_TRUE(chat->uploadPatient().isEmpty());
    // isHidden() asks about the frame itself, whereas isVisible() would also depend on its parents
    // being shown.
    EXPECT_TRUE(form->uploadConversationFrame->isHidden());
    EXPECT_FALSE(form->inputFrame->isHidden());

    // The same conversation as a care channel: its encounter names the patient.
    QString conversationUuid;
    {
        // Done with before anything writes: an open read would hold the file.
        QSqlQuery uuid(QSqlDatabase::database());
        ASSERT_TRUE(uuid.exec(QStringLiteral("SELECT conversation_uuid FROM conversation WHERE id = %1")
                                  .arg(plain->conversationId)) &&
                    uuid.next());
        conversationUuid = uuid.value(0).toString();
    }
    // The last name carries a piece of markup on purpose: the hint label must escape it, the
    // uploaded file's name must keep it as it is, and the log must not contain it. The 70 stored
    // as gender appears as F in the label and the file name.
    sql(QStringLiteral("INSERT INTO fhir_patient (uuid, hl7id, first_name, last_name, gender) "
                       "VALUES ('pat-1', '12345', 'Jane', 'Doe <b>', 70)"));
    // The encounter takes the conversation's own uuid, and this shared value is what ties the
    // conversation to the patient.
    sql(QStringLiteral("INSERT INTO fhir_encounter (uuid, patient) VALUES ('%1', "
                       "(SELECT id FROM fhir_patient WHERE uuid = 'pat-1'))")
            .arg(conversationUuid));
    // The conversation is not opened again in between, so the pane has to look for the patient
    // when the action is triggered, not when it opens the conversation.
    upload->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return !form->uploadConversationFrame->isHidden(); }, 10000));
    EXPECT_TRUE(form->inputFrame->isHidden());
    EXPECT_EQ(chat->uploadPatient().hl7Id, "12345");
    EXPECT_TRUE(form->uploadConversationHintLabel->text().contains(
        QStringLiteral("<strong>Doe &lt;b&gt;, Jane F</strong>")))
        << form->uploadConversationHintLabel->text().toStdString();

    // Nothing ticked: the frame stays.
    const auto warned = kivo::test::closeSheetWhenShown(QStringLiteral("Please select messages to continue"));
    // The warning sheet must leave the frame open, so that the user can still tick messages and
    // try again.
    QTest::mouseClick(form->uploadSelectedMessagesButton, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return *warned; }, 30000));
    EXPECT_FALSE(form->uploadConversationFrame->isHidden());

    // The whole conversation, to the archive server of Alice's group.
    const auto sent = kivo::test::closeSheetWhenShown(QStringLiteral("Upload sent to server"));
    QTest::mouseClick(form->uploadCompleteConversationButton, Qt::LeftButton);
    // Checked without waiting: the frame closes with the click, while the upload goes on and
    // reports its outcome in a sheet later.
    EXPECT_TRUE(form->uploadConversationFrame->isHidden());
    EXPECT_FALSE(form->inputFrame->isHidden());
    // Used only to explain a failure: each stored EMR upload with its status number and message,
    // which tells an upload that was never stored from one that got stuck.
    const auto uploadRows = [] {
        QString text;
        for (const kx::MediaFileUpload& upload :
             kx::MediaFileUploadDao::selectWithShareType(kx::MediaFileUpload::ShareType::Emr, 0, 0))
            text += QStringLiteral("%1 %2; ")
                        .arg(static_cast<int>(upload.status))
                        .arg(QString::fromStdString(upload.statusMessage));
        return text;
    };
    QElapsedTimer waited;
    waited.start();
    // What follows is evaluated only if the wait fails. It shows how far the upload came: the
    // stored rows, the requests that reached the service, and any other sheet that appeared
    // instead of the expected one.
    ASSERT_TRUE(processEventsUntil([&] { return *sent; }, 30000))
        << "uploads: " << uploadRows().toStdString() << " after ms: " << waited.elapsed()
        << " requests: " << service.requestCount(QStringLiteral("upload_to_emr"))
        << " key requests: " << service.requestCount(QStringLiteral("get_contact_pubkey")) << " shown: "
        << [] {
               QString texts;
               for (QWidget* widget : QApplication::allWidgets())
                   if (auto* sheet = qobject_cast<PopupSheet*>(widget); sheet && sheet->isVisible())
                       texts += sheet->infoText() + QStringLiteral("; ");
               return texts.toStdString();
           }() << " log: " << [] {
               QString text;
               bool after = false;
               for (const auto& line : kivo::test::LogCapture::instance().lines()) {
                   // Once the upload's first log line is found the flag stays set, so everything
                   // from there on is printed and the sign-in before it is left out.
                   after = after || line.text.contains(QLatin1String("Uploading conversation"));
                   if (after)
                       text += line.text.left(300) + QLatin1Char('\n');
               }
               return text.toStdString();
           }();
    const QList<kivo::test::HttpRequest> requests = service.requests(QStringLiteral("upload_to_emr"));
    // Exactly one: neither the cancelled search nor the click with nothing ticked may have sent
    // anything.
    ASSERT_EQ(requests.size(), 1);
    const QVariantMap target = requests[0].data.value(QStringLiteral("emr_target")).toMap();
    EXPECT_EQ(target.value(QStringLiteral("kivostor_kivo_id")), QStringLiteral("stor-1"));
    EXPECT_EQ(target.value(QStringLiteral("type")), QStringLiteral("patient"));
    EXPECT_EQ(target.value(QStringLiteral("hl7id")), QStringLiteral("12345"));
    for (const kivo::test::FormPart& part : requests[0].parts) {
        if (part.name == "uploaded_file") {
            // Built from last name, first name, gender and record number. The name is not escaped
            // here, because a file name is not shown as rich text.
            EXPECT_EQ(part.fileName, QByteArray("Doe <b>, Jane F (12345) conversation.rtf"));
        }
    }
    // Cancel brings the composer back; a file goes to the same record as it is
    // named on disk, its path untouched.
    upload->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return !form->uploadConversationFrame->isHidden(); }, 10000));
    QTest::mouseClick(form->cancelUploadConversationButton, Qt::LeftButton);
    EXPECT_TRUE(form->uploadConversationFrame->isHidden());
    EXPECT_FALSE(form->inputFrame->isHidden());
    // The blank and the subfolder make the path a harder case; of all this, only "labs.txt" may
    // reach the service.
    const QString folder = home.filePath(QStringLiteral("ward files/scans"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString scan = folder + QStringLiteral("/labs.txt");
    {
        // The inner block closes the file, so its text is on disk before the upload reads it.
        QFile file(scan);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Potassium 4.1 mmol/L\n");
    }
    upload->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return !form->uploadConversationFrame->isHidden(); }, 10000));
    // Both helpers are prepared before the click: the file dialog comes up first, then the sheet
    // with the outcome, and the wait below needs both.
    const std::shared_ptr<bool> chosen = kivo::test::chooseInFileDialog(scan);
    const auto fileSent = kivo::test::closeSheetWhenShown(QStringLiteral("Upload sent to server"));
    QTest::mouseClick(form->uploadFileButton, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return *chosen && *fileSent; }, 30000));
    const QList<kivo::test::HttpRequest> both = service.requests(QStringLiteral("upload_to_emr"));
    // The service keeps the earlier request as well, so the file's upload is the second one, at
    // index 1.
    ASSERT_EQ(both.size(), 2);
    for (const kivo::test::FormPart& part : both[1].parts) {
        if (part.name == "uploaded_file") {
            EXPECT_EQ(part.fileName, QByteArray("labs.txt"));
        }
    }
    // The upload works from the user's own file and must not move or delete it.
    EXPECT_TRUE(QFile::exists(scan));

    // The patient's name reaches no log line.
    EXPECT_FALSE(kivo::test::LogCapture::instance().contains(QStringLiteral("Doe <b>")));
    const std::vector<kx::MediaFileUpload> stored =
        kx::MediaFileUploadDao::selectWithShareType(kx::MediaFileUpload::ShareType::Emr, 0, 0);
    // One row for the conversation and one for the file; the cancelled upload in between must
    // leave none.
    ASSERT_EQ(stored.size(), 2u);
    for (const kx::MediaFileUpload& row : stored) {
        // The sheet told the user that the upload was sent; the stored rows must agree, for the
        // conversation and the file alike.
        EXPECT_EQ(row.status, kx::MediaFileUpload::OnClientStatus::UploadedToCloud);
        EXPECT_EQ(row.kivoStorKivoId, "stor-1");
    }
}

} // namespace
