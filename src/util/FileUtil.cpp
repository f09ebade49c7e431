/*
 * Turns byte counts into short texts, and takes a base off a path or puts one in front. The two
 * path functions compare and join plain text, so "..", symbolic links and differences in letter
 * case are not resolved.
 */
#include "util/FileUtil.h"

#include <QFileInfo>

namespace {

const QChar separator = QLatin1Char('/');

} // namespace

QString FileUtil::humanReadableSize(qint64 bytes, int decimals)
{
    // Largest unit first, because the loop takes the first one that fits: 1536 bytes with two
    // decimals skips TB, GB and MB and gives "1.50 KB".
    static const struct
    {
        qint64 unit;
        const char* pattern;
    } units[] = {
        {Q_INT64_C(1) << 40, "%1 TB"},
        {Q_INT64_C(1) << 30, "%1 GB"},
        {Q_INT64_C(1) << 20, "%1 MB"},
        {Q_INT64_C(1) << 10, "%1 KB"},
    };
    for (const auto& unit : units) {
        if (bytes >= unit.unit) {
            const double value = static_cast<double>(bytes) / static_cast<double>(unit.unit);
            // QString::number is locale-independent: a point, no grouping.
            return QString::fromLatin1(unit.pattern).arg(QString::number(value, 'f', decimals));
        }
    }
    return QStringLiteral("%1 B").arg(bytes);
}

bool FileUtil::isPathRelative(const QString& path)
{
    return QFileInfo(path).isRelative();
}

QString FileUtil::relativePath(const QString& base, const QString& path)
{
    // "/data" is no base of "/database/x": the base must end at a separator.
    if (!base.isEmpty() && path.startsWith(base) &&
        (base.endsWith(separator) || path.size() == base.size() || path.at(base.size()) == separator)) {
        // The separator stays unless the base has it: "/data/a.txt" gives "/a.txt" below "/data"
        // but "a.txt" below "/data/".
        return path.mid(base.size());
    }
    return path;
}

QString FileUtil::absolutePath(const QString& base, const QString& relative)
{
    QString path = base;
    if (!path.endsWith(separator))
        path += separator;
    return path + relative;
}
