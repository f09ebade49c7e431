// Screens of creating and showing a care channel: each step of the wizard
// (the patient search, the new-patient form, the visit, the care team, the
// sending cover, and the same cover once the user closed the window while
// sending), the care-channel button on its own, in a care channel's
// header, and in the hint that lists the patient's care channels.

#include "ChatPaneScreen.h"

#include "dao/KivoUserDao.h"
#include "duvoz/duvoz/dao/KxMultipartyDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/model/fhir/FhirProcessor.h"
#include "models/MultiPartyChat.h"
#include "ui/fhir/CareChannelButton.h"
#include "ui/fhir/FhirEncounterDialog.h"
#include "ui/fhir/FhirPatientWidget.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "widget/DateEdit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

using kivo::screenshots::Directory;
using kivo::screenshots::Stage;

namespace {

// The wizard on one of its steps, over a fixture directory where the user is
// known, so the care team starts with the user as coordinator.
enum class Cover { None, Sending, WaitingToClose };

QImage wizardAt(Stage& stage, int step, bool newPatient = false, Cover cover = Cover::None)
{
    Directory directory;
    KivoUserDao::setMyId(QStringLiteral("u-me"));
    FhirEncounterDialog dialog(nullptr, stage.blankWindow(QSize(10, 10)));
    const FhirEncounterDialog::Form& f = dialog.form();
    dialog.show();
    if (newPatient || step > 0) {
        QTest::mouseClick(f.newPatientButton, Qt::LeftButton);
        f.patientWidget->setAttributeValue(FhirPatientWidget::FirstName, QStringLiteral("John"));
        f.patientWidget->setAttributeValue(FhirPatientWidget::LastName, QStringLiteral("Doe"));
        f.patientWidget->setDob(QDate(1978, 6, 2));
        f.patientWidget->setMrn(QStringLiteral("MR-4471"));
    }
    if (step > 0) {
        dialog.onNextClicked();
        f.periodStartDateEdit->setDate(QDate(2024, 3, 15));
        f.visitNumberLineEdit->setText(QStringLiteral("V-20240315-7"));
        f.facilityLineEdit->setText(QStringLiteral("Main Hospital"));
        f.floorLineEdit->setText(QStringLiteral("3"));
        f.roomLineEdit->setText(QStringLiteral("12"));
    }
    if (step > 1)
        dialog.onNextClicked();
    stage.settle(50);
    // Without a web client the failure is told from the loop: the cover is
    // drawn before it runs, and the dialog is gone by then.
    if (cover != Cover::None)
        dialog.accept();
    // Closed by the user while the post is on its way: it waits, and says so.
    if (cover == Cover::WaitingToClose)
        dialog.reject();
    const QImage picture = dialog.grab().toImage();
    KivoUserDao::setMyId(QString());
    return picture;
}

void storeCareChannel(const QString& team, const Conversation& conversation)
{
    kx::Multiparty chat;
    chat.kivoId = team.toStdString();
    chat.name = "Doe Care Team";
    chat.participants.insert({"u-me", "Care Coordinator"});
    chat.participants.insert({"u-joan", "Attending Physician"});
    chat.participants.insert({"u-sam", "Charge Nurse"});
    KxBaseDao<kx::Multiparty>::insert(chat, *KxDatabase::database());
    FhirProcessor::processFhirAttachment(
        R"({"resourceType":"Encounter","id":")" + conversation.conversationUuid.toStdString() +
        R"(","period":{"start":"2024-03-12T08:30:00","end":"2024-03-18T17:00:00"},)"
        R"("patient":{"reference":"#p1"},"contained":[{"resourceType":"Patient","id":"p1","gender":"male",)"
        R"("birthDate":"1978-06-02","name":[{"given":["John"],"family":["Doe"]}]},)"
        R"({"resourceType":"Location","id":"location-floor","name":"3"},)"
        R"({"resourceType":"Location","id":"location-room","name":"12"}]})");
}

} // namespace

KIVO_SCREENSHOT("new-care-channel-patient")
{
    return wizardAt(stage, 0);
}

KIVO_SCREENSHOT("new-care-channel-new-patient")
{
    return wizardAt(stage, 0, true);
}

KIVO_SCREENSHOT("new-care-channel-visit")
{
    return wizardAt(stage, 1);
}

KIVO_SCREENSHOT("new-care-channel-care-team")
{
    return wizardAt(stage, 2);
}

KIVO_SCREENSHOT("new-care-channel-sending")
{
    return wizardAt(stage, 2, false, Cover::Sending);
}

KIVO_SCREENSHOT("new-care-channel-waiting-to-close")
{
    return wizardAt(stage, 2, false, Cover::WaitingToClose);
}

KIVO_SCREENSHOT("care-channel-button")
{
    Directory directory;
    QWidget* window = stage.blankWindow(QSize(460, 190));
    auto* layout = new QVBoxLayout(window);
    auto* patient = new CareChannelButton(window);
    patient->setPatient("Doe, John");
    QPixmap avatar(62, 62);
    avatar.fill(QColor(0x00, 0x78, 0xAD));
    patient->setAvatar(avatar);
    patient->setLocation(std::string("Main Hospital, floor #3, room #12"), true);
    layout->addWidget(patient);
    auto* team = new CareChannelButton(window);
    MultiPartyChat chat;
    chat.kivoId = "mp-doe";
    chat.participants.insert({"u-joan", "Attending Physician"});
    chat.participants.insert({"u-sam", "Charge Nurse"});
    team->setMultiparty(chat);
    team->setPeriod("2024-03-12T08:30:00", "2024-03-18T17:00:00");
    team->setLocation(std::string("floor #3, room #12"), true);
    layout->addWidget(team);
    layout->addStretch();
    stage.settle(50);
    return stage.grab(window);
}

// A care channel open: the patient button in the header, the care team under it.
KIVO_SCREENSHOT("chat-pane-care-channel")
{
    using namespace kivo::screenshots::chat;
    ChatPaneScreen screen(stage);
    const int id = screen.conversation(QStringLiteral("mp-doe"), SipContact::Multiparty, QStringLiteral("Doe, John"));
    storeCareChannel(QStringLiteral("mp-doe"),
                     ConversationDao::selectOneBy(ConversationDao::Id, id, QSqlDatabase::database()));
    screen.message(id, QStringLiteral("u-joan"), {false, "Labs are back, potassium 5.9.", 20, false, false}, 1);
    screen.pane->openConversation(id);
    return screen.grab(stage);
}

// The patient button clicked: the patient's care channels as summaries.
KIVO_SCREENSHOT("chat-pane-care-channel-patient-hint")
{
    using namespace kivo::screenshots::chat;
    ChatPaneScreen screen(stage);
    const int id = screen.conversation(QStringLiteral("mp-doe"), SipContact::Multiparty, QStringLiteral("Doe, John"));
    storeCareChannel(QStringLiteral("mp-doe"),
                     ConversationDao::selectOneBy(ConversationDao::Id, id, QSqlDatabase::database()));
    screen.pane->openConversation(id);
    CareChannelButton* button = screen.pane->form()->patientTopicButton;
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    stage.settle(50);
    return screen.grab(stage);
}
