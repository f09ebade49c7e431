// Care channel mode of the pane: a conversation tied to a patient's encounter
// shows its care team, edited in the care-team editor, and a changed team is
// sent to the service as an update of the encounter.
#include "ui/mainwindow/chat/ChatWidget.h"

#include "core/connect/RiruDodevar.h"
#include "dao/ConversationDao.h"
#include "duvoz/duvoz/dao/fhir/KxFhirDao.h"
#include "gui/connect/models/AvatarProvider.h"
#include "qslog/QsLog.h"
#include "ui/fhir/CareChannelButton.h"
#include "ui/fhir/FhirParticipantsWidget.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "ui/mainwindow/chat/NewConversationHintFrame.h"
#include "webclient/WebClient.h"
#include "widget/ContactTextEdit.h"
#include "widget/ElidedLabel.h"
#include "widget/PopupSheet.h"
#include "widget/Toast.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSqlDatabase>

namespace {

fhir::Participants storedCareTeam(const QString& multipartyKivoId)
{
    return fhir::ParticipantsDao::selectByMultipartyKivoId(multipartyKivoId.toStdString());
}

// The user's edit, what changed from `base` to `edited`, made to `current`:
// a member who joined the team while the editor was open stays on it, and
// a change someone else made to a member the user left alone is kept.
fhir::Participants rebasedEdit(const fhir::Participants& base, const fhir::Participants& edited,
                               const fhir::Participants& current)
{
    fhir::Participants team = current;
    // Members are keyed by their practitioner: erase and find ignore roles.
    for (const fhir::Participant& member : base)
        if (edited.find(member) == edited.end())
            team.erase(member);
    for (const fhir::Participant& member : edited) {
        const auto before = base.find(member);
        if (before != base.end() && *before == member)
            continue;
        team.erase(member);
        team.insert(member);
    }
    return team;
}

} // namespace

void ChatWidget::setCareChannelMode(bool mode)
{
    if (mode != m_careChannel.mode && m_currentConversation.kivoId != m_careChannel.sentTeam.kivoId)
        m_careChannel.sentTeam = CareChannel::SentTeam();
    if (mode == m_careChannel.mode) {
        if (mode)
            fillPatientButton();
        return;
    }
    m_careChannel.mode = mode;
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
    ui->patientTopicButton->setVisible(mode);
    if (mode) {
        ui->subjectLabel->hide();
        ui->topicTitleLabel->show();
    } else {
        // Back to a topic: shown only when there is one, as on reading.
        const bool topic = !ui->subjectLabel->text().trimmed().isEmpty();
        ui->subjectLabel->setVisible(topic);
        ui->topicTitleLabel->setVisible(topic);
    }
    m_editParticipantsAction->setVisible(!mode);
    if (mode)
        fillPatientButton();
}

void ChatWidget::fillPatientButton()
{
    CareChannelButton* button = ui->patientTopicButton;
    // The subject names the patient until the encounter says more.
    button->setPatient(m_currentConversation.subject.toStdString());
    switch (m_careChannel.recordImportFailed.value(m_currentConversation.kivoId, RecordImport::Imported)) {
    case RecordImport::Imported:
        button->setNotice(QString());
        break;
    case RecordImport::Refused:
        button->setNotice(tr("The patient's record could not be updated: what is shown may be out of date."));
        break;
    case RecordImport::TooLarge:
        button->setNotice(tr("The patient's record was not taken: it is larger than the %1 KB this program "
                             "takes. What is shown may be out of date.")
                              .arg(fhir::maxRecordBytes / 1024));
        break;
    }
    const fhir::Encounter encounter = fhir::EncounterDao::selectOneByUuid(m_currentConversation.uuid.toStdString());
    if (encounter.isEmpty() || encounter.patient.isEmpty())
        return;
    button->setPatient(encounter.patient.displayName());
    button->setAvatar(AvatarProvider::patientAvatarFromData(encounter.patient.photo.data, 62));
    // A photo still being decoded comes to the button while it shows this conversation.
    const QString uuid = m_currentConversation.uuid;
    AvatarProvider::whenPatientAvatarDecoded(encounter.patient.photo.data, 62, button,
                                             [this, button, uuid](const QPixmap& photo) {
                                                 if (m_currentConversation.uuid == uuid)
                                                     button->setAvatar(photo);
                                             });
    button->setLocation(encounter.location.singleLineString(), true);
}

void ChatWidget::onPatientButtonClicked()
{
    const Conversation conversation =
        ConversationDao::selectOneBy(ConversationDao::Id, m_currentConversation.id, QSqlDatabase::database());
    const fhir::Encounter encounter = fhir::EncounterDao::selectOneByUuid(conversation.conversationUuid.toStdString());
    if (encounter.isEmpty() || encounter.patient.isEmpty())
        return;
    ui->newConversationFrame->setPatient(encounter.patient);
    enterState(StateDisplayingInfo, QVariant());
}

fhir::Participants ChatWidget::shownCareTeam() const
{
    const fhir::Participants stored = storedCareTeam(m_currentConversation.kivoId);
    // The team sent from here is the newer until the service tells of the
    // chat again, or the stored copy changed before the pane heard of it;
    // either way the stored team is then what the service holds.
    if (!m_careChannel.sentTeam.kivoId.isEmpty() &&
        m_careChannel.sentTeam.kivoId == m_currentConversation.kivoId &&
        stored == m_careChannel.sentTeam.replaced)
        return m_careChannel.sentTeam.team;
    return stored;
}

void ChatWidget::forgetSentCareTeam(const QString& kivoId)
{
    // Whatever the stored team now is, it is what the service said after the
    // change from here: a member someone put back stays on it.
    if (!kivoId.isEmpty() && m_careChannel.sentTeam.kivoId == kivoId)
        m_careChannel.sentTeam = CareChannel::SentTeam();
}

void ChatWidget::onClinicalRecordImportFinished(const QString& kivoId, RecordImport result)
{
    if (result == RecordImport::Imported)
        m_careChannel.recordImportFailed.remove(kivoId);
    else
        m_careChannel.recordImportFailed.insert(kivoId, result);
    if (m_careChannel.mode && kivoId == m_currentConversation.kivoId)
        fillPatientButton();
}

void ChatWidget::fillCareTeamEditor()
{
    m_careChannel.editBase = shownCareTeam();
    ui->fhirParticipantsWidget->setParticipants(m_careChannel.editBase);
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
    handleCareTeamChange();
    return true;
}

void ChatWidget::handleCareTeamChange()
{
    const fhir::Participants before = shownCareTeam();
    const fhir::Participants after =
        rebasedEdit(m_careChannel.editBase, ui->fhirParticipantsWidget->participants(), before);
    if (before == after) {
        enterState(StateChating, QVariant());
        return;
    }

    const QString kivoId = m_currentConversation.kivoId;
    const fhir::Participants replaced = storedCareTeam(kivoId);
    const fhir::Encounter encounter = fhir::EncounterDao::selectOneByUuid(m_currentConversation.uuid.toStdString());
    const std::string json = encounter.isEmpty() ? std::string() : encounter.rawJsonWithReplacedParticipants(after);
    WebClient* client = m_riruDodevar ? m_riruDodevar->webClient() : nullptr;
    if (json.empty() || !client) {
        // The user changed the team: saying nothing would look like success.
        QLOG_ERROR() << "Cannot send the care team of conversation" << m_currentConversation.id
                     << (encounter.isEmpty() ? "without a stored encounter" : "without its encounter's JSON");
        onCareTeamChangeFinished(kivoId, after, replaced, tr("Cannot modify Care Channel"));
        return;
    }
    // The editor stays open, the pane off, until the answer: a refused team
    // is still there to be sent again.
    setEnabled(false);
    const QPointer<ChatWidget> pane(this);
    client->updateEncounter(
        QString::fromStdString(encounter.uuid), QString::fromStdString(json),
        [pane, kivoId, after, replaced](const KivoWebError& error, const QVariant&) {
            if (!pane)
                return;
            const bool failed = error.jsonError != 0 || !(error.status == 0 || (error.status >= 200 && error.status < 300));
            pane->onCareTeamChangeFinished(kivoId, after, replaced,
                                           failed ? tr("Cannot modify Care Channel") : QString());
        },
        this);
}

void ChatWidget::onCareTeamChangeFinished(const QString& kivoId, const fhir::Participants& team,
                                          const fhir::Participants& replaced, const QString& errorMsg)
{
    if (!shownPendingSend())
        setEnabled(true);
    if (!errorMsg.isEmpty()) {
        Toast::showWarning(errorMsg);
        return;
    }
    m_careChannel.sentTeam = CareChannel::SentTeam{kivoId, team, replaced};
    if (kivoId != m_currentConversation.kivoId || !m_careChannel.mode)
        return;
    enterState(StateChating, QVariant());
    // The header shows the team the service took, without waiting for the
    // service to tell this device of it.
    QSet<QString> ids;
    QMap<QString, QString> roles;
    for (const fhir::Participant& member : team) {
        const QString id = QString::fromStdString(member.practitioner.kivoId);
        if (id.isEmpty())
            continue;
        ids.insert(id);
        roles.insert(id, QString::fromStdString(member.typeText));
    }
    removeAllContacts();
    for (const QString& id : sortKivoIdsByDisplayNames(ids.values()))
        addContact(id);
    ui->participantsEdit->setCustomRolesPerKivoId(roles);
    m_currentConversation.participantIds = ids;
    m_currentConversation.contacts = QSet<KivoContact>(m_contacts.begin(), m_contacts.end());
    m_currentConversation.keepAsBaseline();
    emit conversationParticipantsChanged(m_currentConversation.id);
}
