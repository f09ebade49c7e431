#pragma once

#include <QString>
#include <QWidget>

// What the media viewer page shows one file with. The page gives it the
// file's local path; `type()` tells which MediaFileType the viewer is for.
class MediaFileViewer : public QWidget
{
public:
    using QWidget::QWidget;

    // A MediaFileType value (ui/models/BaseMediaFileListModel.h).
    virtual int type() const = 0;

    const QString& filePath() const { return m_filePath; }
    void setFilePath(const QString& filePath) { m_filePath = filePath; }

private:
    QString m_filePath;
};
