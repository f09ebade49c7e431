/*
 * Shows one media item at a time. A request sets up the upload part of the page, drops the old
 * viewer, and builds a new one only when the description has a local path. The description is kept
 * along with the viewer, so a later press of the viewer's button opens the file on show. The
 * viewer is created, placed in the layout and deleted here.
 */
#include "ui/mainwindow/media/MediaFileViewerContainer.h"

#include "ui/mainwindow/media/viewers/ImageMediaFileViewer.h"
#include "ui/mainwindow/media/MediaFilesWidget.h"
#include "ui/mainwindow/media/viewers/UnSupportedMediaFileViewer.h"
#include "ui/models/BaseMediaFileListModel.h"
#include "ui/models/MediaFileUploadEventTableModel.h"

#include "ui_MediaFileViewerContainer.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QPushButton>

MediaFileViewerContainer::MediaFileViewerContainer(QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::MediaFileViewerContainer>()),
      m_uploadEventTableModel(new MediaFileUploadEventTableModel(this))
{
    ui->setupUi(this);
    ui->mediaFileUploadEventsTableView->setModel(m_uploadEventTableModel);
    QHeaderView* header = ui->mediaFileUploadEventsTableView->horizontalHeader();
    header->setStretchLastSection(true);
    header->resizeSection(0, 200);
    header->resizeSection(1, 200);
    connect(ui->toggleUpladEventsTableButton, &QPushButton::clicked, this,
            &MediaFileViewerContainer::onViewUploadEventsButtonClicked);
}

MediaFileViewerContainer::~MediaFileViewerContainer() = default;

void MediaFileViewerContainer::setMediaFilesWidget(MediaFilesWidget* mediaFilesWidget)
{
    m_mediaFilesWidget = mediaFilesWidget;
    // The browser may be set while a viewer is already up, so the button is brought into step
    // here. The cast gives null for an image viewer and for no viewer.
    if (auto* viewer = qobject_cast<UnSupportedMediaFileViewer*>(m_viewer))
        viewer->openInExternalViewerButton()->setEnabled(m_mediaFilesWidget != nullptr);
}

void MediaFileViewerContainer::onMediaFileViewerRequested(const MediaFileDescription& description)
{
    ui->mediaFileUploadUiContainer->setVisible(description.isMediaFileUpload());
    if (description.isMediaFileUpload())
        m_uploadEventTableModel->setUploadDatabaseId(description.uploadId);
    // Gone before the path is looked at, so a request without a file leaves no earlier file on
    // show.
    deleteViewer();
    m_shown = description;
    ui->uuidLabel->setText(QStringLiteral("File: %1, UUID: %2").arg(description.fileName, description.uuid));
    if (description.filePath.isEmpty())
        return;
    if (description.fileType == static_cast<int>(MediaFileType::Image))
        showImageViewer(description);
    else
        showUnSupportedMediaFileViewer(description);
}

void MediaFileViewerContainer::deleteViewer()
{
    if (!m_viewer)
        return;
    ui->mainVerticalLayout->removeWidget(m_viewer);
    delete m_viewer;
    // Cleared so that viewer() answers null and a second call returns at once.
    m_viewer = nullptr;
}

void MediaFileViewerContainer::insertViewer(MediaFileViewer* viewer)
{
    // Above everything else, taking the height; without a viewer the spacer
    // at the bottom keeps an upload's line and events at the top.
    ui->mainVerticalLayout->insertWidget(0, viewer, 1);
    m_viewer = viewer;
}

void MediaFileViewerContainer::showImageViewer(const MediaFileDescription& description)
{
    // The path may name a file that has since gone; no viewer is made then and m_viewer stays
    // null.
    if (!QFileInfo::exists(description.filePath))
        return;
    auto* viewer = new ImageMediaFileViewer(this);
    insertViewer(viewer);
    // loadImageAsync() takes no path, so the path has to be set before it.
    viewer->setFilePath(description.filePath);
    viewer->loadImageAsync();
}

void MediaFileViewerContainer::showUnSupportedMediaFileViewer(const MediaFileDescription&)
{
    auto* viewer = new UnSupportedMediaFileViewer(this);
    insertViewer(viewer);
    viewer->openInExternalViewerButton()->setEnabled(m_mediaFilesWidget != nullptr);
    connect(viewer, &UnSupportedMediaFileViewer::openMediaFileInExternalViewer, this,
            &MediaFileViewerContainer::onOpenInExternalViewerRequested);
}

void MediaFileViewerContainer::onOpenInExternalViewerRequested()
{
    if (m_mediaFilesWidget)
        m_mediaFilesWidget->openFileInExternalViewer(m_shown);
}

void MediaFileViewerContainer::onViewUploadEventsButtonClicked()
{
    QTableView* table = ui->mediaFileUploadEventsTableView;
    // isHidden() reads the table's own flag. isVisible() would also be false while the page itself
    // is off screen, and the caption would then go the wrong way.
    const bool visible = !table->isHidden();
    QString text = ui->toggleUpladEventsTableButton->text();
    // Swaps just the one word and keeps the rest of the caption. The match is case-sensitive, so
    // the caption has to hold "Hide" or "Show" in that spelling.
    if (visible)
        text.replace(QStringLiteral("Hide"), QStringLiteral("Show"));
    else
        text.replace(QStringLiteral("Show"), QStringLiteral("Hide"));
    ui->toggleUpladEventsTableButton->setText(text);
    table->setVisible(!visible);
}
