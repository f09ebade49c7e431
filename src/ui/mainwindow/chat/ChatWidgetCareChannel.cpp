// Care channel mode of the pane: a conversation tied to a patient's encounter
// shows its care team, edited in the care-team editor, and a changed team is
// sent to the service as an update of the encounter.
#include "ui/mainwindow/chat/ChatWidget.h"

#include "core/connect/RiruDodevar.h"
#include "duvoz/duvoz/dao/fhir/KxFhirDao.h"
#include "qslog/QsLog.h"
#include "ui/fhir/FhirParticipantsWidget.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "webclient/WebClient.h"
#include "widget/PopupSheet.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>

#include <algorithm>

void ChatWidget::setCareChannelMode(bool mode)
{
    if (mode == m_careChannelMode)
        return;
    m_careChannelMode = mode;
    ui->participantsTitleLabel->setText(mode ? tr("Care Team:") : tr("Participants:"));
    ui->topicTitleLabel->setText(mode ? tr("Patient:") : tr("Topic:"));
    m_newConversationAction->setText(mode ? tr("New Care Channel") : tr("New conversation"));
    m_editParticipantsAction->setText(mode ? tr("Edit Care Team") : tr("Edit participants"));
    m_uploadConversationAction->setText(mode ? tr("Upload to EMR") : tr("Upload conversation to EMR"));
    m_deleteConversationAction->setText(mode ? tr("Delete Care Channel") : tr("Delete conversation"));
    m_viewConversationDetailsAction->setText(mode ? tr("View Care Channel Details")
                                                  : tr("View conversation details"));

    // The patient comes first in a care channel, the team under it.
    ui->headerGridLayout->removeItem(ui->participantsHorizontalLayout);
    ui->headerGridLayout->removeItem(ui->subjectHorizontalLayout);
    ui->headerGridLayout->addLayout(mode ? ui->subjectHorizontalLayout : ui->participantsHorizontalLayout, 0, 0);
    ui->headerGridLayout->addLayout(mode ? ui->participantsHorizontalLayout : ui->subjectHorizontalLayout, 1, 0);
    // The patient button takes the subject's place once it can show the
    // patient; until then the subject (the patient's name) stays.
    m_editParticipantsAction->setVisible(!mode);
}

bool ChatWidget::acceptCareTeamEdit()
{
    FhirParticipantsWidget* editor = ui->fhirParticipantsWidget;
    // A contact picked but not yet added counts, as the user meant it to.
    editor->appendParticipantRow();
    const QString error = editor->validateParticipants();
    if (!error.isEmpty()) {
        // The team stays in the editor to be put right.
        PopupSheet::execWarning(this, error);
        return false;
    }
    enterState(StateChating, QVariant());
    handleCareTeamChange();
    return true;
}

void ChatWidget::handleCareTeamChange()
{
    const fhir::Participants before =
        fhir::ParticipantsDao::selectByMultipartyKivoId(m_currentConversation.kivoId.toStdString());
    const fhir::Participants after = ui->fhirParticipantsWidget->participants();
    if (before.size() == after.size() && std::equal(before.cbegin(), before.cend(), after.cbegin()))
        return;

    const QString kivoId = m_currentConversation.kivoId;
    const fhir::Encounter encounter = fhir::EncounterDao::selectOneByUuid(m_currentConversation.uuid.toStdString());
    const std::string json = encounter.isEmpty() ? std::string() : encounter.rawJsonWithReplacedParticipants(after);
    WebClient* client = m_riruDodevar ? m_riruDodevar->webClient() : nullptr;
    if (json.empty() || !client) {
        // The user changed the team: saying nothing would look like success.
        QLOG_ERROR() << "Cannot send the care team of conversation" << m_currentConversation.id
                     << (encounter.isEmpty() ? "without a stored encounter" : "without its encounter's JSON");
        onModifyMultipartyChatFinished(0, kivoId, tr("Cannot modify Care Channel"));
        return;
    }
    setEnabled(false);
    const QPointer<ChatWidget> pane(this);
    client->updateEncounter(
        QString::fromStdString(encounter.uuid), QString::fromStdString(json),
        [pane, kivoId](const KivoWebError& error, const QVariant&) {
            if (!pane)
                return;
            const bool failed = error.jsonError != 0 || !(error.status == 0 || (error.status >= 200 && error.status < 300));
            pane->onModifyMultipartyChatFinished(0, kivoId, failed ? tr("Cannot modify Care Channel") : QString());
        },
        this);
}
