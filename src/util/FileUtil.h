#pragma once

#include <QString>
#include <QtGlobal>

// Sizes as short texts and simple path arithmetic, with "/" as separator.
class FileUtil
{
public:
    // The size in the largest fitting unit of powers of 1024 ("1.50 KB"), with
    // exactly `decimals` digits after a point; below 1024 (negative sizes
    // included) the whole number of bytes ("5 B").
    static QString humanReadableSize(qint64 bytes, int decimals);

    static bool isPathRelative(const QString& path);

    // The rest of `path` after `base` ("/logs/a.txt" below "/data"); the whole
    // path when it does not lie below the base.
    static QString relativePath(const QString& base, const QString& path);
    // The base, a separator unless the base ends with one, and the relative path.
    static QString absolutePath(const QString& base, const QString& relative);
};
