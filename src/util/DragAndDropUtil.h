#pragma once

#include <QString>
#include <QStringList>

#if defined(QT_GUI_LIB)
#include <QDropEvent>
#endif

class QMimeData;

// The local file a drag carries, and tests of its suffix. The work is done on
// the drag's MIME data (QtCore); the event forms below exist for the widgets,
// which are the only code that links QtGui.
class DragAndDropUtil
{
public:
    // The absolute local path of the first URL when it is a file URL; empty
    // for no URLs and for any other scheme.
    static QString pathFromMimeData(const QMimeData* data);
    // Whether that path ends with the text (its dot included if wanted), in any letter case.
    static bool isFileWithSuffix(const QMimeData* data, const QString& suffix);
    // Whether the path's suffix (after the last dot of its file name) is in the list, in any letter case.
    static bool isFileWithSuffix(const QMimeData* data, const QStringList& suffixes);

#if defined(QT_GUI_LIB)
    static QString pathFromDropEvent(const QDropEvent* event);
    static bool isFileWithSuffix(const QDragEnterEvent* event, const QString& suffix);
    static bool isFileWithSuffix(const QDragEnterEvent* event, const QStringList& suffixes);
#endif
};

#if defined(QT_GUI_LIB)
inline QString DragAndDropUtil::pathFromDropEvent(const QDropEvent* event)
{
    return event ? pathFromMimeData(event->mimeData()) : QString();
}

inline bool DragAndDropUtil::isFileWithSuffix(const QDragEnterEvent* event, const QString& suffix)
{
    return event && isFileWithSuffix(event->mimeData(), suffix);
}

inline bool DragAndDropUtil::isFileWithSuffix(const QDragEnterEvent* event, const QStringList& suffixes)
{
    return event && isFileWithSuffix(event->mimeData(), suffixes);
}
#endif
