// Screens of the care-team editor: on its own with a team of three (one of
// them never met on this device, shown by id), with enough members to
// scroll, and in the chat pane's header while a care channel's team is
// edited; and a care channel whose latest record could not be imported.

#include "ChatPaneScreen.h"

#include "duvoz/duvoz/dao/KxMultipartyDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/model/fhir/FhirProcessor.h"
#include "ui/fhir/FhirParticipantsWidget.h"

#include <QVBoxLayout>

using kivo::screenshots::Directory;
using kivo::screenshots::Stage;

namespace {

fhir::Participant member(const char* kivoId, const char* role)
{
    fhir::Participant participant;
    participant.practitioner.uuid = kivoId;
    participant.practitioner.kivoId = kivoId;
    participant.setTypeFromText(role);
    return participant;
}

FhirParticipantsWidget* editorIn(Stage& stage, QSize size, QWidget** window)
{
    *window = stage.blankWindow(size);
    auto* layout = new QVBoxLayout(*window);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* editor = new FhirParticipantsWidget(*window);
    layout->addWidget(editor);
    layout->addStretch();
    return editor;
}

} // namespace

KIVO_SCREENSHOT("care-team-editor")
{
    Directory directory;
    QWidget* window = nullptr;
    FhirParticipantsWidget* editor = editorIn(stage, QSize(620, 260), &window);
    editor->setParticipants({member("u-joan", "Attending Physician"), member("u-me", "Care Coordinator"),
                             member("u-7f3e9", "Consulting Physician")});
    return stage.grab(window);
}

KIVO_SCREENSHOT("care-team-editor-scrolling")
{
    Directory directory;
    QWidget* window = nullptr;
    FhirParticipantsWidget* editor = editorIn(stage, QSize(620, 220), &window);
    editor->setParticipants({member("u-joan", "Attending Physician"), member("u-me", "Care Coordinator"),
                             member("u-sam", "Charge Nurse"), member("u-ravi", "Referring Physician"),
                             member("u-joanna", "Pharmacist")});
    stage.settle(100);
    return stage.grab(window);
}

namespace {

// The Doe care channel, open in the pane.
void openDoeCareChannel(kivo::screenshots::chat::ChatPaneScreen& screen)
{
    const int id =
        screen.conversation(QStringLiteral("mp-doe"), SipContact::Multiparty, QStringLiteral("Doe, John"));
    const QSqlDatabase db = QSqlDatabase::database();
    const Conversation conversation = ConversationDao::selectOneBy(ConversationDao::Id, id, db);
    kx::Multiparty chat;
    chat.kivoId = "mp-doe";
    chat.name = "Doe Care Team";
    chat.participants.insert({"u-me", "Care Coordinator"});
    chat.participants.insert({"u-joan", "Attending Physician"});
    chat.participants.insert({"u-7f3e9", "Consulting Physician"});
    KxBaseDao<kx::Multiparty>::insert(chat, *KxDatabase::database());
    FhirProcessor::processFhirAttachment(
        R"({"resourceType":"Encounter","id":")" + conversation.conversationUuid.toStdString() +
        R"(","patient":{"reference":"#p1"},"contained":[{"resourceType":"Patient","id":"p1",)"
        R"("name":[{"given":["John"],"family":["Doe"]}]},{"resourceType":"Location","id":"location-room","name":"12"}]})");
    screen.message(id, QStringLiteral("u-joan"), {false, "Labs are back, potassium 5.9.", 20, false, false},
                   1);
    screen.pane->openConversation(id);
}

} // namespace

// The care channel's latest record could not be imported: the patient button
// says that what it shows may be out of date.
KIVO_SCREENSHOT("chat-pane-care-channel-record-not-imported")
{
    using namespace kivo::screenshots::chat;
    ChatPaneScreen screen(stage);
    openDoeCareChannel(screen);
    screen.pane->onClinicalRecordImportFinished(QStringLiteral("mp-doe"), RecordImport::Refused);
    return screen.grab(stage);
}

// The care channel's latest record was larger than the program takes: the
// patient button says so, and that what it shows may be out of date.
KIVO_SCREENSHOT("chat-pane-care-channel-record-too-large")
{
    using namespace kivo::screenshots::chat;
    ChatPaneScreen screen(stage);
    openDoeCareChannel(screen);
    screen.pane->onClinicalRecordImportFinished(QStringLiteral("mp-doe"), RecordImport::TooLarge);
    return screen.grab(stage);
}

// A care channel's header while its team is edited: the patient above, the
// editor in place of the participants.
KIVO_SCREENSHOT("chat-pane-care-team-editing")
{
    using namespace kivo::screenshots::chat;
    ChatPaneScreen screen(stage);
    const int id = screen.conversation(QStringLiteral("mp-doe"), SipContact::Multiparty, QStringLiteral("Doe, John"));
    const QSqlDatabase db = QSqlDatabase::database();
    const Conversation conversation = ConversationDao::selectOneBy(ConversationDao::Id, id, db);
    kx::Multiparty chat;
    chat.kivoId = "mp-doe";
    chat.name = "Doe Care Team";
    chat.participants.insert({"u-me", "Care Coordinator"});
    chat.participants.insert({"u-joan", "Attending Physician"});
    chat.participants.insert({"u-7f3e9", "Consulting Physician"});
    KxBaseDao<kx::Multiparty>::insert(chat, *KxDatabase::database());
    FhirProcessor::processFhirAttachment(
        R"({"resourceType":"Encounter","id":")" + conversation.conversationUuid.toStdString() +
        R"(","patient":{"reference":"#p1"},"contained":[{"resourceType":"Patient","id":"p1",)"
        R"("name":[{"given":["John"],"family":["Doe"]}]},{"resourceType":"Location","id":"location-room","name":"12"}]})");
    screen.message(id, QStringLiteral("u-joan"), {false, "Labs are back, potassium 5.9.", 20, false, false}, 1);
    screen.pane->openConversation(id);
    screen.pane->editParticipantsAndTopic(false);
    return screen.grab(stage);
}
