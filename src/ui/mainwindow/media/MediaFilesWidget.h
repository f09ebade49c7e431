#pragma once

#include "duvoz/duvoz/controller/kivostor/KxUploadToKivoStorTask.h"
#include "duvoz/duvoz/model/KxMediaFile.h"
#include "duvoz/duvoz/model/KxMediaFileUploadNotifier.h"
#include "models/ChatMessageAttachment.h"
#include "ui/mainwindow/media/MediaFileDescription.h"
#include "util/qtpromise/QPromise.h"
#include "widget/PopupSheet.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class BaseMediaFileListModel;
class MediaFileAttachmentListModel;
class MediaFileUploadListModel;
class MessageStatusLogPopup;
class ProgressBarPopup;
class QDialog;
class QPushButton;
class QLayout;
class QListView;
class QMenu;
class QModelIndex;
class QStyledItemDelegate;
class WebClient;

namespace Ui {
class MediaFilesWidget;
}

namespace core::connect {
class RiruDodevar;
}

// The roster's Media Files page: the attachments of the user's chats by
// kind, or the user's uploads to an archive server, an EMR or a fax line
// (one kind at a time, behind the three upload buttons with their
// "done/total" counters), with the roster's search text and "Show Archived
// Only" applied to either list. A click asks the viewer for the item at once
// and again once a plain local file is at hand (decrypted on the thread pool,
// or downloaded first with the progress popup); a late answer for an item no
// longer selected shows nothing. Open, Archive or Restore and Delete act on
// the selected item.
//
// The file access comes in two forms: the blocking one gives a record and
// shows its own warnings (a decryption is waited for in a nested loop, so
// the window goes on); the promise one shows nothing and is rejected with a
// plain text. The download this page follows is one attachment or one media
// file at a time, with the progress popup.
//
// GUI thread only. The page runs no SQL of its own beyond the counts and the
// lookups of kxlib's table classes on the GUI thread's connection.
class MediaFilesWidget : public QWidget, public kx::MediaFileUploadSubscriber
{
    Q_OBJECT

public:
    // The blocking form's result: usable when neither flag is set and the
    // path is not empty. `isFailed` means the user has been told why.
    struct FilePathFuture
    {
        QString filePath;
        bool isFailed = true;
        bool isDownloading = false;

        bool isUsable() const { return !isFailed && !isDownloading && !filePath.isEmpty(); }
    };

    // The promise forms' value while a download is under way: the viewer is
    // asked by the after-download action instead.
    static QString downloadingSentinel() { return QStringLiteral("<downloading>"); }

    // How the page tells and asks the user: the popup sheets over the window
    // unless set (tests answer themselves).
    struct Prompts
    {
        std::function<void(QWidget* parent, const QString& text)> warning;
        std::function<bool(QWidget* parent, const QString& text)> question;
        std::function<void(QWidget* parent, const QString& text)> information;
        // The file dialog of the upload flows; an empty path when cancelled.
        std::function<QString(QWidget* parent, const QString& caption, const QString& folder)> openFile;
        // Runs a chooser dialog (the archive destination) to its result.
        std::function<int(QDialog* dialog)> runDialog;
    };

    using UploadParams = kx::UploadToKivoStorTask::UploadParams;
    using UploadCallback = kx::UploadToKivoStorTask::Callback;
    // Where uploads and retries go: kxlib's upload task unless set.
    struct UploadTasks
    {
        std::function<void(const UploadParams& params, const std::string& filePath, const std::string& thumbnail,
                           const std::string& publicKey, UploadCallback done)>
            upload;
        std::function<void(const kx::MediaFileUpload& upload, const std::string& publicKey, UploadCallback done)>
            reupload;
    };

    explicit MediaFilesWidget(QWidget* parent = nullptr);
    ~MediaFilesWidget() override;

    void setWebClient(WebClient* webClient);
    void setRiruDodevar(core::connect::RiruDodevar* engine);
    void setPrompts(Prompts prompts);
    void setUploadTasks(UploadTasks tasks);

    // The roster's search text; passed to the list shown.
    void setSearchFilter(const QString& text);
    QString searchFilter() const { return m_searchFilter; }
    bool showArchived() const { return m_showArchived; }

    // Whether the user's groups have an archive server to upload to.
    static bool canUploadToKivoStor();
    // Text, PDF, office documents, RTF and pictures; false with nothing selected.
    bool isFaxSupportedFileType() const;
    // Any file may go to an EMR.
    static bool isEmrSupportedFileType() { return true; }
    // The feature is on for the user and the program has the chooser.
    bool canUploadToEmr() const;
    bool canSendFax() const;
    // Null until the first "View details".
    MessageStatusLogPopup* uploadDetailsPopup() const { return m_uploadDetailsPopup; }

    // The list shown; null before the first reset.
    BaseMediaFileListModel* model() const { return m_model; }
    bool isUploadsMode() const;
    int selectedRow() const { return m_selectedRow; }
    QListView* listView() const;
    // Null until the first download this page followed.
    ProgressBarPopup* downloadProgressPopup() const { return m_progressPopup; }
    unsigned int downloadingAttachmentId() const { return m_downloadingAttachmentId; }
    int pendingMediaFileId() const { return m_pendingMediaFileId; }
    QString downloadUrl() const { return m_downloadUrl; }

    // The menu of the item at `pos` of the list view (in its viewport), for
    // the caller to run and delete; null outside every row, which also
    // clears the selection.
    QMenu* createContextMenu(const QPoint& pos);

    // --- file access (MediaFilesWidgetFileAccess.cpp) ---
    // The selected item without a local path; empty without a selection.
    MediaFileDescription selectedItemDescription() const;
    FilePathFuture selectedItemFilePathFuture(bool startDownload);
    FilePathFuture uploadFilePathFuture(bool startDownload);
    QtPromise::QPromise<QString> selectedItemFilePathPromise(bool startDownload);
    QtPromise::QPromise<QString> uploadFilePathPromise(bool startDownload);
    void startAttachmentFileDownload(const core::connect::ChatMessageAttachmentSharedPtr& attachment);
    void createDownloadProgressBar();
    void hideDownloadProgressBar();
    // The popup's value for a media file download's progress: the recorded
    // size stands in for an unknown total (-1); -1 for no usable total.
    static int downloadPercent(qint64 bytesReceived, qint64 bytesTotal, qint64 recordedSize);

    void onMediaFileUploadEvent(Event event, int uploadId) override;

    // Hands the item's local file to the desktop's application: the file the
    // viewer shows, whatever is selected now. Nothing without a path; a file
    // that could run as a program is refused, and the user told why.
    void openFileInExternalViewer(const MediaFileDescription& item);

signals:
    void viewChatMessageRequested(int messageId);
    void mediaFileViewerRequested(const MediaFileDescription& mediaFile);

public slots:
    // The attachments mode with "All": what every showing of the page starts with.
    void resetToDefaultState();
    void openMediaFileInExternalViewer();
    void updateUploadCategoryButtonsText();

    void onListViewClicked(const QModelIndex& index);
    void onListViewDoubleClicked(const QModelIndex& index);
    void onListViewCustomContextMenuRequested(const QPoint& pos);
    void onOpenAttachmentTriggered();
    void onViewRelatedMessageTriggered();
    void onArchiveAttachmentTriggered();
    void onDeleteAttachmentTriggered();
    void onOpenUploadTriggered();
    void onArchiveUploadTriggered();
    void onDeleteUploadTriggered();
    void onMediaFilesButtonClicked();
    void onUploadButtonClicked();
    void onShowArchivedCheckBoxToggled(bool checked);

    // --- uploads (MediaFilesWidgetUpload.cpp) ---
    // From the main menu: a file from disk, then the destination.
    void showUploadToKivoStorDialog();
    void showUploadToEmrDialog();
    void showUploadToFaxDialog();
    // From the attachment menu: the selected attachment's file.
    void onUploadMediaFileToKivoSTOR();
    void onUploadMediaFileToEMR();
    void onUploadMediaFileToFax();
    void onUploadAgainTriggered();
    void onViewDetailsUploadTriggered();

    void onAttachmentStatusChanged(core::connect::ChatMessageAttachmentSharedPtr attachment);
    void onAttachmentProgressChanged(core::connect::ChatMessageAttachmentSharedPtr attachment);
    void onUploadFileDownloadProgress(QString downloadUuid, qlonglong bytesReceived, qlonglong bytesTotal);

protected:
    void showEvent(QShowEvent* event) override;

private:
    using Action = void (MediaFilesWidget::*)();

    // Shows or hides every push button of the layout.
    static void setLayoutVisible(QLayout* layout, bool visible);
    void setModelCommon(BaseMediaFileListModel* model, QStyledItemDelegate* delegate);
    void deleteModel();
    void setMediaFilesAttachmentModel();
    void setMediaFilesUploadModel();
    MediaFileAttachmentListModel* attachmentModel() const;
    MediaFileUploadListModel* uploadModel() const;
    // After a reset of the list: the selection stays only while its row
    // still names the item it named.
    void onModelReset();
    void select(int row);

    // The file handed to the desktop, or the reason it is not, told the user.
    void openInDefaultApp(const QString& path, const QString& fileName);
    void warn(const QString& text);
    // From the event loop: for callers inside another object's signal.
    void warnLater(const QString& text);
    void runLater(Action action);
    bool ask(const PopupSheet::Text& text);

    // --- uploads ---
    void inform(const QString& text);
    // False when the user cancelled the choice or there is no archive server.
    bool setKivoStorKivoId(UploadParams* params);
    bool refuseWithoutKivoStor(const UploadParams& params);
    // True when an upload was started.
    bool browseAndUploadFile(UploadParams params, const std::string& publicKey);
    // False when refused (no archive server at all; the user was told).
    bool uploadFile(UploadParams params, const std::string& publicKey, const QString& filePath);
    UploadCallback uploadFinishedCallback();
    bool showPatientsDialog(UploadParams* params, std::string* publicKey);
    bool showFaxContactsDialog(UploadParams* params);
    // The selected attachment's file when it is here at once; empty otherwise (the user was told).
    QString selectedFileForUpload();
    // The uploads of the destination the button names, archived ones not shown.
    void showUploadList(QPushButton* button);
    void populateUploadDetailsData();

    // --- file access ---
    core::connect::ChatMessageAttachmentSharedPtr selectedAttachment() const;
    kx::MediaFileUpload selectedUpload() const;
    // Starts the media file's download unless one runs, and follows it with
    // the popup; false when it cannot start.
    bool followMediaFileDownload(const kx::MediaFile& mediaFile);
    void onMediaFileDownloadFinished(int mediaFileId, const QString& error);
    void attachmentFileDownloaded(const core::connect::ChatMessageAttachmentSharedPtr& attachment);
    void onFileDownloadedAfterListViewClicked();
    // Asks for the selected item's file and hands a path, or a warning, on
    // when it comes, unless the selection moved on meanwhile.
    void requestViewer(bool emitAtOnce, bool startDownload);

    std::unique_ptr<Ui::MediaFilesWidget> ui;
    QPointer<WebClient> m_webClient;
    QPointer<core::connect::RiruDodevar> m_engine;
    Prompts m_prompts;

    BaseMediaFileListModel* m_model = nullptr;
    int m_selectedRow = -1;
    // What the selected row named when it was selected.
    MediaFileDescription m_selected;
    QString m_searchFilter;
    bool m_showArchived = false;

    unsigned int m_downloadingAttachmentId = 0;
    int m_pendingMediaFileId = 0;
    QString m_downloadUrl;
    qint64 m_downloadSize = 0;
    Action m_afterDownloadAction = nullptr;
    // The item the after-download action is for.
    MediaFileDescription m_afterDownloadItem;
    bool m_openAfterDownload = false;
    ProgressBarPopup* m_progressPopup = nullptr;

    UploadTasks m_uploadTasks;
    MessageStatusLogPopup* m_uploadDetailsPopup = nullptr;
};
