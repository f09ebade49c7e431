// The upload of the open conversation, some of its messages or a file to the
// EMR record of a patient: the patient, the upload frame with the message
// check boxes, and the hand-over to kxlib's upload task, whose outcome the
// pane shows.

#include "ui/mainwindow/chat/ChatWidget.h"

#include "core/connect/PushMessageToKivoStorHelper.h"
#include "core/connect/RiruDodevar.h"
#include "dao/ConversationDao.h"
#include "duvoz/duvoz/controller/kivostor/KxUploadToKivoStorTask.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/web/KxUploadToEmrWebService.h"
#include "models/KivoUser.h"
#include "models/Metadata.h"
#include "qslog/QsLog.h"
#include "ui/fhir/SearchPatientsDialog.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "widget/ModalLoop.h"
#include "widget/PopupSheet.h"
#include "widget/RichText.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

namespace {

using UploadParams = kx::UploadToKivoStorTask::UploadParams;

// The task's outcome, told over the window once the event loop is back at
// the top: the reply that ends an upload arrives inside the web client's
// own signal, where no question's loop may run.
kx::UploadToKivoStorTask::Callback showOutcome(QWidget* pane)
{
    // The guard is tested when the message is about to be shown, not when the reply arrives: an
    // upload can outlast its window, and the result is then dropped without a message.
    const QPointer<QWidget> window(pane->window());
    return [window](const kx::web::KivoWebError& error) {
        const bool sent = error.isSuccess();
        const bool queued = error.isQueued();
        const QString failure = QString::fromStdString(error.toString());
        // The two flags and the text are copied out of the error first, because the lambda runs
        // later, when the reference given to the callback may no longer hold.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [window, sent, queued, failure] {
                if (!window)
                    return;
                // Queued is tested before success, so an upload that has to wait gets its own text
                // whatever isSuccess() says about it.
                if (queued)
                    PopupSheet::execInformation(
                        window, QString(), ChatWidget::tr("Upload queued: it is sent after the upload in progress"));
                else if (sent)
                    PopupSheet::execInformation(window, QString(), ChatWidget::tr("Upload sent to server"));
                else
                    PopupSheet::execWarning(window, ChatWidget::tr("Upload failed: ") + failure);
            },
            Qt::QueuedConnection);
    };
}

// A new upload of the patient's record to the archive server.
UploadParams emrParams(const kx::KivoStor& target, const fhir::Patient& patient, const std::string& destination)
{
    // Each call makes a new upload UUID, so sending the same conversation twice makes two separate
    // uploads. The destination is passed apart from the target because the target may be empty:
    // the server then comes from emrUploadDestination() and the device UUID stays empty.
    UploadParams params;
    params.uploadUuid = core::Metadata::generateUuid().toStdString();
    params.kivoStorKivoId = destination;
    params.deviceUuid = target.deviceUuid;
    kx::web::UploadToEmrWebService::setEmrTarget(&params, {patient.uuid, patient.hl7Id, patient.displayName()});
    return params;
}

} // namespace

// Call this once, after the form and the upload action exist. Qt keeps duplicate connections, so a
// second call would run each slot twice per click and send every upload twice.
void ChatWidget::wireUpload()
{
    connect(m_uploadConversationAction, &QAction::triggered, this, &ChatWidget::onUploadConversationTriggered);
    connect(ui->uploadSelectedMessagesButton, &QPushButton::clicked, this,
            &ChatWidget::onUploadSelectedMessagesClicked);
    connect(ui->uploadCompleteConversationButton, &QPushButton::clicked, this,
            &ChatWidget::onUploadCompleteConversationClicked);
    connect(ui->uploadFileButton, &QPushButton::clicked, this, &ChatWidget::onEmrUploadFileClicked);
    connect(ui->cancelUploadConversationButton, &QPushButton::clicked, this,
            &ChatWidget::onUploadConversationCancelClicked);
}

// Settles who the upload is for, then opens the frame. The patient comes from the care channel's
// encounter or, failing that, from the search dialog. The slots behind the frame's upload buttons
// later read m_uploadPatient and m_uploadTarget as this method left them.
void ChatWidget::onUploadConversationTriggered()
{
    // The choice made for an earlier upload has to go first. A patient left over would make the
    // isEmpty() test below skip the search, and this conversation would go to that patient's
    // record.
    m_uploadPatient = fhir::Patient();
    // Only the search dialog fills the target. For a care channel it stays empty, and
    // emrUploadDestination() then looks for a server through the conversation's contact.
    m_uploadTarget = kx::KivoStor();
    const Conversation conversation = ConversationDao::selectOneBy(ConversationDao::Id, m_currentConversation.id,
                                                                   QSqlDatabase::database());
    if (!conversation.conversationUuid.isEmpty()) {
        // A care channel uploads to its own patient, without asking.
        const KxDatabase::Connection connection = KxDatabase::database();
        m_uploadPatient = fhir::Patient::ofEncounter(conversation.conversationUuid.toStdString(), *connection);
    }
    // The search and the message about an empty conversation both run an event loop in which the
    // pane can be deleted, so self is tested after each of them before a member is touched.
    const QPointer<ChatWidget> self(this);
    // Without a stored conversation (id 0 or less) no patient is asked for. Control goes straight
    // to setUploadConversationFrameVisible(), which tells the user that there is nothing to
    // upload.
    if (m_uploadPatient.isEmpty() && m_currentConversation.id > 0) {
        searchUploadPatient();
        if (!self)
            return;
        // Still no patient after the search means that it was cancelled. The frame is closed,
        // which also brings the composer back if the frame was open from before.
        if (m_uploadPatient.isEmpty()) {
            setUploadConversationFrameVisible(false);
            return;
        }
    }
    setUploadConversationFrameVisible(true);
    // The call above can refuse and leave the frame hidden. isHidden() tells just that;
    // isVisible() would also be false whenever a parent of the frame is not on screen.
    if (!self || ui->uploadConversationFrame->isHidden())
        return;
    // The label shows HTML, so the name is escaped: a "<" in it would otherwise be read as the
    // start of a tag.
    ui->uploadConversationHintLabel->setText(
        tr("<html><body>Conversation will be uploaded to EMR of <strong>%1</strong></body></html>")
            .arg(RichText::escape(QString::fromStdString(m_uploadPatient.displayName()))));
}

// Leaves its result in m_uploadPatient and m_uploadTarget. When the dialog is cancelled both stay
// as the caller set them, so the caller clears them beforehand. The pane may be gone on return,
// which the caller has to check.
void ChatWidget::searchUploadPatient()
{
    const QPointer<SearchPatientsDialog> dialog(
        new SearchPatientsDialog(m_riruDodevar ? m_riruDodevar->webClient() : nullptr, this));
    // Over the pane: 10 pixels below its top, centred, as tall as the pane above its composer.
    const QPoint topLeft = mapToGlobal(QPoint(width() / 2 - dialog->width() / 2, 10));
    // In a pane 900 wide and 700 high, with a dialog 500 wide and a composer 120 high, the dialog
    // starts at x = 450 - 250 = 200 and is 700 - 120 - 10 = 570 high. In a low pane the dialog's
    // minimum height wins.
    dialog->setGeometry(QRect(topLeft, QSize(dialog->width(), std::max(dialog->minimumSizeHint().height(),
                                                                         height() - ui->bottomFrame->height() - 10))));
    const QPointer<ChatWidget> self(this);
    const int result = ModalLoop::exec(dialog);
    // The dialog is a child of the pane and is deleted with it. If that happened during the loop,
    // there is nothing left to read or to delete.
    if (!dialog)
        return;
    // Patient and target are taken together, from the same dialog and before it is deleted, so the
    // upload goes to the server that belongs to the chosen patient's source.
    if (self && result == QDialog::Accepted) {
        m_uploadPatient = dialog->selectedPatient();
        const SearchPatientsWidget::EmrSource source = dialog->emrSource();
        m_uploadTarget = kx::KivoStor{source.kivoId, source.deviceUuid, source.publicKey};
    }
    dialog->deleteLater();
}

// The upload frame takes the place of the composer: one of the two is shown, and the message check
// boxes follow the upload frame. A request to show it without a stored conversation ends with the
// frame hidden.
void ChatWidget::setUploadConversationFrameVisible(bool visible)
{
    if (visible && m_currentConversation.id <= 0) {
        const QPointer<ChatWidget> self(this);
        PopupSheet::execInformation(window(), QString(),
                                    tr("Cannot upload the conversation to EMR because the conversation is empty"));
        if (!self)
            return;
        // Goes on with false instead of returning, so that the composer is shown and the check
        // boxes are hidden in this case too.
        visible = false;
    }
    ui->uploadConversationFrame->setVisible(visible);
    ui->inputFrame->setVisible(!visible);
    setMessageCheckboxesVisible(visible);
}

void ChatWidget::onUploadConversationCancelClicked()
{
    setUploadConversationFrameVisible(false);
}

void ChatWidget::onUploadSelectedMessagesClicked()
{
    // The ticks are read before the frame is closed, since closing it also takes the check boxes
    // away.
    const QStringList uuids = checkedMessageUuids();
    // An empty list must not go further: onUploadCompleteConversationClicked() passes one to ask
    // for the whole conversation, so with nothing ticked every message would be sent.
    if (uuids.isEmpty()) {
        // The frame stays for the user to tick some.
        PopupSheet::execWarning(window(), tr("Please select messages to continue"));
        return;
    }
    setUploadConversationFrameVisible(false);
    const Conversation conversation = ConversationDao::selectOneBy(ConversationDao::Id, m_currentConversation.id,
                                                                   QSqlDatabase::database());
    sendUploadMessagesToEmrMessage(m_uploadTarget, m_uploadPatient, conversation, uuids);
}

void ChatWidget::onUploadCompleteConversationClicked()
{
    setUploadConversationFrameVisible(false);
    const Conversation conversation = ConversationDao::selectOneBy(ConversationDao::Id, m_currentConversation.id,
                                                                   QSqlDatabase::database());
    // The empty list stands for the whole conversation, not for a selection of none.
    sendUploadMessagesToEmrMessage(m_uploadTarget, m_uploadPatient, conversation, QStringList());
}

void ChatWidget::onEmrUploadFileClicked()
{
    // The folder of the file chosen last, for the whole process.
    static QString dir;
    const QPointer<ChatWidget> self(this);
    const QString path = ModalLoop::getOpenFileName(this, tr("Select a File to Upload to EMR"), dir);
    // Cancelling the file dialog leaves the frame open and the remembered folder unchanged, so
    // another kind of upload can still be chosen.
    if (!self || path.isEmpty())
        return;
    // "/home/a/scan.pdf" leaves "/home/a", where the next file dialog opens.
    dir = QFileInfo(path).absolutePath();
    setUploadConversationFrameVisible(false);
    const Conversation conversation = ConversationDao::selectOneBy(ConversationDao::Id, m_currentConversation.id,
                                                                   QSqlDatabase::database());
    sendUploadFileToEmrMessage(m_uploadTarget, m_uploadPatient, conversation, path);
}

// Picks the first kivo id in sort order: from "b7" and "a3" it returns "a3". With no server for
// the contact, value(0) gives an empty string, which emrUploadDestination() reports.
QString ChatWidget::emrTargetKivoIdForContact(const QString& kivoId) const
{
    QStringList servers;
    for (const KivoUser& server :
         core::connect::PushMessageToKivoStorHelper::kivoStorsForKivoId(kivoId, QSqlDatabase::database()))
        servers << server.kivoId;
    // The same server every time, whatever order the set keeps.
    std::sort(servers.begin(), servers.end());
    return servers.value(0);
}

// The server chosen with the patient wins; the contact's own server is used only when there is no
// such target. An empty result has already been logged and shown to the user, so callers just
// stop.
std::string ChatWidget::emrUploadDestination(const kx::KivoStor& target, const Conversation& conversation)
{
    const std::string destination = !target.isEmpty()
                                        ? target.kivoId
                                        : emrTargetKivoIdForContact(conversation.contactKivoId).toStdString();
    if (destination.empty()) {
        QLOG_ERROR() << "Cannot determine kivoStor kivo id for EMR upload";
        PopupSheet::execWarning(window(), tr("Cannot upload to the EMR: no archive server serves this "
                                             "conversation."));
    }
    return destination;
}

// False means that no server was found and nothing was started. True only means that the upload
// was handed over: whether it was sent, queued or failed is told later through showOutcome().
bool ChatWidget::sendUploadMessagesToEmrMessage(const kx::KivoStor& target, const fhir::Patient& patient,
                                                const Conversation& conversation, const QStringList& uuids)
{
    const std::string destination = emrUploadDestination(target, conversation);
    if (destination.empty())
        return false;
    const UploadParams params = emrParams(target, patient, destination);
    kx::ExportConversation::ConversationMessageList list;
    list.conversationUuid = conversation.conversationUuid.toStdString();
    // With no uuids the loop adds nothing, and the empty list reaches the task as the request for
    // the whole conversation.
    for (const QString& uuid : uuids)
        list.messageUuids.push_back(uuid.toStdString());
    (new kx::UploadToKivoStorTask())
        ->uploadConversation(params, list, target.publicKey, showOutcome(this),
                             kx::UploadToKivoStorTask::IsCancelled());
    return true;
}

// Takes the same steps as the upload of messages, and its result means the same. The conversation
// only serves to find the server here; none of its messages are added.
bool ChatWidget::sendUploadFileToEmrMessage(const kx::KivoStor& target, const fhir::Patient& patient,
                                            const Conversation& conversation, const QString& path)
{
    const std::string destination = emrUploadDestination(target, conversation);
    if (destination.empty())
        return false;
    const UploadParams params = emrParams(target, patient, destination);
    // The path as the file system has it: "/" is the separator here.
    (new kx::UploadToKivoStorTask())
        ->uploadFile(params, path.toStdString(), std::string(), std::string(), target.publicKey,
                     showOutcome(this), kx::UploadToKivoStorTask::IsCancelled());
    return true;
}
