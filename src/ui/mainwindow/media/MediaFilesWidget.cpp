/*
 * Runs the media browser: one list view that shows either the chat attachments or the uploads of
 * one share type. Model and delegate are exchanged as a pair on a switch, and the search text and
 * archive flag kept here are handed to each new model. A click or a context menu records the row
 * together with the item found in it, and the open, archive and delete actions work from that
 * record. When the model resets, the record is checked against the list and dropped if the row now
 * holds something else.
 */
#include "ui/mainwindow/media/MediaFilesWidget.h"

#include "core/connect/AttachmentManager.h"
#include "core/connect/RiruDodevar.h"
#include "duvoz/duvoz/controller/KxMediaFileManager.h"
#include "duvoz/duvoz/controller/kivostor/KxKivoStorClient.h"
#include "duvoz/duvoz/dao/KxMediaFileDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadDao.h"
#include "duvoz/duvoz/dao/chat/KxChatMessageDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "qslog/QsLog.h"
#include "ui/mainwindow/media/MediaFilesItemDelegate.h"
#include "ui/models/MediaFileAttachmentListModel.h"
#include "ui/models/MediaFileUploadListModel.h"
#include "util/picture/PictureCache.h"
#include "webclient/WebClient.h"
#include "widget/ModalLoop.h"
#include "widget/PopupSheet.h"
#include "widget/ProgressBarPopup.h"
#include "widget/RichText.h"

#include "ui_MediaFilesWidget.h"

#include <QButtonGroup>
#include <QElapsedTimer>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QThread>
#include <QUrl>

using core::connect::AttachmentManager;
using core::connect::ChatMessageAttachment;
using core::connect::ChatMessageAttachmentSharedPtr;
using ShareType = kx::MediaFileUpload::ShareType;

MediaFilesWidget::MediaFilesWidget(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::MediaFilesWidget>())
{
    // Lets the description be carried by a queued signal.
    qRegisterMetaType<MediaFileDescription>();
    ui->setupUi(this);
    // Without this policy the view does not emit customContextMenuRequested().
    ui->listView->setContextMenuPolicy(Qt::CustomContextMenu);
    ui->backButton->hide();

    // The category buttons and the upload buttons share this widget as
    // parent, so auto-exclusion would make them one group: checking "All"
    // on entering an upload list would uncheck the upload button that chose it.
    auto* categories = new QButtonGroup(this);
    for (QPushButton* button : {ui->allCategoryButton, ui->docsCategoryButton, ui->photoCategoryButton,
                                ui->audioCategoryButton, ui->videoCategoryButton}) {
        button->setAutoExclusive(false);
        categories->addButton(button);
        connect(button, &QPushButton::clicked, this, &MediaFilesWidget::onMediaFilesButtonClicked);
    }
    auto* uploads = new QButtonGroup(this);
    for (QPushButton* button : {ui->uploadsToKivoSTORButton, ui->uploadsToEMRButton, ui->faxesSentButton}) {
        button->setAutoExclusive(false);
        uploads->addButton(button);
        connect(button, &QPushButton::clicked, this, &MediaFilesWidget::onUploadButtonClicked);
    }

    connect(ui->listView, &QWidget::customContextMenuRequested, this,
            &MediaFilesWidget::onListViewCustomContextMenuRequested);
    connect(ui->listView, &QAbstractItemView::doubleClicked, this,
            &MediaFilesWidget::onListViewDoubleClicked);
    connect(ui->listView, &QAbstractItemView::clicked, this, &MediaFilesWidget::onListViewClicked);
    // A row's thumbnail is decoded off the GUI thread when first painted; the
    // list paints again once it is.
    connect(PictureCache::instance(), &PictureCache::decoded, ui->listView->viewport(),
            QOverload<>::of(&QWidget::update));
    connect(ui->backButton, &QPushButton::clicked, this, &MediaFilesWidget::resetToDefaultState);
    connect(ui->showArchivedCheckBox, &QCheckBox::toggled, this,
            &MediaFilesWidget::onShowArchivedCheckBoxToggled);

    // setChecked() emits no clicked(), so no list is filtered here; showEvent() sets up the
    // attachment list.
    ui->allCategoryButton->setChecked(true);
    // Comes last, since a notification writes to the upload buttons, which have to exist by then.
    kx::MediaFileUploadNotifier::instance()->subscribe(this);
}

MediaFilesWidget::~MediaFilesWidget()
{
    // Once this returns no notification reaches the page, queued ones included.
    kx::MediaFileUploadNotifier::instance()->unsubscribe(this);
}

void MediaFilesWidget::setWebClient(WebClient* webClient)
{
    // Cuts all connections from the former client to this page. Otherwise its progress would still
    // arrive, and setting the same client twice would deliver each progress signal twice.
    if (m_webClient)
        disconnect(m_webClient, nullptr, this, nullptr);
    m_webClient = webClient;
    if (webClient)
        connect(webClient, &WebClient::fileDownloadProgress, this,
                &MediaFilesWidget::onUploadFileDownloadProgress);
}

void MediaFilesWidget::setRiruDodevar(core::connect::RiruDodevar* engine)
{
    if (m_engine)
        disconnect(m_engine, nullptr, this, nullptr);
    m_engine = engine;
    if (!engine)
        return;
    connect(engine, &core::connect::RiruDodevar::chatMessageAttachmentStatusChanged, this,
            &MediaFilesWidget::onAttachmentStatusChanged);
    connect(engine, &core::connect::RiruDodevar::chatMessageAttachmentProgressChanged, this,
            &MediaFilesWidget::onAttachmentProgressChanged);
    // The attachment list follows the engine it was made with.
    if (attachmentModel()) {
        // Deleted first because setMediaFilesAttachmentModel() returns early while an attachment
        // model is in place.
        deleteModel();
        setMediaFilesAttachmentModel();
        // setModelCommon() passes on the search and archive filters but not the category, so the
        // checked button's category is applied here.
        onMediaFilesButtonClicked();
    }
}

void MediaFilesWidget::setPrompts(Prompts prompts)
{
    m_prompts = std::move(prompts);
}

void MediaFilesWidget::warn(const QString& text)
{
    // A prompt that has been set takes the place of the sheet.
    if (m_prompts.warning) {
        m_prompts.warning(window(), text);
        return;
    }
    // The texts may name a file or carry a server's words: never logged.
    PopupSheet::execWarning(window(), QString(), text, QStringLiteral("media file warning"));
}

bool MediaFilesWidget::ask(const PopupSheet::Text& text)
{
    if (m_prompts.question)
        return m_prompts.question(window(), text.text());
    return PopupSheet::execQuestion(window(), text, QStringLiteral("media file deletion"));
}

QListView* MediaFilesWidget::listView() const
{
    return ui->listView;
}

bool MediaFilesWidget::isUploadsMode() const
{
    // The mode is read from the class of the current model, not from a flag, so the two cannot
    // disagree.
    return uploadModel() != nullptr;
}

MediaFileAttachmentListModel* MediaFilesWidget::attachmentModel() const
{
    // Null in the uploads mode and also while there is no model; callers use it as the test for
    // the mode.
    return qobject_cast<MediaFileAttachmentListModel*>(m_model);
}

MediaFileUploadListModel* MediaFilesWidget::uploadModel() const
{
    return qobject_cast<MediaFileUploadListModel*>(m_model);
}

void MediaFilesWidget::setSearchFilter(const QString& text)
{
    if (text == m_searchFilter)
        return;
    // Kept even when there is no model yet, because setModelCommon() gives it to the next one.
    m_searchFilter = text;
    if (m_model)
        m_model->setSearchFilter(text);
}

bool MediaFilesWidget::canUploadToKivoStor()
{
    KxDatabase::Connection database = KxDatabase::database();
    // Needs both an open database and at least one KivoSTOR in it. The connection is tested first
    // because the query dereferences it.
    return database && !kx::KivoStorClient::kivoStors(*database).empty();
}

bool MediaFilesWidget::isFaxSupportedFileType() const
{
    // Reads the selected item, so a row has to be selected before the call; createContextMenu()
    // does so before it asks.
    switch (static_cast<MediaFileType>(selectedItemDescription().fileType)) {
    case MediaFileType::Text:
    case MediaFileType::Pdf:
    case MediaFileType::PowerPoint:
    case MediaFileType::Excel:
    case MediaFileType::Rtf:
    case MediaFileType::Word:
    case MediaFileType::Image:
        return true;
    default:
        return false;
    }
}

// --- modes and lists ---

void MediaFilesWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window coming back from the task bar keeps the page as it was.
    if (event->spontaneous())
        return;
    // Each show by the program itself starts in the attachments mode with "All" checked.
    resetToDefaultState();
    // Emits toggled() only if the box was checked. The handler then clears the flag on the model
    // that the reset has just put in place and counts the uploads again.
    ui->showArchivedCheckBox->setChecked(false);
}

void MediaFilesWidget::setLayoutVisible(QLayout* layout, bool visible)
{
    for (int i = 0; i < layout->count(); ++i) {
        // Only push buttons placed directly in the layout are changed. Spacers and nested layouts
        // have no widget, and the cast turns that null into a skip.
        if (auto* button = qobject_cast<QPushButton*>(layout->itemAt(i)->widget()))
            button->setVisible(visible);
    }
}

void MediaFilesWidget::resetToDefaultState()
{
    setLayoutVisible(ui->categoryButtonsLayout, true);
    ui->backButton->hide();
    ui->backButton->setChecked(false);
    // No upload list is chosen in the attachments mode.
    QButtonGroup* uploads = ui->uploadsToKivoSTORButton->group();
    // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted
    // for the loop and put back after it.
    uploads->setExclusive(false);
    for (QAbstractButton* button : uploads->buttons())
        button->setChecked(false);
    uploads->setExclusive(true);
    setLayoutVisible(ui->mediaCategoryButtonsLayout, true);
    ui->allCategoryButton->setChecked(true);
    // Coming from an upload list this makes a new model and clears the selection; an attachment
    // model already in place is kept as it is.
    setMediaFilesAttachmentModel();
    // Called directly because checking the button above emits no clicked().
    onMediaFilesButtonClicked();
    updateUploadCategoryButtonsText();
    ui->listView->scrollToTop();
}

void MediaFilesWidget::onUploadButtonClicked()
{
    // Has to come first: uploadModel() is null in the attachments mode and is used below.
    setMediaFilesUploadModel();
    // The faxes button needs no test of its own, since its values are the ones left when neither
    // of the other two is checked.
    ShareType shareType = ShareType::Fax;
    QString title = QStringLiteral("Faxes sent");
    if (ui->uploadsToKivoSTORButton->isChecked()) {
        shareType = ShareType::KivoStor;
        title = QStringLiteral("Uploads to KivoSTOR");
    } else if (ui->uploadsToEMRButton->isChecked()) {
        shareType = ShareType::Emr;
        title = QStringLiteral("Uploads to EMR");
    }
    ui->backButton->setText(title);
    uploadModel()->setShareType(shareType);
    setLayoutVisible(ui->categoryButtonsLayout, false);
    ui->backButton->show();
    ui->allCategoryButton->setChecked(true);
    // The category filter is applied on a click, not on entering the list:
    // the list starts with every kind (its model's own "none").
    ui->listView->scrollToTop();
}

void MediaFilesWidget::deleteModel()
{
    // Also protects the view's built-in delegate: with no model set by this page, there is no
    // delegate of ours to delete.
    if (!m_model)
        return;
    // Fetched before it is replaced, as the view could not return it afterwards. The view owns
    // neither model nor delegate, so both are detached first and then deleted; a paint in between
    // cannot reach a deleted model.
    QAbstractItemDelegate* delegate = ui->listView->itemDelegate();
    ui->listView->setModel(nullptr);
    ui->listView->setItemDelegate(nullptr);
    delete m_model;
    m_model = nullptr;
    delete delegate;
}

void MediaFilesWidget::setModelCommon(BaseMediaFileListModel* model, QStyledItemDelegate* delegate)
{
    deleteModel();
    m_model = model;
    // Both filters go in before the view gets the model and before modelReset is connected, so a
    // reset they cause does not reach onModelReset().
    model->setSearchFilter(m_searchFilter);
    model->setArchivedFilter(m_showArchived);
    ui->listView->setItemDelegate(delegate);
    ui->listView->setModel(model);
    connect(model, &QAbstractItemModel::modelReset, this, &MediaFilesWidget::onModelReset);
    // The recorded row belonged to the former model and means nothing in this one.
    select(-1);
}

void MediaFilesWidget::setMediaFilesAttachmentModel()
{
    if (attachmentModel())
        return;
    // Model and delegate are children of the page, which covers its destruction; on a switch
    // deleteModel() deletes them earlier.
    auto* model = new MediaFileAttachmentListModel(m_engine, this);
    setModelCommon(model, new MediaFilesAttechmentItemDelegate(model, this));
}

void MediaFilesWidget::setMediaFilesUploadModel()
{
    if (uploadModel())
        return;
    auto* model = new MediaFileUploadListModel(this);
    setModelCommon(model, new MediaFilesUploadItemDelegate(model, this));
}

void MediaFilesWidget::select(int row)
{
    // The row is set first because selectedItemDescription() takes no argument. The description is
    // stored with it so that onModelReset() can tell later whether the row still holds the same
    // item.
    m_selectedRow = row;
    m_selected = selectedItemDescription();
}

void MediaFilesWidget::onModelReset()
{
    // Rows move when items come or go: an action must never reach another
    // item than the one the user picked.
    if (m_selectedRow < 0)
        return;
    // A list that fetches its rows as the view reaches them has none yet:
    // those down to the selected row come first.
    while (m_selectedRow >= m_model->rowCount() && m_model->canFetchMore(QModelIndex()))
        m_model->fetchMore(QModelIndex());
    // The row number alone proves nothing. If row 3 was picked and a new item comes in at the top,
    // row 3 holds another id; the selection is then dropped, not moved to row 4.
    if (m_selectedRow < m_model->rowCount() && selectedItemDescription().isSameItem(m_selected)) {
        // A reset clears the view's current index, so it is set again for the item that stayed in
        // place.
        ui->listView->setCurrentIndex(m_model->index(m_selectedRow));
        return;
    }
    select(-1);
}

void MediaFilesWidget::onMediaFilesButtonClicked()
{
    using MediaType = kx::MediaFile::MediaType;
    // The buttons' states are read, not the signal's sender, so resetToDefaultState() and
    // setRiruDodevar() can call this directly. None remains if no category is checked.
    MediaType mediaType = MediaType::None;
    if (ui->docsCategoryButton->isChecked())
        mediaType = MediaType::Document;
    else if (ui->allCategoryButton->isChecked())
        mediaType = MediaType::All;
    else if (ui->photoCategoryButton->isChecked())
        mediaType = MediaType::Image;
    else if (ui->audioCategoryButton->isChecked())
        mediaType = MediaType::Audio;
    else if (ui->videoCategoryButton->isChecked())
        mediaType = MediaType::Video;
    if (!m_model)
        return;
    if (uploadModel())
        MediaFileUploadListModel::fixMediaFilesWithoutMime();
    m_model->setMediaType(mediaType);
}

void MediaFilesWidget::onShowArchivedCheckBoxToggled(bool checked)
{
    if (checked == m_showArchived)
        return;
    // Set before the model and the counters are updated, since the counts below read it. It also
    // decides whether the context menu offers "Archive" or "Restore", and it is passed to models
    // made later.
    m_showArchived = checked;
    if (m_model)
        m_model->setArchivedFilter(checked);
    updateUploadCategoryButtonsText();
}

void MediaFilesWidget::updateUploadCategoryButtonsText()
{
    QElapsedTimer timer;
    timer.start();
    // The first number is the successful uploads, the second the total: 3 successful out of 5
    // faxes gives "Faxes sent (3/5)".
    const struct
    {
        QPushButton* button;
        const char* text;
        ShareType shareType;
    } counters[] = {
        {ui->uploadsToKivoSTORButton, "Uploads to KivoSTOR (%1/%2)", ShareType::KivoStor},
        {ui->uploadsToEMRButton, "Uploads to EMR (%1/%2)", ShareType::Emr},
        {ui->faxesSentButton, "Faxes sent (%1/%2)", ShareType::Fax},
    };
    for (const auto& counter : counters) {
        // Both counts take the archive flag, so they cover the same set and change together with
        // the check box.
        const int total = kx::MediaFileUploadDao::countWithShareType(counter.shareType, m_showArchived);
        const int done =
            kx::MediaFileUploadDao::countSuccessfulWithShareType(counter.shareType, m_showArchived);
        counter.button->setText(QString::fromLatin1(counter.text).arg(done).arg(total));
    }
    QLOG_INFO() << "updateUploadCategoryButtonsText() time:" << timer.nsecsElapsed() / 1e9 << "s";
}

void MediaFilesWidget::onMediaFileUploadEvent(Event, int)
{
    // The handler changes widgets, so it has to run on the page's own thread; debug builds check
    // this. The event and the id are not used, because all three counters are read again.
    Q_ASSERT(QThread::currentThread() == thread());
    updateUploadCategoryButtonsText();
}

// --- clicks ---

void MediaFilesWidget::onListViewClicked(const QModelIndex& index)
{
    if (!index.isValid() || !m_model)
        return;
    select(index.row());
    requestViewer(true, true);
}

void MediaFilesWidget::onListViewDoubleClicked(const QModelIndex& index)
{
    if (!index.isValid() || !m_model)
        return;
    // Recorded here as well, so that opening does not depend on the click handler having run
    // first.
    select(index.row());
    openMediaFileInExternalViewer();
}

void MediaFilesWidget::openMediaFileInExternalViewer()
{
    if (m_selectedRow < 0 || !m_model)
        return;
    // A model that is not the attachment model is taken to be the upload model.
    if (attachmentModel())
        onOpenAttachmentTriggered();
    else
        onOpenUploadTriggered();
}

void MediaFilesWidget::openFileInExternalViewer(const MediaFileDescription& item)
{
    // An item without a local file is left alone: no download is started and no message is shown.
    // The item comes from the caller, so the browser's own selection plays no part.
    if (item.filePath.isEmpty())
        return;
    // Logs the two ids only, not the file's name or path.
    QLOG_SUPPO() << "Opening media file in external viewer, attachment" << item.attachmentId << "upload"
                 << item.uploadId;
    openInDefaultApp(item.filePath, item.fileName);
}

void MediaFilesWidget::openInDefaultApp(const QString& path, const QString& fileName)
{
    // Through the session's opener, which refuses what could run as a program.
    AttachmentManager* manager = AttachmentManager::instance();
    QString refusal;
    QString failure;
    // A refusal has a text of its own and is shown as it is; otherwise the failure is put into the
    // general "cannot open" text. Without a manager both strings are empty and the general text is
    // used.
    if (!manager || !manager->openFileInDefaultApp(path, fileName, &refusal, &failure))
        warnLater(refusal.isEmpty() ? AttachmentManager::cannotOpenText(failure) : refusal);
}

void MediaFilesWidget::onOpenAttachmentTriggered()
{
    const ChatMessageAttachmentSharedPtr attachment = selectedAttachment();
    AttachmentManager* manager = AttachmentManager::instance();
    if (!attachment || !manager)
        return;
    if (attachment->status == ChatMessageAttachment::ToDownload ||
        attachment->status == ChatMessageAttachment::DownloadFailed) {
        // With no file to open yet, the wish to open it is noted and the download started. The
        // flag is set first, so it is in place however soon the status changes.
        m_openAfterDownload = true;
        startAttachmentFileDownload(attachment);
        return;
    }
    // Turns null if the page is destroyed during openAttachment(), so warn() is not called on a
    // deleted page.
    const QPointer<MediaFilesWidget> self(this);
    QString failure;
    const AttachmentManager::Error error = manager->openAttachment(attachment, &failure);
    if (self && error != AttachmentManager::NoError)
        warn(AttachmentManager::openFailureText(error, failure));
}

void MediaFilesWidget::onOpenUploadTriggered()
{
    const QPointer<MediaFilesWidget> self(this);
    const FilePathFuture future = uploadFilePathFuture(false);
    // Covers two cases after the call: the page was destroyed meanwhile, or no usable file came
    // out of it.
    if (!self || !future.isUsable())
        return;
    // Looked up only now, since a pointer into the list taken before the call might no longer
    // hold. Without an entry the file is still opened, with an empty name.
    const kx::MediaFileUpload* upload = uploadModel() ? uploadModel()->rowData(m_selectedRow) : nullptr;
    openInDefaultApp(future.filePath,
                     upload ? QString::fromStdString(upload->mediaFile.fileName) : QString());
}

// --- context menu, archive and delete ---

QMenu* MediaFilesWidget::createContextMenu(const QPoint& pos)
{
    const QModelIndex index = ui->listView->indexAt(pos);
    // A request on empty space clears the selection and gives no menu, so no action can fall on a
    // row picked earlier.
    if (!index.isValid() || !m_model) {
        select(-1);
        return nullptr;
    }
    // The slots take no arguments and act on the recorded row, so the row under the pointer is
    // recorded before any entry is added.
    select(index.row());
    // Has no parent: the caller owns it and has to delete it.
    auto* menu = new QMenu;
    // Queued: the entry's work (a question, a decryption) runs once the
    // menu's own loop has returned, never inside it.
    const auto entry = [this, menu](const QString& text, void (MediaFilesWidget::*slot)()) {
        QAction* action = menu->addAction(text);
        // The posted call needs only its receiver, this page, so it still runs if the menu has
        // been deleted by then.
        connect(action, &QAction::triggered, this, slot, Qt::QueuedConnection);
        return action;
    };
    const QString archive = m_showArchived ? QStringLiteral("Restore") : QStringLiteral("Archive");
    if (uploadModel()) {
        entry(QStringLiteral("Open"), &MediaFilesWidget::onOpenUploadTriggered);
        entry(QStringLiteral("View details"), &MediaFilesWidget::onViewDetailsUploadTriggered);
        entry(QStringLiteral("Upload again"), &MediaFilesWidget::onUploadAgainTriggered);
        entry(archive, &MediaFilesWidget::onArchiveUploadTriggered);
        entry(QStringLiteral("Delete"), &MediaFilesWidget::onDeleteUploadTriggered);
        return menu;
    }
    entry(QStringLiteral("Open"), &MediaFilesWidget::onOpenAttachmentTriggered);
    entry(QStringLiteral("View related message"), &MediaFilesWidget::onViewRelatedMessageTriggered);
    entry(archive, &MediaFilesWidget::onArchiveAttachmentTriggered);
    entry(QStringLiteral("Delete"), &MediaFilesWidget::onDeleteAttachmentTriggered);
    // The three sending entries are offered for attachments only, each under its own condition,
    // which is tested anew whenever the menu is built.
    if (canUploadToKivoStor())
        entry(QStringLiteral("Upload to KivoSTOR"), &MediaFilesWidget::onUploadMediaFileToKivoSTOR);
    if (canUploadToEmr())
        entry(QStringLiteral("Upload to EMR"), &MediaFilesWidget::onUploadMediaFileToEMR);
    // Faxing also depends on the file's kind, which is read from the row recorded above.
    if (canSendFax() && isFaxSupportedFileType())
        entry(QStringLiteral("Send as Fax"), &MediaFilesWidget::onUploadMediaFileToFax);
    return menu;
}

void MediaFilesWidget::onListViewCustomContextMenuRequested(const QPoint& pos)
{
    // Deletes the menu, and its actions with it, when this handler returns.
    std::unique_ptr<QMenu> menu(createContextMenu(pos));
    if (!menu)
        return;
    // Its entries act through their own connections. The request's position
    // is the viewport's: mapped from there, the menu opens at the pointer.
    ModalLoop::exec(menu.get(), ui->listView->viewport()->mapToGlobal(pos));
}

void MediaFilesWidget::onViewRelatedMessageTriggered()
{
    MediaFileAttachmentListModel* model = attachmentModel();
    if (!model || m_selectedRow < 0)
        return;
    const std::string uuid = model->entry(m_selectedRow)->uuid;
    if (uuid.empty())
        return;
    KxDatabase::Connection database = KxDatabase::database();
    const kx::ChatMessage message =
        KxBaseDao<kx::ChatMessage>::selectOneBy(kx::ChatMessageDao::Uuid, uuid, 0, *database);
    // If the message is not in the database, nothing happens. The attachment knows its message by
    // uuid, while the signal carries the id from the record found.
    if (!message.isEmpty())
        emit viewChatMessageRequested(message.id);
}

void MediaFilesWidget::onArchiveAttachmentTriggered()
{
    if (MediaFileAttachmentListModel* model = attachmentModel())
        model->setAttachmentArchived(m_selectedRow, !m_showArchived);
}

void MediaFilesWidget::onDeleteAttachmentTriggered()
{
    if (MediaFileAttachmentListModel* model = attachmentModel())
        model->setAttachmentDeleted(m_selectedRow);
}

void MediaFilesWidget::onArchiveUploadTriggered()
{
    MediaFileUploadListModel* model = uploadModel();
    if (!model || m_selectedRow < 0)
        return;
    // A copy, whose address can be handed to the manager without touching the list's own entry.
    kx::MediaFileUpload upload = model->entry(m_selectedRow);
    if (upload.isEmpty())
        return;
    // On failure the wording follows the direction of the attempt, as the menu entry did.
    if (!kx::MediaFileManager::setArchived(&upload, !m_showArchived))
        warn(m_showArchived ? tr("The file could not be restored.") : tr("The file could not be archived."));
}

void MediaFilesWidget::onDeleteUploadTriggered()
{
    MediaFileUploadListModel* model = uploadModel();
    if (!model || m_selectedRow < 0)
        return;
    kx::MediaFileUpload upload = model->entry(m_selectedRow);
    if (upload.isEmpty())
        return;
    // The name in the question comes from the stored file record, read by id, not from the list's
    // copy.
    const kx::MediaFile file = kx::MediaFileDao::selectOneWithId(upload.mediaFile.id);
    // The page may be destroyed while the question is open. The guard is then null and nothing is
    // removed, whatever the answer was.
    const QPointer<MediaFilesWidget> self(this);
    // The text is markup, so the name is escaped: a "<" in it has to appear as a character and not
    // start a tag.
    const bool yes =
        ask(PopupSheet::Text::markup(QStringLiteral("<html>Are you sure you want to delete:<br><strong>") +
                                     RichText::escape(QString::fromStdString(file.fileName)) +
                                     QStringLiteral("</strong>?")));
    // The upload read before the question is the one asked about, whatever
    // the list shows now.
    if (self && yes)
        kx::MediaFileManager::remove(&upload);
}
