#pragma once

#include "ui/mainwindow/media/viewers/MediaFileViewer.h"

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

// The viewer of every file the program cannot show itself: one button that
// asks for the file in the desktop's application. What opens is up to whoever
// hears the signal.
class UnSupportedMediaFileViewer : public MediaFileViewer
{
    Q_OBJECT

public:
    explicit UnSupportedMediaFileViewer(QWidget* parent = nullptr);

    int type() const override;
    QPushButton* openInExternalViewerButton() const { return m_openInExternalViewerButton; }

signals:
    void openMediaFileInExternalViewer();

private:
    QVBoxLayout* m_verticalLayout;
    QHBoxLayout* m_horizontalLayout;
    QPushButton* m_openInExternalViewerButton;
};
