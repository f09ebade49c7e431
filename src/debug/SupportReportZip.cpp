/*
 * Lists and unpacks a zip of log files with QuaZip. extract walks the entries in zip order: name
 * and type are checked first, then the folders on the way are made one by one, then the content is
 * streamed out and compared with the size and checksum the zip states. The first failure ends the
 * walk with a reason, and extract then clears the target folder. createFolder supplies the fresh,
 * empty folder that this relies on.
 */
#include "debug/SupportReportZip.h"

#include "debug/LogArchive.h"
#include "qslog/QsLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <cerrno>

#include <zlib.h>

#include <sys/stat.h>

namespace {

constexpr qint64 extractBlockSize = 131072;
// Unix file type bits of an entry's external attributes (made on Unix).
constexpr quint32 unixTypeMask = 0170000;
constexpr quint32 unixRegularFile = 0100000;
constexpr quint32 unixDirectory = 0040000;
constexpr int unixHost = 3;

// Only plain files and folders come out of a report: a link, a device or a
// pipe would point the viewer (or a later write) somewhere else.
bool isPlainEntry(const QuaZipFileInfo64& info)
{
    if (info.isSymbolicLink())
        return false;
    // The high byte of versionCreated names the system that made the entry. Only for Unix are the
    // upper 16 bits of externalAttr read as a file mode.
    if ((info.versionCreated >> 8) != unixHost)
        return true;
    // For example 0x81800000 >> 16 is 0100600, whose type bits 0100000 mean a regular file. A
    // link's 0120777 leaves 0120000 and is refused. Type 0 passes, as such an entry carries no
    // file type at all.
    const quint32 type = (info.externalAttr >> 16) & unixTypeMask;
    return type == 0 || type == unixRegularFile || type == unixDirectory;
}

bool writeEntry(QuaZip* zip, const QuaZipFileInfo64& info, const QString& target, QString* error)
{
    QuaZipFile entry(zip);
    const QByteArray password = LogArchive::method1().toLatin1();
    const bool opened = info.isEncrypted() ? entry.open(QIODevice::ReadOnly, password.constData())
                                           : entry.open(QIODevice::ReadOnly);
    if (!opened) {
        *error = QStringLiteral("Cannot read the entry ") + info.name;
        return false;
    }
    QFile file(target);
    // NewOnly: a name that appears twice, or anything already there, is
    // never written through.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = QStringLiteral("Cannot write ") + target + QStringLiteral(": ") + file.errorString();
        return false;
    }
    // Done while the file is still empty, before any content goes in.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    quint64 size = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    while (!entry.atEnd()) {
        const QByteArray block = entry.read(extractBlockSize);
        // An empty block can mean the end or a read error; the checks after the loop tell which.
        if (block.isEmpty())
            break;
        size += quint64(block.size());
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block.constData()), uInt(block.size()));
        if (file.write(block) != block.size()) {
            *error = QStringLiteral("Cannot write ") + target + QStringLiteral(": ") + file.errorString();
            return false;
        }
    }
    // Kept before close(), which stores its own result in the same place.
    const int readError = entry.getZipError();
    entry.close();
    // A wrong password or a damaged entry shows here: minizip checks the
    // checksum only of an entry read to its very end.
    if (readError != UNZ_OK || entry.getZipError() != UNZ_OK || size != info.uncompressedSize || crc != info.crc) {
        *error = QStringLiteral("Cannot read the entry ") + info.name;
        return false;
    }
    // Data still buffered is written here, so that a late write error fails the entry instead of
    // passing unnoticed in the destructor.
    return file.flush();
}

// mkdir sets the mode as it creates the folder, so there is no moment with wider rights. It also
// leaves errno for createFolder to look at.
bool makePrivateFolder(const QString& path)
{
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0;
}

bool extractEntries(QuaZip* zip, const QString& folder, QString* error)
{
    int files = 0;
    // goToNextFile() returns false at the end of the zip as well as on an error, hence the
    // getZipError() check after the loop.
    for (bool more = zip->goToFirstFile(); more; more = zip->goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip->getCurrentFileInfo(&info)) {
            *error = QStringLiteral("Cannot read the zip's directory");
            return false;
        }
        if (!SupportReportZip::isContainedEntryName(info.name) || !isPlainEntry(info)) {
            *error = QStringLiteral("Refused entry: ") + info.name;
            return false;
        }
        // "logs\a//b.txt" becomes "logs/a/b.txt", which gives three steps. cleanPath also drops a
        // trailing slash, so whether the entry is a folder is read from the raw name.
        const QString relative = QDir::cleanPath(QString(info.name).replace(QLatin1Char('\\'), QLatin1Char('/')));
        const QStringList steps = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        const bool isFolder = info.name.endsWith(QLatin1Char('/')) || info.name.endsWith(QLatin1Char('\\'));
        // Each folder on the way is made here, privately; one that exists
        // was made by this loop, since the target started empty.
        QString path = folder;
        // For "a/b/c.txt" this makes "a" and "a/b" and leaves the last step to writeEntry; for the
        // folder entry "a/b/" it makes both.
        for (int i = 0; i < steps.size() - (isFolder ? 0 : 1); ++i) {
            path += QLatin1Char('/') + steps.at(i);
            const QFileInfo step(path);
            // The link test is needed besides exists() and isDir(), because those two follow a
            // link to its target.
            if (step.isSymLink() || (step.exists() && !step.isDir()) || (!step.exists() && !makePrivateFolder(path))) {
                *error = QStringLiteral("Cannot make the folder ") + path;
                return false;
            }
        }
        if (isFolder)
            continue;
        if (!writeEntry(zip, info, folder + QLatin1Char('/') + relative, error))
            return false;
        ++files;
    }
    if (zip->getZipError() != UNZ_OK) {
        *error = QStringLiteral("Cannot read the zip's directory");
        return false;
    }
    // Folder entries are not counted, so a zip of folders alone fails too.
    if (files == 0) {
        *error = QStringLiteral("The zip holds no file");
        return false;
    }
    return true;
}

} // namespace

// The names are passed on as stored, including ones that extract would refuse. After a failure the
// list may hold the names read so far.
bool SupportReportZip::entryNames(const QString& zipPath, QStringList* names)
{
    names->clear();
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdUnzip))
        return false;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile())
        names->append(zip.getCurrentFileName());
    return zip.getZipError() == UNZ_OK;
}

bool SupportReportZip::isContainedEntryName(const QString& name)
{
    // A zero character would end the name early once it reaches a system call, so the path checked
    // and the path used would differ.
    if (name.isEmpty() || name.contains(QChar(0)))
        return false;
    // Windows tools write backslashes; either separator counts.
    const QString slashed = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (slashed.startsWith(QLatin1Char('/')))
        return false;
    // Refuses "C:/x" and also "C:x"; any first character counts, so "1:x" is refused as well.
    if (slashed.size() >= 2 && slashed.at(1) == QLatin1Char(':'))
        return false;
    for (const QString& step : slashed.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Whole steps are compared: "..a" passes, while "a/../b" is refused even though it would
        // resolve to a place inside.
        if (step == QLatin1String(".."))
            return false;
    }
    // A name such as "./" cleans to "." and would stand for the target folder itself.
    return !QDir::cleanPath(slashed).isEmpty() && QDir::cleanPath(slashed) != QLatin1String(".");
}

QString SupportReportZip::createFolder(const QString& parent, const QString& baseName)
{
    if (parent.isEmpty() || !isContainedEntryName(baseName) || baseName.contains(QLatin1Char('/')) ||
        baseName.contains(QLatin1Char('\\')))
        return QString();
    // mkdir fails on any name that exists, a dangling link included.
    QString candidate = parent + QLatin1Char('/') + baseName;
    // The first pass tries the plain name and each later pass the suffix set by the one before, so
    // 10000 passes end with "-9998".
    for (int suffix = 0; suffix < 10000; ++suffix) {
        if (makePrivateFolder(candidate))
            return candidate;
        // Only a taken name is worth another try; a missing parent or a lack of rights would fail
        // for the next name too.
        if (errno != EEXIST)
            return QString();
        candidate = parent + QLatin1Char('/') + baseName + QStringLiteral("-%1").arg(suffix);
    }
    return QString();
}

// The folder must be empty on entry: after a failure everything in it is removed, not just what
// this call wrote.
bool SupportReportZip::extract(const QString& zipPath, const QString& folder, QString* error)
{
    QString ignored;
    // Lets the helpers write a reason without testing for null.
    QString* reason = error ? error : &ignored;
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdUnzip)) {
        *reason = QStringLiteral("Not a readable zip file");
        return false;
    }
    if (extractEntries(&zip, folder, reason))
        return true;
    QLOG_WARN() << "The support report cannot be unpacked:" << *reason;
    // Nothing half-unpacked stays; the folder itself is the caller's.
    const QFileInfoList written =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : written)
        removeTree(entry.absoluteFilePath());
    return false;
}

bool SupportReportZip::removeTree(const QString& path)
{
    const QFileInfo top(path);
    // Links are handled before anything else, since isDir() is also true for a link to a folder
    // and the walk would then empty that folder. A dangling link is caught here too, although
    // exists() is false for it.
    if (top.isSymLink() || (top.exists() && !top.isDir()))
        return QFile::remove(path);
    if (!top.exists())
        return true;
    // Hidden and System bring in dot files and dangling links; one left behind would make the
    // rmdir below fail.
    const QFileInfoList entries = QDir(path).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::DirsFirst);
    for (const QFileInfo& entry : entries) {
        if (!removeTree(entry.absoluteFilePath()))
            return false;
    }
    return QDir().rmdir(path);
}
