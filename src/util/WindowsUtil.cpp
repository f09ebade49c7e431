/*
 * Makes proposed file names acceptable to other systems, fits them into the path limit, and passes
 * DPI questions on to the platform layer. The two name functions do not call each other. Cleaning
 * can lengthen a name by one character, while shortening measures the name exactly as given, so a
 * caller that needs both should clean first.
 */
#include "util/WindowsUtil.h"

#include "qslog/QsLog.h"
#include "util/platform/Dpi.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

const QString& forbiddenCharacters()
{
    static const QString characters = QStringLiteral("<>:\"/\\|?*");
    return characters;
}

const QStringList& reservedNames()
{
    static const QStringList names = {
        QStringLiteral("CON"),  QStringLiteral("PRN"),  QStringLiteral("AUX"),  QStringLiteral("NUL"),
        QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"), QStringLiteral("COM4"),
        QStringLiteral("COM5"), QStringLiteral("COM6"), QStringLiteral("COM7"), QStringLiteral("COM8"),
        QStringLiteral("COM9"), QStringLiteral("LPT1"), QStringLiteral("LPT2"), QStringLiteral("LPT3"),
        QStringLiteral("LPT4"), QStringLiteral("LPT5"), QStringLiteral("LPT6"), QStringLiteral("LPT7"),
        QStringLiteral("LPT8"), QStringLiteral("LPT9")};
    return names;
}

} // namespace

QString WindowsUtil::removeFilenameForbiddenCharacters(QString fileName)
{
    const QLatin1Char replacement('_');
    for (QChar& c : fileName) {
        if (c.unicode() < 32 || forbiddenCharacters().contains(c))
            c = replacement;
    }
    // The whole name, or the part before its first dot, must match: "nul.txt" becomes "_nul.txt",
    // while "console" stays as it is.
    for (const QString& reserved : reservedNames()) {
        if (fileName.compare(reserved, Qt::CaseInsensitive) == 0 ||
            (fileName.startsWith(reserved, Qt::CaseInsensitive) && fileName.size() > reserved.size() &&
             fileName.at(reserved.size()) == QLatin1Char('.'))) {
            fileName.prepend(replacement);
            break;
        }
    }
    // Only the last character is replaced, so "a.." becomes "a._"; an empty name passes through
    // unchanged.
    if (fileName.endsWith(QLatin1Char(' ')) || fileName.endsWith(QLatin1Char('.')))
        fileName[fileName.size() - 1] = replacement;
    return fileName;
}

QString WindowsUtil::truncateFileNameToFitMaxPath(const QString& directory, QString fileName, int reserve)
{
    // A directory of 258 characters still leaves room for the separator and a one-character name.
    if (directory.size() > MaxPath - 2) {
        QLOG_ERROR() << "Directory path exceeds MAX_PATH, file can be inaccessible at dir:" << directory;
        return fileName;
    }
    const int total = directory.size() + fileName.size() + 1;
    if (total <= MaxPath)
        return fileName;

    const QString suffix = QFileInfo(fileName).suffix();
    // Directory, separator and the shortened name come to MaxPath - 1.
    int budget = MaxPath - 2 - directory.size();
    // The suffix and its dot come out of the budget: with a directory of 200 characters and the
    // suffix "pdf", 58 - 4 leaves 54, and 200 + 1 + 54 + 4 is 259.
    if (!suffix.isEmpty())
        budget -= suffix.size() + 1;
    if (QFileInfo::exists(directory + QDir::separator() + fileName))
        budget -= reserve;
    // Never end the kept part inside a surrogate pair: half a character is no valid name.
    if (budget >= 1 && budget <= fileName.size() && fileName.at(budget - 1).isHighSurrogate())
        --budget;
    // A long directory, suffix or reserve can use up the whole budget.
    if (budget < 1) {
        QLOG_ERROR() << "Directory and proposed file name exceed MAX_PATH and cannot reasonably truncate the "
                        "file name:"
                     << directory + QDir::separator() + fileName;
        return fileName;
    }
    // The budget always ends before the suffix's dot here, so the suffix is not doubled.
    QString shortened = fileName.left(budget);
    if (!suffix.isEmpty())
        shortened += QLatin1Char('.') + suffix;
    QLOG_WARN()
        << qUtf8Printable(
               QStringLiteral(
                   "Directory and proposed file name exceed MAX_PATH (%1), truncated propsed file name to:")
                   .arg(total))
        << shortened;
    return shortened;
}

int WindowsUtil::systemDpi()
{
    return platform::systemDpi();
}

int WindowsUtil::monitorDpi()
{
    return platform::monitorDpi();
}

bool WindowsUtil::setProcessDpiAwareness(ProcessDpiAwareness awareness)
{
    switch (awareness) {
    case NotAware:
        return platform::setHighDpiScaling(true);
    // Both aware modes act alike, as the platform call only takes on or off.
    case SystemDpiAware:
    case PerMonitorDpiAware:
        return platform::setHighDpiScaling(false);
    }
    // Reached only by a value outside the enumeration.
    return false;
}

bool WindowsUtil::setProcessDpiAware()
{
    return setProcessDpiAwareness(SystemDpiAware);
}

int WindowsUtil::setThreadDpiAwarenessContext(ProcessDpiAwareness awareness)
{
    Q_UNUSED(awareness);
    return -1;
}
