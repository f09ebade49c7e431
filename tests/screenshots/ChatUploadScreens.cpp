// The upload of a conversation to a patient's EMR record from the chat pane:
// the upload frame of a care channel, and what the pane says when it cannot
// upload.

#include "ChatPaneScreen.h"

#include "ui/fhir/SearchPatientsDialog.h"

#include "ui/mainwindow/chat/ChatWidgetForm.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QSqlQuery>

namespace kivo::screenshots::chat {

namespace {

// Joan's conversation as the care channel of a patient.
void makeCareChannel(ChatPaneScreen& screen, const QSqlDatabase& db)
{
    screen.openJoanConversation();
    QSqlQuery query(db);
    query.exec(QStringLiteral("INSERT INTO fhir_patient (uuid, hl7id, first_name, middle_name, last_name, "
                              "date_of_birth, gender) VALUES ('pat-ortiz', 'MRN-40412', 'Luis', 'Alberto', "
                              "'Ortiz', '1958-06-02', 77)"));
    query.prepare(QStringLiteral("INSERT INTO fhir_encounter (uuid, patient) SELECT conversation_uuid, "
                                 "(SELECT id FROM fhir_patient WHERE uuid = 'pat-ortiz') FROM conversation "
                                 "WHERE id = ?"));
    query.addBindValue(screen.pane->currentConversation().id);
    query.exec();
}

} // namespace

// The frame in place of the composer, the patient named, check boxes beside
// the messages.
KIVO_SCREENSHOT("chat-upload-frame")
{
    ChatPaneScreen screen(stage);
    makeCareChannel(screen, QSqlDatabase::database());
    stage.settle(200);
    screen.pane->uploadConversationAction()->trigger();
    return screen.grab(stage);
}

namespace {

// What a button of the open frame says, over the window.
QImage frameButtonSays(Stage& stage, QPushButton* (Ui_ChatWidget::*button))
{
    ChatPaneScreen screen(stage);
    makeCareChannel(screen, QSqlDatabase::database());
    stage.settle(200);
    screen.pane->uploadConversationAction()->trigger();
    stage.settle(200);
    QPushButton* clicked = screen.pane->form()->*button;
    return stage.grabWhileModal(
        screen.window, [&] { clicked->click(); },
        [&] { return kivo::screenshots::shownPopupSheet(screen.window) != nullptr; });
}

} // namespace

// "Upload selected messages only" with no message ticked.
KIVO_SCREENSHOT("chat-upload-no-message-selected")
{
    return frameButtonSays(stage, &Ui_ChatWidget::uploadSelectedMessagesButton);
}

// No archive server serves the conversation: nothing is sent, and the user
// is told.
KIVO_SCREENSHOT("chat-upload-no-archive-server")
{
    return frameButtonSays(stage, &Ui_ChatWidget::uploadCompleteConversationButton);
}

// An ordinary conversation: the patient search dialog over the pane asks
// whose record the upload goes to.
KIVO_SCREENSHOT("chat-upload-no-patient")
{
    ChatPaneScreen screen(stage);
    screen.openJoanConversation();
    stage.settle(200);
    return stage.grabWhileModal(
        screen.window, [&] { screen.pane->uploadConversationAction()->trigger(); },
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (qobject_cast<SearchPatientsDialog*>(widget) && widget->isVisible())
                    return true;
            return false;
        });
}

} // namespace kivo::screenshots::chat
