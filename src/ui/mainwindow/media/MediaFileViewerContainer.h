#pragma once

#include "ui/mainwindow/media/MediaFileDescription.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class MediaFilesWidget;
class MediaFileUploadEventTableModel;
class MediaFileViewer;

namespace Ui {
class MediaFileViewerContainer;
}

// The main window's media page: the file the Media Files browser asked to
// show, in the image viewer or, for any other kind, the viewer that offers
// the desktop's application; for an upload, above all "File: …, UUID: …"
// and the upload's events, which a button hides and shows again. Each
// request replaces the viewer; one without a local file shows none.
//
// GUI thread only.
class MediaFileViewerContainer : public QWidget
{
    Q_OBJECT

public:
    explicit MediaFileViewerContainer(QWidget* parent = nullptr);
    ~MediaFileViewerContainer() override;

    // The browser that opens a shown file in the desktop's application;
    // without one the other-files viewer's button is disabled.
    void setMediaFilesWidget(MediaFilesWidget* mediaFilesWidget);

    // Null while no viewer is shown.
    MediaFileViewer* viewer() const { return m_viewer; }
    MediaFileUploadEventTableModel* uploadEventTableModel() const { return m_uploadEventTableModel; }
    const MediaFileDescription& shownDescription() const { return m_shown; }

public slots:
    void onMediaFileViewerRequested(const MediaFileDescription& description);
    void onViewUploadEventsButtonClicked();

private:
    void deleteViewer();
    void insertViewer(MediaFileViewer* viewer);
    void showImageViewer(const MediaFileDescription& description);
    void showUnSupportedMediaFileViewer(const MediaFileDescription& description);
    void onOpenInExternalViewerRequested();

    std::unique_ptr<Ui::MediaFileViewerContainer> ui;
    MediaFileViewer* m_viewer = nullptr;
    QPointer<MediaFilesWidget> m_mediaFilesWidget;
    MediaFileUploadEventTableModel* m_uploadEventTableModel;
    // What the viewer shows: its button opens this file, whatever the
    // browser has selected since.
    MediaFileDescription m_shown;
};
