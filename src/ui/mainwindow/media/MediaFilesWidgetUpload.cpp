// The media page's uploads: a file from disk or the selected attachment to
// an archive server, an EMR record or a fax line, with the destination
// chosen on the way; a stored upload sent again; the details of an upload.

#include "ui/mainwindow/media/MediaFilesWidget.h"

#include "core/connect/AttachmentManager.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/SipContactDao.h"
#include "duvoz/duvoz/controller/kivostor/KxKivoStorClient.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadEventDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "models/Metadata.h"
#include "qslog/QsLog.h"
#include "ui/MessageStatusLogPopup.h"
#include "ui/mainwindow/media/ChooseKivoStorDialog.h"
#include "ui/mainwindow/media/UploadTargetChoosers.h"
#include "ui/models/MediaFileUploadListModel.h"
#include "webclient/WebClient.h"
#include "widget/ModalLoop.h"
#include "widget/PopupSheet.h"
#include "widget/WidgetUtil.h"

#include "ui_MediaFilesWidget.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QSqlDatabase>
#include <QTableWidget>

#include <algorithm>

namespace {

// Each upload flow gathers an UploadParams step by step, naming the destination server, the
// patient or the fax line, and ends in uploadFile(), which gives it a uuid and a thumbnail and
// hands it to the upload task. The menu flows pass through browseAndUploadFile() for the file,
// while those for a selected attachment resolve its path first. Nearly every step can open a modal
// loop in which the page may be destroyed, so a QPointer to it is tested before members are used
// again. False or an empty path ends a flow early. The task reports through
// uploadFinishedCallback(), which outlives the page.
constexpr const char* NoKivoStorText =
    "None of your groups has a kivoSTOR to upload to. Nothing was uploaded.";

} // namespace

// Replaces the functions that start an upload. One left empty makes uploadFile() or
// onUploadAgainTriggered() create a real kx::UploadToKivoStorTask instead.
void MediaFilesWidget::setUploadTasks(UploadTasks tasks)
{
    m_uploadTasks = std::move(tasks);
}

// Goes through the installed prompt if there is one, otherwise through a modal popup, so a caller
// must expect an event loop to run in here.
void MediaFilesWidget::inform(const QString& text)
{
    if (m_prompts.information)
        m_prompts.information(window(), text);
    else
        PopupSheet::execInformation(window(), QString(), text);
}

// Needs both the feature flag from the server and an installed patient chooser; with either
// missing, or with no web client, the answer is false.
bool MediaFilesWidget::canUploadToEmr() const
{
    return m_webClient && m_webClient->userInfo().appFeatures.emrIntegration &&
           UploadTargetChoosers::hasPatientChooser();
}

// The same double condition as canUploadToEmr(), with the fax flag and the fax contact chooser.
bool MediaFilesWidget::canSendFax() const
{
    return m_webClient && m_webClient->userInfo().appFeatures.faxIntegration &&
           UploadTargetChoosers::hasFaxContactChooser();
}

// --- choosing the destination ---

bool MediaFilesWidget::refuseWithoutKivoStor(const UploadParams& params)
{
    // True means refused, with the user already warned. A destination set earlier passes without
    // asking canUploadToKivoStor(), so a flow that has its server is not stopped here.
    if (!params.kivoStorKivoId.empty() || canUploadToKivoStor())
        return false;
    // An upload without a destination would fail inside the task, unseen.
    QLOG_SUPPO().noquote() << "No kivoStor to upload to";
    warn(QString::fromLatin1(NoKivoStorText));
    return true;
}

// Fills in the destination if it is still empty; false tells the caller to end the flow. A second
// call on the same params returns at once, which lets browseAndUploadFile() call it after a flow
// that has already chosen.
bool MediaFilesWidget::setKivoStorKivoId(UploadParams* params)
{
    if (!params->kivoStorKivoId.empty())
        return true;
    const KxDatabase::Connection database = KxDatabase::database();
    // A missing database ends the flow without a message, while a missing kivoStor has been
    // reported by refuseWithoutKivoStor().
    if (!database || refuseWithoutKivoStor(*params))
        return false;
    if (!kx::KivoStorClient::shouldShowKivoStorSelectionDialog(*database)) {
        // The default is taken without a test for an empty id; uploadFile() picks a server itself
        // if it is given none.
        params->kivoStorKivoId = kx::KivoStorClient::defaultKivoStor(*database).kivoStorKivoId;
        QLOG_SUPPO().noquote() << "Using default kivoStor:" << QString::fromStdString(params->kivoStorKivoId);
        return true;
    }
    // Several destinations and no default: the user says which, never "the first".
    const QPointer<MediaFilesWidget> self(this);
    // The dialog is a child of the page and goes with it if the page is destroyed during the loop,
    // hence a QPointer for each of the two.
    const QPointer<ChooseKivoStorDialog> dialog(new ChooseKivoStorDialog(this));
    const int result = m_prompts.runDialog ? m_prompts.runDialog(dialog) : ModalLoop::exec(dialog);
    // Read before deleteLater() and before the test of the page, while the dialog may still be
    // there; a dialog already gone gives an empty choice, which counts as a cancel below.
    const QString chosen = dialog ? dialog->selectedKivoStorKivoId() : QString();
    if (dialog)
        dialog->deleteLater();
    if (!self)
        return false;
    if (result != QDialog::Accepted || chosen.isEmpty()) {
        QLOG_SUPPO().noquote() << "User cancelled kivoStor selection dialog";
        return false;
    }
    params->kivoStorKivoId = chosen.toStdString();
    QLOG_SUPPO().noquote() << "User selected kivoStor:" << chosen;
    return true;
}

// Fills in patient, server and device, and gives the server's key through publicKey, which is
// written only on success. After a false return params may already hold a chosen server, so
// callers drop them.
bool MediaFilesWidget::showPatientsDialog(UploadParams* params, std::string* publicKey)
{
    const QPointer<MediaFilesWidget> self(this);
    // The server must be known before the search, because choose() takes its id.
    if (!setKivoStorKivoId(params) || !self)
        return false;
    std::unique_ptr<PatientChooser> chooser = UploadTargetChoosers::createPatientChooser(this, m_webClient);
    if (!chooser)
        return false;
    PatientChoice choice;
    const bool chosen = chooser->choose(params->kivoStorKivoId, &choice);
    // The chooser is destroyed before the page is tested, so that it is gone on every path and
    // before anything else opens.
    chooser.reset();
    if (!self)
        return false;
    if (!chosen) {
        QLOG_SUPPO().noquote() << "User cancelled patient selection dialog";
        return false;
    }
    kx::web::UploadToEmrWebService::setEmrTarget(params, choice.patient);
    // The EMR is reached through the archive server that serves it, whatever the user chose.
    if (params->kivoStorKivoId != choice.emrSource.kivoId)
        QLOG_SUPPO().noquote() << "The EMR source replaces the chosen kivoStor"
                     << QString::fromStdString(params->kivoStorKivoId) << "with"
                     << QString::fromStdString(choice.emrSource.kivoId);
    // Id, device uuid and public key all come from the same emrSource and must be replaced
    // together: a key kept from another server would not belong to the one uploaded to.
    params->kivoStorKivoId = choice.emrSource.kivoId;
    params->deviceUuid = choice.emrSource.deviceUuid;
    *publicKey = choice.emrSource.publicKey;
    // The patient by uuid only: names are health data and stay out of the log.
    QLOG_SUPPO().noquote() << "User selected patient" << QString::fromStdString(choice.patient.uuid)
                 << "and kivoStor:" << QString::fromStdString(params->kivoStorKivoId);
    return true;
}

// Copies the chosen contact's numbers and names into params, then settles the server: that of the
// contact's group if it has one, otherwise by setKivoStorKivoId(). A group for which no server is
// found leaves the id empty and so ends in the same choice.
bool MediaFilesWidget::showFaxContactsDialog(UploadParams* params)
{
    const QPointer<MediaFilesWidget> self(this);
    std::unique_ptr<FaxContactChooser> chooser = UploadTargetChoosers::createFaxContactChooser(this);
    if (!chooser)
        return false;
    FaxContactChoice contact;
    const bool chosen = chooser->choose(&contact);
    chooser.reset();
    if (!self || !chosen)
        return false;
    params->faxNumber = contact.faxNumber;
    params->voiceNumber = contact.voiceNumber;
    params->organization = contact.organization;
    params->contactName = contact.contactName;
    if (!contact.groupKivoId.empty())
        params->kivoStorKivoId = KivoGroupDao::kivoStorForGroup(QString::fromStdString(contact.groupKivoId),
                                                                QSqlDatabase::database())
                                     .kivoId.toStdString();
    // A cancelled archive choice ends the fax flow too: the fax would
    // otherwise go through an archive server nobody chose.
    return setKivoStorKivoId(params);
}

// --- starting uploads ---

bool MediaFilesWidget::browseAndUploadFile(UploadParams params, const std::string& publicKey)
{
    // The folder of the file chosen last, shared by the three flows for the run.
    static QString dir;
    // Asked before the file dialog, so that nobody picks a file that could go nowhere.
    if (refuseWithoutKivoStor(params))
        return false;
    const QPointer<MediaFilesWidget> self(this);
    const QString caption = QStringLiteral("Select a file to upload to kivoStor");
    const QString path = m_prompts.openFile ? m_prompts.openFile(this, caption, dir)
                                            : ModalLoop::getOpenFileName(this, caption, dir);
    if (!self)
        return false;
    if (path.isEmpty()) {
        QLOG_SUPPO().noquote() << "Browse file cancelled by user";
        return false;
    }
    // Kept as soon as a file is chosen, even if the flow is cancelled afterwards: picking
    // /home/a/scan.pdf makes the next dialog open in /home/a.
    dir = QFileInfo(path).absolutePath();
    if (!setKivoStorKivoId(&params) || !self)
        return false;
    // True says that the upload was handed over, not that it has ended; the result comes later
    // through the callback.
    return uploadFile(params, publicKey, path);
}

// The common end of the flows that start a new upload. It works on its own copy of params, so the
// uuid and a server picked here do not reach the caller.
bool MediaFilesWidget::uploadFile(UploadParams params, const std::string& publicKey, const QString& filePath)
{
    // A new uuid for each call: the same file sent twice makes two separate uploads.
    params.uploadUuid = core::Metadata::generateUuid().toStdString();
    // The last resort for params without a server. It does not ask the user, and only a user with
    // no kivoStor at all is turned away.
    if (params.kivoStorKivoId.empty()) {
        QLOG_SUPPO().noquote() << "UploadParams have no kivoStor specified";
        QStringList servers;
        for (const KivoUser& server :
             KivoUserDao::kivoStorsForUser(KivoUserDao::myKivoId(), QSqlDatabase::database()))
            servers << server.kivoId;
        if (servers.isEmpty()) {
            warn(QString::fromLatin1(NoKivoStorText));
            return false;
        }
        // The same server on every run, whatever order the set keeps.
        std::sort(servers.begin(), servers.end());
        // With servers "k7" and "k3" the sorted list starts with "k3", which is taken whichever
        // came first from the database.
        params.kivoStorKivoId = servers.first().toStdString();
        QLOG_SUPPO().noquote() << "Using first of user's kivoStors as upload target:" << servers.first();
    }
    // The path as the file system has it: "/" is the separator here.
    const std::string path = filePath.toStdString();
    // The page's files are the user's attachments, received ones among them,
    // or any file on the disk: each is read as a received picture, off the
    // GUI thread, which waits without the user's input meanwhile.
    const QPointer<MediaFilesWidget> self(this);
    const std::string thumbnail =
        core::connect::AttachmentManager::maybeCreateThumbnail(
            QFileInfo(filePath), core::connect::AttachmentManager::FileOrigin::Received)
            .toStdString();
    // The page may have gone during the wait for the thumbnail, and both m_uploadTasks and
    // window() below belong to it.
    if (!self)
        return false;
    UploadCallback done = uploadFinishedCallback();
    if (m_uploadTasks.upload)
        m_uploadTasks.upload(params, path, thumbnail, publicKey, std::move(done));
    else
        (new kx::UploadToKivoStorTask())
            ->uploadFile(params, path, std::string(), thumbnail, publicKey, std::move(done),
                         kx::UploadToKivoStorTask::IsCancelled());
    return true;
}

// Builds the function that tells the user how an upload ended, for new uploads and repeated ones
// alike. It captures a guarded window and a copy of the prompts, never the page itself.
MediaFilesWidget::UploadCallback MediaFilesWidget::uploadFinishedCallback()
{
    // The end may come long after the page moved on, or went: it needs
    // nothing of the page but the window to tell it over.
    const QPointer<QWidget> window(this->window());
    const Prompts prompts = m_prompts;
    return [window, prompts](const kx::web::KivoWebError& error) {
        // isSuccess() decides between information and warning, while for the wording isQueued() is
        // asked first.
        const bool success = error.isSuccess();
        const QString text =
            error.isQueued() ? QStringLiteral("Upload queued: it is sent after the upload in progress")
            : success        ? QStringLiteral("Upload to Kivo Cloud successful")
                             : QStringLiteral("Upload failed with error: ") + QString::fromStdString(error.toString());
        // The task ends inside the web client's signal, where no popup's loop may run.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [window, prompts, success, text] {
                // Tested when the queued call runs, not when it is posted, since the window may
                // close in between. The application object is the receiver, so the call does not
                // depend on the page being alive.
                if (!window)
                    return;
                if (success && prompts.information)
                    prompts.information(window, text);
                else if (success)
                    PopupSheet::execInformation(window, QString(), text);
                else if (prompts.warning)
                    prompts.warning(window, text);
                else
                    PopupSheet::execWarning(window, QString(), text, QStringLiteral("upload failure"));
            },
            Qt::QueuedConnection);
    };
}

// An empty string stands for no usable file and for a page destroyed while the path was being
// fetched; callers test their own pointer before they go on.
QString MediaFilesWidget::selectedFileForUpload()
{
    const QPointer<MediaFilesWidget> self(this);
    const FilePathFuture future = selectedItemFilePathFuture(false);
    return self && future.isUsable() ? future.filePath : QString();
}

// Switches the page to the list in which the new upload appears. setChecked() does not emit
// clicked(), so the handler is called by hand, after both controls have their new state.
void MediaFilesWidget::showUploadList(QPushButton* button)
{
    button->setChecked(true);
    ui->showArchivedCheckBox->setChecked(false);
    onUploadButtonClicked();
}

// Empty params make browseAndUploadFile() settle the destination itself, once a file has been
// picked.
void MediaFilesWidget::showUploadToKivoStorDialog()
{
    QLOG_SUPPO().noquote() << "Upload to kivoStor invoked by user";
    const QPointer<MediaFilesWidget> self(this);
    // The file first, then the destination.
    if (browseAndUploadFile(UploadParams(), std::string()) && self)
        showUploadList(ui->uploadsToKivoSTORButton);
}

void MediaFilesWidget::showUploadToEmrDialog()
{
    QLOG_SUPPO().noquote() << "Upload to EMR invoked by user";
    const QPointer<MediaFilesWidget> self(this);
    UploadParams params;
    std::string publicKey;
    // The destination and the patient first, then the file.
    if (!showPatientsDialog(&params, &publicKey) || !self)
        return;
    // The params already name the server of the EMR source, so no second question about the
    // destination follows the file dialog.
    if (browseAndUploadFile(params, publicKey) && self)
        showUploadList(ui->uploadsToEMRButton);
}

void MediaFilesWidget::showUploadToFaxDialog()
{
    QLOG_SUPPO().noquote() << "Upload to fax invoked by user";
    const QPointer<MediaFilesWidget> self(this);
    UploadParams params;
    if (!showFaxContactsDialog(&params) || !self)
        return;
    if (browseAndUploadFile(params, std::string()) && self)
        showUploadList(ui->faxesSentButton);
}

// The path comes first here, so an attachment without a usable file ends the flow before any
// dialog about the destination.
void MediaFilesWidget::onUploadMediaFileToKivoSTOR()
{
    const QPointer<MediaFilesWidget> self(this);
    const QString path = selectedFileForUpload();
    if (!self || path.isEmpty())
        return;
    UploadParams params;
    if (setKivoStorKivoId(&params) && self)
        uploadFile(params, std::string(), path);
}

// The key goes along with the params, as both describe the EMR source that showPatientsDialog()
// settled on.
void MediaFilesWidget::onUploadMediaFileToEMR()
{
    const QPointer<MediaFilesWidget> self(this);
    const QString path = selectedFileForUpload();
    if (!self || path.isEmpty())
        return;
    UploadParams params;
    std::string publicKey;
    if (showPatientsDialog(&params, &publicKey) && self)
        uploadFile(params, publicKey, path);
}

void MediaFilesWidget::onUploadMediaFileToFax()
{
    const QPointer<MediaFilesWidget> self(this);
    const QString path = selectedFileForUpload();
    if (!self || path.isEmpty())
        return;
    UploadParams params;
    if (showFaxContactsDialog(&params) && self)
        uploadFile(params, std::string(), path);
}

// Repeats the upload in the selected row from its stored entry: no file, destination or patient is
// asked for, and no new uuid is made here.
void MediaFilesWidget::onUploadAgainTriggered()
{
    MediaFileUploadListModel* model = uploadModel();
    // A row below 0 means that nothing is selected, and it must not reach entry().
    if (!model || m_selectedRow < 0)
        return;
    const kx::MediaFileUpload upload = model->entry(m_selectedRow);
    if (upload.isEmpty())
        return;
    // The archive server's key as this device holds it; without it the task fetches one.
    const SipContact server =
        SipContactDao::selectOneBy(SipContactDao::ContactKivoId,
                                   QString::fromStdString(upload.kivoStorKivoId), QSqlDatabase::database());
    const std::string publicKey = server.publicKey.toStdString();
    QLOG_SUPPO().noquote() << "Upload again invoked by user for upload" << upload.id;
    if (m_uploadTasks.reupload)
        m_uploadTasks.reupload(upload, publicKey, uploadFinishedCallback());
    else
        (new kx::UploadToKivoStorTask())
            ->reuploadFile(upload, publicKey, uploadFinishedCallback(),
                           kx::UploadToKivoStorTask::IsCancelled());
}

// --- details ---

void MediaFilesWidget::onViewDetailsUploadTriggered()
{
    // Created on first use and kept as a child of the page; later calls reuse it with its size and
    // column labels.
    if (!m_uploadDetailsPopup) {
        m_uploadDetailsPopup = new MessageStatusLogPopup(this);
        m_uploadDetailsPopup->resize(700, 300);
        m_uploadDetailsPopup->setWindowTitle(QStringLiteral("View Details"));
        m_uploadDetailsPopup->setColumnLabels(
            {QStringLiteral("Time"), QStringLiteral("Event"), QStringLiteral("Details")});
    }
    // The popup still holds the rows of the upload shown last, and populateUploadDetailsData()
    // only appends.
    m_uploadDetailsPopup->clear();
    populateUploadDetailsData();
    WidgetUtil::centerOnWidget(m_uploadDetailsPopup, window());
    m_uploadDetailsPopup->show();
}

// Writes one row with the upload's uuid, then the stored events in the order the query returns
// them. With no upload selected it adds nothing and the popup stays empty.
void MediaFilesWidget::populateUploadDetailsData()
{
    MediaFileUploadListModel* model = uploadModel();
    if (!model || m_selectedRow < 0)
        return;
    const kx::MediaFileUpload upload = model->entry(m_selectedRow);
    if (upload.isEmpty())
        return;
    MessageStatusLogPopup* popup = m_uploadDetailsPopup;
    const int first = popup->addNewRow();
    popup->setData(first, 0, QStringLiteral("Upload ID"));
    popup->setData(first, 2, QString::fromStdString(upload.uploadUuid));
    for (const kx::MediaFileUploadEvent& event : kx::MediaFileUploadEventDao::selectWithUploadId(upload.id)) {
        const int row = popup->addNewRow();
        if (event.isEmpty())
            continue;
        // One text for each of the three labelled columns. The timestamp is in seconds and is
        // shown in local time: 86400 is midnight UTC on 2 January 1970, moved by the zone's
        // offset.
        const QString cells[] = {
            QDateTime::fromSecsSinceEpoch(event.timestamp).toString(Qt::TextDate),
            QString::fromStdString(kx::MediaFileUploadEvent::typeToString(event.type, model->shareType())),
            QString::fromStdString(event.message)};
        // The popup decides how many columns there are, so the index is checked against the three
        // cells: a fourth column, index 3, would get an empty text rather than a read past the
        // array.
        for (int column = 0; column < popup->columnCount(); ++column)
            popup->setData(row, column, column < 3 ? cells[column] : QString());
    }
    // Times and event names whole; the details take the rest.
    popup->table()->resizeColumnToContents(0);
    popup->table()->resizeColumnToContents(1);
}
