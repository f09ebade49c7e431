// The media browser's way to a plain local file for the selected item: a
// file already there, a copy decrypted on the thread pool, or a download
// followed with the progress popup first.
#include "ui/mainwindow/media/MediaFilesWidget.h"

#include "core/connect/AttachmentManager.h"
#include "duvoz/duvoz/controller/KxMediaFileManager.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadDao.h"
#include "qslog/QsLog.h"
#include "ui/models/MediaFileAttachmentListModel.h"
#include "ui/models/MediaFileUploadListModel.h"
#include "util/NestedLoop.h"
#include "util/qtpromise/QPromiseThreadPool.h"
#include "widget/ProgressBarPopup.h"
#include "widget/WidgetUtil.h"

#include <QEventLoop>

#include <memory>

using core::connect::AttachmentManager;
using core::connect::ChatMessageAttachment;
using core::connect::ChatMessageAttachmentSharedPtr;
using QtPromise::QPromise;

namespace {

// In the promise form these go to reject() as plain char pointers, so they arrive in
// requestViewer's const char* handler and not in the QString one before it.
constexpr const char* NoLongerAvailable = "This file is no longer available";
constexpr const char* BeingDownloaded = "This file is being downloaded. Please retry later.";
constexpr const char* CannotDownload = "Cannot download this file.";
constexpr const char* OldPassword =
    "This file was encrypted using old password and cannot be decrypted anymore";
constexpr const char* CannotDecrypt = "Cannot decrypt media file";

// The pool gets its own copy of the record and touches nothing else; the
// manager stores the copy's path and tells the views.
QPromise<QString> decryptMediaFile(const kx::MediaFile& mediaFile)
{
    // The lambda is mutable because decrypt() takes a pointer to a record it may change, and a
    // captured copy is const otherwise.
    return QtPromise::ThreadPool::run([copy = mediaFile]() mutable {
        if (!kx::MediaFileManager::decrypt(&copy))
            throw QtPromise::ErrorMessageException(QString::fromLatin1(CannotDecrypt), 0, 0);
        // The path is read from the copy that was decrypted; the caller's record is left as it
        // was.
        return QString::fromStdString(copy.filePathForView());
    });
}

// The path the promise gives, waited for in a nested loop the window goes on
// in; empty when it was rejected. The wait cannot be cut short: the pool's
// decryption writes its row when it ends, so a logout meanwhile waits for it.
QString waitForPath(const QPromise<QString>& promise)
{
    // The handlers hold references to these three locals, so the function must not return before
    // one of them has run.
    QString path;
    bool done = false;
    QEventLoop loop;
    promise
        .then([&](const QString& value) {
            path = value;
            done = true;
            loop.quit();
        })
        .fail([&] {
            done = true;
            loop.quit();
        });
    // A quit() before exec() has no effect in Qt, so entering the loop after a handler had already
    // run would wait for an end that never comes.
    if (!done) {
        NestedLoop nested;
        loop.exec();
    }
    return path;
}

} // namespace

// Null in uploads mode, without a selection, or when the manager is gone. Callers treat null as a
// file that is no longer available.
ChatMessageAttachmentSharedPtr MediaFilesWidget::selectedAttachment() const
{
    MediaFileAttachmentListModel* model = attachmentModel();
    AttachmentManager* manager = AttachmentManager::instance();
    if (!model || !manager || m_selectedRow < 0)
        return {};
    const int id = model->entry(m_selectedRow)->id;
    // The row's id is signed and the manager's is not: -1 would turn into 4294967295 in the cast,
    // so zero and negative ids are stopped here.
    return id > 0 ? manager->getAttachment(static_cast<unsigned int>(id)) : ChatMessageAttachmentSharedPtr();
}

// Gives an empty record in attachments mode or without a selection. Callers test isEmpty() before
// they use the file.
kx::MediaFileUpload MediaFilesWidget::selectedUpload() const
{
    MediaFileUploadListModel* model = uploadModel();
    if (!model || m_selectedRow < 0)
        return {};
    // The stored row, not the list's copy: a download or decryption since
    // the list was read changed its paths.
    const kx::MediaFileUpload listed = model->entry(m_selectedRow);
    // A listed item without a positive id has no row to look up, so the list's own copy is the
    // answer.
    return listed.id > 0 ? kx::MediaFileUploadDao::selectOneWithId(listed.id) : listed;
}

// Built anew from the list on each call, so comparing two results with isSameItem() shows whether
// the selection has moved on. Either attachmentId or uploadId is filled, depending on the mode,
// and the path stays empty for the caller to add.
MediaFileDescription MediaFilesWidget::selectedItemDescription() const
{
    MediaFileDescription description;
    if (m_selectedRow < 0 || !m_model)
        return description;
    if (MediaFileAttachmentListModel* model = attachmentModel()) {
        const MediaFileAttachmentListModel::RowData* row = model->entry(m_selectedRow);
        // The name is set before the type because mediaFileType() is given both the MIME type and
        // the name.
        description.fileName = QString::fromStdString(row->fileName);
        description.fileType = static_cast<int>(
            BaseMediaFileListModel::mediaFileType(QString::fromStdString(row->mime), description.fileName));
        description.attachmentId = static_cast<unsigned int>(row->id);
        description.uuid = QString::fromStdString(row->uuid);
    } else if (MediaFileUploadListModel* model = uploadModel()) {
        const kx::MediaFileUpload upload = model->entry(m_selectedRow);
        description.fileName = QString::fromStdString(upload.mediaFile.fileName);
        description.fileType = static_cast<int>(BaseMediaFileListModel::mediaFileType(
            QString::fromStdString(upload.mediaFile.mime), description.fileName));
        description.uploadId = upload.id;
        description.uuid = QString::fromStdString(upload.uploadUuid);
    }
    return description;
}

// --- the blocking form ---

MediaFilesWidget::FilePathFuture MediaFilesWidget::selectedItemFilePathFuture(bool startDownload)
{
    // The record starts out as failed, so a branch has to clear isFailed itself, and an early
    // return counts as unusable.
    FilePathFuture result;
    if (m_selectedRow < 0 || !m_model)
        return result;
    if (uploadModel())
        return uploadFilePathFuture(startDownload);
    const ChatMessageAttachmentSharedPtr attachment = selectedAttachment();
    if (!attachment) {
        warn(QString::fromLatin1(NoLongerAvailable));
        return result;
    }
    if (attachment->isCanView()) {
        result.filePath = attachment->filePathForView();
        result.isFailed = false;
    } else if (attachment->isCanDecrypt()) {
        // The page can be destroyed while the call below waits in its nested loop, so it is
        // checked before warn() uses it. The success branch touches just the local record.
        const QPointer<MediaFilesWidget> self(this);
        bool justDecrypted = false;
        const AttachmentManager::Error error =
            AttachmentManager::instance()->attachmentFilePath(attachment, result.filePath, justDecrypted);
        if (error == AttachmentManager::NoError) {
            result.isFailed = false;
        } else if (self) {
            // Whatever the call left in its out-parameter must not travel on beside a failure.
            result.filePath.clear();
            // Only a damaged file is called corrupted; a missing one, or a
            // folder that cannot take the copy, is told as what it is.
            const bool damaged = error == AttachmentManager::DecryptionError ||
                                 error == AttachmentManager::EncryptedFileCorruptedError;
            warn(damaged ? QStringLiteral("This file is corrupted")
                         : AttachmentManager::errorToString(error));
        }
    } else if (attachment->isCanDownload()) {
        if (startDownload)
            startAttachmentFileDownload(attachment);
        else
            warn(QString::fromLatin1(BeingDownloaded));
        // Set whether the download was started here or the user was just told to retry: in both
        // cases there is no failure and no path yet, and isUsable() is false. A start that is
        // refused is reported by startAttachmentFileDownload itself.
        result.isDownloading = true;
        result.isFailed = false;
    } else {
        warn(QString::fromLatin1(NoLongerAvailable));
    }
    return result;
}

// The order of the tests matters. A plain file needs no key, so it comes first; a missing key is
// refused before the download branch, since fetching a file that cannot be decrypted would be of
// no use.
MediaFilesWidget::FilePathFuture MediaFilesWidget::uploadFilePathFuture(bool startDownload)
{
    FilePathFuture result;
    if (!uploadModel() || m_selectedRow < 0)
        return result;
    const kx::MediaFileUpload upload = selectedUpload();
    // A reference into the local record above, which therefore has to live as long as this
    // function uses the file.
    const kx::MediaFile& file = upload.mediaFile;
    if (upload.isEmpty()) {
        warn(QString::fromLatin1(NoLongerAvailable));
    } else if (file.isCanView()) {
        result.filePath = QString::fromStdString(file.filePathForView());
        result.isFailed = false;
    } else if (!file.hasKeyToDecrypt()) {
        warn(QString::fromLatin1(OldPassword));
    } else if (file.isCanDecrypt()) {
        // On the pool while the window goes on: a large file would stop it.
        const QPointer<MediaFilesWidget> self(this);
        // An empty path stands for a rejection. The reason is not passed on by waitForPath, hence
        // the general text below, and the page may have gone during the wait, hence the check of
        // self.
        result.filePath = waitForPath(decryptMediaFile(file));
        if (!result.filePath.isEmpty())
            result.isFailed = false;
        else if (self)
            warn(QString::fromLatin1(CannotDecrypt));
    } else if (file.isCanDownload()) {
        if (!startDownload) {
            warn(QString::fromLatin1(BeingDownloaded));
        } else if (!followMediaFileDownload(file)) {
            // Returning here keeps isFailed set; falling through would report a download that is
            // not running.
            warn(QString::fromLatin1(CannotDownload));
            return result;
        }
        result.isDownloading = true;
        result.isFailed = false;
    } else {
        warn(QString::fromLatin1(NoLongerAvailable));
    }
    return result;
}

// --- the promise form ---

QPromise<QString> MediaFilesWidget::selectedItemFilePathPromise(bool startDownload)
{
    if (m_selectedRow < 0 || !m_model || (!attachmentModel() && !uploadModel()))
        return QPromise<QString>::reject("Unreachable");
    if (uploadModel())
        return uploadFilePathPromise(startDownload);
    const ChatMessageAttachmentSharedPtr attachment = selectedAttachment();
    if (!attachment)
        return QPromise<QString>::reject(NoLongerAvailable);
    if (attachment->isCanView())
        return QPromise<QString>::resolve(attachment->filePathForView());
    if (attachment->isCanDecrypt())
        return AttachmentManager::instance()->attachmentFilePathPromise(attachment);
    if (!attachment->isCanDownload())
        return QPromise<QString>::reject(NoLongerAvailable);
    if (!startDownload)
        return QPromise<QString>::reject(BeingDownloaded);
    // Set before the start, because a refused start clears the action again. Set afterwards, it
    // would remain and run at the end of some later download.
    m_afterDownloadAction = &MediaFilesWidget::onFileDownloadedAfterListViewClicked;
    // Compared with the selection when the download ends, so choosing another row in the meantime
    // drops the request to the viewer.
    m_afterDownloadItem = selectedItemDescription();
    startAttachmentFileDownload(attachment);
    // Given even if the start was refused: requestViewer ignores this value, and
    // startAttachmentFileDownload has already queued the warning.
    return QPromise<QString>::resolve(downloadingSentinel());
}

QPromise<QString> MediaFilesWidget::uploadFilePathPromise(bool startDownload)
{
    if (!uploadModel() || m_selectedRow < 0)
        return QPromise<QString>::reject("Internal application error");
    // Same order of tests as in uploadFilePathFuture, with rejections in place of warnings and no
    // nested loop: the pool's promise is handed on as it is.
    const kx::MediaFileUpload upload = selectedUpload();
    const kx::MediaFile& file = upload.mediaFile;
    if (upload.isEmpty())
        return QPromise<QString>::reject(NoLongerAvailable);
    if (file.isCanView())
        return QPromise<QString>::resolve(QString::fromStdString(file.filePathForView()));
    if (!file.hasKeyToDecrypt())
        return QPromise<QString>::reject(OldPassword);
    if (file.isCanDecrypt())
        return decryptMediaFile(file);
    if (!file.isCanDownload())
        return QPromise<QString>::reject(NoLongerAvailable);
    if (!startDownload)
        return QPromise<QString>::reject(BeingDownloaded);
    m_afterDownloadAction = &MediaFilesWidget::onFileDownloadedAfterListViewClicked;
    m_afterDownloadItem = selectedItemDescription();
    // Unlike the attachment's start, this one reports its failure by its return value, so the
    // rejection is made here.
    if (!followMediaFileDownload(file))
        return QPromise<QString>::reject(CannotDownload);
    return QPromise<QString>::resolve(downloadingSentinel());
}

// For a click the signal goes out twice: first with the name alone, then with the path. The
// promise's handlers run from the event loop, even when the file is already there, so the signal
// at the end of this method comes first.
void MediaFilesWidget::requestViewer(bool emitAtOnce, bool startDownload)
{
    // Taken once, when the request is made: the handlers compare it with the selection at the time
    // of the answer and complete a copy of it with the path.
    const MediaFileDescription description = selectedItemDescription();
    const QPointer<MediaFilesWidget> self(this);
    // A late answer for an item the user has left shows nothing.
    const auto stillSelected = [self, description] {
        // The test of self comes first, as the handlers may run after the page is gone.
        return self && self->selectedItemDescription().isSameItem(description);
    };
    selectedItemFilePathPromise(startDownload)
        .then([self, description, stillSelected](const QString& path) {
            // A download under way asks the viewer when it has ended.
            if (!stillSelected() || path == downloadingSentinel())
                return;
            MediaFileDescription shown = description;
            shown.filePath = path;
            emit self->mediaFileViewerRequested(shown);
        })
        .fail([self, stillSelected](const QString& text) {
            // Each fail handler takes the rejections of its argument's type and lets others pass
            // to the next; the last, without an argument, takes what is left. It has to stay last
            // or it would hide the specific texts.
            if (stillSelected())
                self->warn(text);
        })
        .fail([self, stillSelected](const char* text) {
            if (stillSelected())
                self->warn(QString::fromUtf8(text));
        })
        .fail([self, stillSelected] {
            if (stillSelected())
                self->warn(QStringLiteral("Unexpected error"));
        });
    // The viewer shows the name at once, while the file is being prepared.
    if (emitAtOnce)
        emit mediaFileViewerRequested(description);
}

void MediaFilesWidget::onFileDownloadedAfterListViewClicked()
{
    if (!selectedItemDescription().isSameItem(m_afterDownloadItem))
        return;
    QLOG_SUPPO() << "Emiting mediaFileViewerRequested() signal for just downloaded media file";
    // The click has already sent the name, so it is not sent again. No download is started either:
    // a file still not at hand ends in a warning and not in another round of downloading.
    requestViewer(false, false);
}

// --- downloads ---

void MediaFilesWidget::warnLater(const QString& text)
{
    // Out of the web client's or the engine's signal: the warning's own
    // loop must not run inside another object's call.
    QMetaObject::invokeMethod(
        this, [this, text] { warn(text); }, Qt::QueuedConnection);
}

void MediaFilesWidget::runLater(Action action)
{
    // A null action is allowed, so callers can pass m_afterDownloadAction unchecked. The pointer
    // is captured by value, which lets them clear the member right after this call, and Qt drops
    // the queued call if the page is destroyed first.
    if (action)
        QMetaObject::invokeMethod(
            this, [this, action] { (this->*action)(); }, Qt::QueuedConnection);
}

// Does nothing for the attachment already being followed, so a second click on it neither resets
// the popup nor starts another download.
void MediaFilesWidget::startAttachmentFileDownload(const ChatMessageAttachmentSharedPtr& attachment)
{
    AttachmentManager* manager = AttachmentManager::instance();
    if (!attachment || !manager || attachment->id == m_downloadingAttachmentId)
        return;
    createDownloadProgressBar();
    // Must follow createDownloadProgressBar, which sets this id to 0, and precede the start, so
    // that a status change raised during the start is recognised.
    m_downloadingAttachmentId = attachment->id;
    // A download the chat started already is followed as it is.
    if (!manager->downloadAttachment(attachment) &&
        attachment->status != ChatMessageAttachment::Downloading) {
        hideDownloadProgressBar();
        // Neither wish may outlive the refused download, or the next one to finish would carry it
        // out.
        m_afterDownloadAction = nullptr;
        m_openAfterDownload = false;
        warnLater(QString::fromLatin1(CannotDownload));
    }
}

bool MediaFilesWidget::followMediaFileDownload(const kx::MediaFile& mediaFile)
{
    if (!kx::MediaFileManager::isDownloadInProgress(&mediaFile)) {
        m_pendingMediaFileId = mediaFile.id;
        // A start that fails calls back at once, before it returns false:
        // that failure is told by the caller alone.
        const auto starting = std::make_shared<bool>(true);
        // The flag is shared because the callback can run long after this function has returned; a
        // reference to a local would dangle by then.
        const QPointer<MediaFilesWidget> self(this);
        kx::MediaFile copy = mediaFile;
        const bool started =
            kx::MediaFileManager::download(&copy, [self, starting](int id, const std::string& error) {
                // False during download() itself, so a failure at the start is dropped here and
                // told through the return value. Later results find the flag cleared and are
                // passed on.
                if (self && !*starting)
                    self->onMediaFileDownloadFinished(id, QString::fromStdString(error));
            });
        *starting = false;
        // Leaves before the popup is created, so a failed start never shows it.
        if (!started)
            return false;
    }
    createDownloadProgressBar();
    m_pendingMediaFileId = mediaFile.id;
    // Has to come after createDownloadProgressBar, which clears the URL; progress reports are
    // matched against it.
    m_downloadUrl = QString::fromStdString(mediaFile.url);
    // Kept for onUploadFileDownloadProgress, in case the server names no total.
    m_downloadSize = static_cast<qint64>(mediaFile.size);
    return true;
}

void MediaFilesWidget::onMediaFileDownloadFinished(int mediaFileId, const QString& error)
{
    // Following another file replaces the pending id. If 7 was followed and then 9, the end of 7
    // is logged and ignored, and the popup and the action stay in place for 9.
    if (mediaFileId != m_pendingMediaFileId) {
        QLOG_WARN() << "MediaFile (" << mediaFileId << ") download finished but current pending id is"
                    << m_pendingMediaFileId;
        return;
    }
    hideDownloadProgressBar();
    // Taken out and cleared before it is queued, so it runs once at most, and the action is free
    // to set a new one. After an error it is dropped.
    const Action action = m_afterDownloadAction;
    m_afterDownloadAction = nullptr;
    if (!error.isEmpty())
        warnLater(error);
    else
        runLater(action);
}

void MediaFilesWidget::onAttachmentStatusChanged(ChatMessageAttachmentSharedPtr attachment)
{
    // The test for 0 matters because 0 means that no attachment is followed; an attachment with id
    // 0 would otherwise match.
    if (!attachment || attachment->id != m_downloadingAttachmentId || m_downloadingAttachmentId == 0)
        return;
    if (attachment->status != ChatMessageAttachment::DownloadFailed &&
        attachment->status != ChatMessageAttachment::Downloaded)
        return;
    // Also clears the followed id, so a repeated report for the same attachment is ignored from
    // here on.
    hideDownloadProgressBar();
    if (attachment->status == ChatMessageAttachment::Downloaded) {
        attachmentFileDownloaded(attachment);
    } else {
        m_openAfterDownload = false;
        warnLater(QStringLiteral("Download failed. Please try later."));
    }
    // Comes last because attachmentFileDownloaded reads the action; after a failure this is what
    // discards it.
    m_afterDownloadAction = nullptr;
}

void MediaFilesWidget::attachmentFileDownloaded(const ChatMessageAttachmentSharedPtr& attachment)
{
    // The action and the opening are independent of each other, and one download may lead to both.
    runLater(m_afterDownloadAction);
    m_afterDownloadAction = nullptr;
    if (!m_openAfterDownload)
        return;
    m_openAfterDownload = false;
    const QPointer<MediaFilesWidget> self(this);
    // Opening may decrypt in a nested loop: from the event loop, never
    // inside the engine's signal.
    QMetaObject::invokeMethod(
        this,
        [self, attachment] {
            // Checked again because time passes between the queueing and this run: the manager may
            // be gone, or the attachment may have left the Downloaded state.
            AttachmentManager* manager = AttachmentManager::instance();
            if (!self || !manager || attachment->status != ChatMessageAttachment::Downloaded)
                return;
            QString failure;
            const AttachmentManager::Error error = manager->openAttachment(attachment, &failure);
            // self is tested a second time, since the page can disappear in the nested loop of
            // openAttachment.
            if (self && error != AttachmentManager::NoError)
                self->warn(AttachmentManager::openFailureText(error, failure));
        },
        Qt::QueuedConnection);
}

void MediaFilesWidget::onAttachmentProgressChanged(ChatMessageAttachmentSharedPtr attachment)
{
    if (attachment && m_progressPopup && m_downloadingAttachmentId != 0 &&
        attachment->id == m_downloadingAttachmentId)
        m_progressPopup->setValue(attachment->progress);
}

// With 50 bytes received, a total of -1 and a recorded size of 200 the result is 25. A total of 0,
// or below -1, gives -1, as does an unknown total without a recorded size.
int MediaFilesWidget::downloadPercent(qint64 bytesReceived, qint64 bytesTotal, qint64 recordedSize)
{
    if (bytesTotal == -1)
        bytesTotal = recordedSize;
    else if (bytesTotal < 0)
        return -1;
    if (bytesTotal <= 0)
        return -1;
    // Multiplied first, in 64 bits, since dividing first would give 0 until the end. The result is
    // rounded down, 199 of 200 being 99, and exceeds 100 when the recorded size is too small: 300
    // of 200 gives 150.
    return static_cast<int>(bytesReceived * 100 / bytesTotal);
}

void MediaFilesWidget::onUploadFileDownloadProgress(QString downloadUuid, qlonglong bytesReceived,
                                                    qlonglong bytesTotal)
{
    // The id is compared with the file's URL. Both are empty when no media file is followed, so an
    // empty id must be refused before the comparison.
    if (downloadUuid.isEmpty() || downloadUuid != m_downloadUrl || !m_progressPopup)
        return;
    // The bar leaves values outside 0 to 100 alone.
    m_progressPopup->setValue(downloadPercent(bytesReceived, bytesTotal, m_downloadSize));
}

// One popup, owned by the page, serves attachments and media files alike. Callers set the id or
// URL to follow after this call, never before it.
void MediaFilesWidget::createDownloadProgressBar()
{
    if (!m_progressPopup)
        m_progressPopup = new ProgressBarPopup(this);
    // Over the window as it is now, which may have moved since the last time.
    WidgetUtil::centerOnActiveWindow(m_progressPopup);
    m_progressPopup->reset();
    m_progressPopup->show();
    // Clearing both keys makes the popup drop whatever it followed before, so progress of the
    // earlier download no longer moves the bar.
    m_downloadingAttachmentId = 0;
    m_downloadUrl.clear();
}

// Can be called before any popup exists. The after-download action and the open flag are left
// alone: dealing with them is up to the caller, which may still need them.
void MediaFilesWidget::hideDownloadProgressBar()
{
    if (m_progressPopup)
        m_progressPopup->hide();
    m_downloadingAttachmentId = 0;
    m_downloadUrl.clear();
}
