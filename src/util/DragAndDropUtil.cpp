#include "util/DragAndDropUtil.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

QString DragAndDropUtil::pathFromMimeData(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return QString();
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty())
        return QString();
    const QUrl& url = urls.first();
    if (url.scheme() != QLatin1String("file"))
        return QString();
    // The path as the file system knows it: absolute, decoded, with a host
    // kept as a network path ("//host/share/...").
    return url.toLocalFile();
}

bool DragAndDropUtil::isFileWithSuffix(const QMimeData* data, const QString& suffix)
{
    const QString path = pathFromMimeData(data);
    return !path.isEmpty() && path.endsWith(suffix, Qt::CaseInsensitive);
}

bool DragAndDropUtil::isFileWithSuffix(const QMimeData* data, const QStringList& suffixes)
{
    const QString path = pathFromMimeData(data);
    return !path.isEmpty() && suffixes.contains(QFileInfo(path).suffix(), Qt::CaseInsensitive);
}
