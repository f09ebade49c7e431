/*
 * Finds the program the desktop associates with a file and builds the arguments to start it on
 * that file. defaultApplicationFor takes the file's MIME type with its aliases and ancestors,
 * reads the association lists and caches of the XDG folders, and tries the application ids they
 * name in order of preference. An id is resolved to a desktop entry, whose keys are checked and
 * whose Exec value goes through execArguments; the first entry to pass all of this wins. Nothing
 * is kept between calls, so a changed association counts at the next one.
 */
#include "util/platform/DesktopApplications.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>

namespace platform {

namespace {

using Group = QHash<QString, QString>;
using KeyFile = QHash<QString, Group>;

// The groups and keys of a freedesktop key file; localized keys are kept
// under their full names ("Name[de]") and so never shadow the plain one.
KeyFile readKeyFile(const QString& path)
{
    // A file that cannot be opened gives no groups, just as an empty one does, so callers can pass
    // paths that may not exist.
    KeyFile groups;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return groups;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    QString group;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        // Drops a line without "=", one with an empty key, and any key that stands before the
        // first group header.
        if (equals <= 0 || group.isEmpty())
            continue;
        const QString key = line.left(equals).trimmed();
        // The first of a repeated key counts, as the desktop's own readers take it.
        if (!groups[group].contains(key))
            groups[group].insert(key, line.mid(equals + 1).trimmed());
    }
    return groups;
}

// Splits a semicolon list and drops blank items: "a.desktop;;b.desktop;" gives two ids, the
// closing semicolon adding none.
QStringList listValue(const QString& value)
{
    QStringList items;
    for (const QString& item : value.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (!item.trimmed().isEmpty())
            items << item.trimmed();
    }
    return items;
}

// A relative path counts as unset, since it would depend on the folder the program was started in.
QString environmentPath(const char* name, const QString& fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() || !QDir::isAbsolutePath(value) ? fallback : value;
}

// Relative items are dropped one by one, and the fallback is used only when none is left:
// "/a:b:/c" gives "/a" and "/c".
QStringList environmentPaths(const char* name, const QStringList& fallback)
{
    QStringList paths;
    for (const QString& path : qEnvironmentVariable(name).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(path))
            paths << path;
    }
    return paths.isEmpty() ? fallback : paths;
}

// Both lists run in falling precedence; the searches stop at the first usable hit, so the order
// decides which application is chosen.
struct Folders
{
    QStringList mimeappsLists;   // in the order they are asked
    QStringList applicationDirs; // the data folders' "applications"
};

Folders xdgFolders()
{
    const QString home = QDir::homePath();
    const QString configHome = environmentPath("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
    const QStringList configDirs = environmentPaths("XDG_CONFIG_DIRS", {QStringLiteral("/etc/xdg")});
    const QString dataHome = environmentPath("XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
    const QStringList dataDirs =
        environmentPaths("XDG_DATA_DIRS", {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")});
    // The desktop-specific lists have lower-case names: "ubuntu:GNOME" leads to
    // "ubuntu-mimeapps.list", then "gnome-mimeapps.list", both ahead of the plain list of the same
    // folder.
    QStringList desktops;
    for (const QString& desktop :
         qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        desktops << desktop.toLower();

    Folders folders;
    const auto addLists = [&](const QString& dir) {
        for (const QString& desktop : desktops)
            folders.mimeappsLists << dir + QLatin1Char('/') + desktop + QStringLiteral("-mimeapps.list");
        folders.mimeappsLists << dir + QStringLiteral("/mimeapps.list");
    };
    addLists(configHome);
    for (const QString& dir : configDirs)
        addLists(dir);
    folders.applicationDirs << dataHome + QStringLiteral("/applications");
    for (const QString& dir : dataDirs)
        folders.applicationDirs << dir + QStringLiteral("/applications");
    // Runs only once applicationDirs is complete; addLists appends to mimeappsLists alone, so the
    // list being walked does not change. These lists rank below those of the configuration
    // folders.
    for (const QString& dir : folders.applicationDirs)
        addLists(dir);
    return folders;
}

// The desktop entry of an id, in the first data folder that has it; "a-b.desktop"
// may also be "a/b.desktop" there.
QString desktopFileOf(const QString& id, const QStringList& applicationDirs)
{
    // An id is a bare file name; refusing slashes and a leading dot keeps the lookup below the
    // given folders.
    if (id.contains(QLatin1Char('/')) || id.startsWith(QLatin1Char('.')))
        return QString();
    for (const QString& dir : applicationDirs) {
        const QString direct = dir + QLatin1Char('/') + id;
        if (QFileInfo(direct).isFile())
            return direct;
        // The nested form is tried before the next folder, so "a/b.desktop" in an earlier folder
        // beats "a-b.desktop" in a later one.
        const int dash = id.indexOf(QLatin1Char('-'));
        if (dash > 0) {
            QString nested = id;
            nested[dash] = QLatin1Char('/');
            if (QFileInfo(dir + QLatin1Char('/') + nested).isFile())
                return dir + QLatin1Char('/') + nested;
        }
    }
    return QString();
}

// The application of a desktop entry, when it is one that can be started.
bool applicationOf(const QString& desktopFile, const QString& filePath, DesktopApplication* application)
{
    const KeyFile keys = readKeyFile(desktopFile);
    const Group entry = keys.value(QStringLiteral("Desktop Entry"));
    const QString type = entry.value(QStringLiteral("Type"), QStringLiteral("Application"));
    if (type != QLatin1String("Application") ||
        entry.value(QStringLiteral("Hidden")) == QLatin1String("true"))
        return false;
    // An absolute TryExec is tested as it stands, a bare name is searched for in PATH. A program
    // that is not there rejects the entry, and the caller goes on to its next candidate.
    const QString tryExec = entry.value(QStringLiteral("TryExec"));
    if (!tryExec.isEmpty() &&
        (QDir::isAbsolutePath(tryExec) ? !QFileInfo(tryExec).isExecutable()
                                       : QStandardPaths::findExecutable(tryExec).isEmpty()))
        return false;
    QStringList words;
    if (!execArguments(entry.value(QStringLiteral("Exec")), filePath, desktopFile,
                       entry.value(QStringLiteral("Icon")), entry.value(QStringLiteral("Name")), &words))
        return false;
    // The output is written only from here on, so a rejected candidate leaves nothing of itself
    // behind in it.
    application->desktopFile = desktopFile;
    // execArguments succeeded, so there is a first word and it is not empty; taking it off leaves
    // just the arguments.
    application->program = words.takeFirst();
    application->arguments = words;
    return true;
}

} // namespace

bool defaultApplicationFor(const QString& filePath, DesktopApplication* application)
{
    const QMimeDatabase mimes;
    const QMimeType type = mimes.mimeTypeForFile(filePath);
    if (!type.isValid())
        return false;
    // The type's own name comes first and its ancestors last, so an editor registered only for
    // text/plain is still found for a more specific text type.
    QStringList types{type.name()};
    types += type.aliases();
    types += type.allAncestors();

    // Every list and cache is read once up front, because the loop below asks them again for each
    // type.
    const Folders folders = xdgFolders();
    QList<KeyFile> lists;
    for (const QString& path : folders.mimeappsLists)
        lists << readKeyFile(path);
    QList<KeyFile> caches;
    for (const QString& dir : folders.applicationDirs)
        caches << readKeyFile(dir + QStringLiteral("/mimeinfo.cache"));

    // One type goes through defaults, added associations and caches before the next is looked at:
    // a cache entry for the exact type beats a default set for its ancestor.
    for (const QString& mime : types) {
        // Built afresh for each type, so an id removed for one type can still be chosen through
        // another.
        QSet<QString> removed;
        for (const KeyFile& list : lists) {
            for (const QString& id :
                 listValue(list.value(QStringLiteral("Removed Associations")).value(mime)))
                removed.insert(id);
        }
        // Tries ids in order and passes over those that are removed, have no desktop entry or
        // cannot be started, so a leftover id of an uninstalled program does not end the search.
        const auto tryIds = [&](const QStringList& ids) {
            for (const QString& id : ids) {
                if (removed.contains(id))
                    continue;
                const QString file = desktopFileOf(id, folders.applicationDirs);
                if (!file.isEmpty() && applicationOf(file, filePath, application))
                    return true;
            }
            return false;
        };
        for (const KeyFile& list : lists) {
            if (tryIds(listValue(list.value(QStringLiteral("Default Applications")).value(mime))))
                return true;
        }
        for (const KeyFile& list : lists) {
            if (tryIds(listValue(list.value(QStringLiteral("Added Associations")).value(mime))))
                return true;
        }
        for (const KeyFile& cache : caches) {
            if (tryIds(listValue(cache.value(QStringLiteral("MIME Cache")).value(mime))))
                return true;
        }
    }
    return false;
}

// Works in three passes: the value's escapes, the split at blanks outside quotes, then the field
// codes. The codes come after the split so that a path with blanks stays one argument.
bool execArguments(const QString& exec, const QString& filePath, const QString& desktopFile,
                   const QString& icon, const QString& name, QStringList* words)
{
    words->clear();
    // The value's own escapes first, then the quoting of the command line.
    QString line;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (c != QLatin1Char('\\') || i + 1 == exec.size()) {
            line += c;
            continue;
        }
        // An unknown escape keeps its backslash for the quoting pass, which still has to see \" as
        // an escaped quote. Four backslashes inside quotes become two here and one there.
        const QChar next = exec.at(++i);
        if (next == QLatin1Char('s'))
            line += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            line += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            line += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            line += QLatin1Char('\r');
        else if (next == QLatin1Char('\\'))
            line += QLatin1Char('\\');
        else
            line += QLatin1Char('\\') + QString(next);
    }

    struct Word
    {
        QString text;
        // Set when any part of the word was in quotes; the whole word is then passed on literally,
        // without field codes.
        bool quoted = false;
    };
    QList<Word> split;
    Word current;
    // Tells an empty quoted argument from no argument: "" between blanks makes a word without
    // text, while a run of blanks makes none.
    bool inWord = false;
    bool inQuotes = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else if (c == QLatin1Char('\\') && i + 1 < line.size() &&
                       QStringLiteral("\"`$\\").contains(line.at(i + 1))) {
                // Inside quotes a backslash escapes only these four characters; before any other
                // it stays in the text.
                current.text += line.at(++i);
            } else {
                current.text += c;
            }
            continue;
        }
        if (c.isSpace()) {
            if (inWord)
                split << current;
            current = Word();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == QLatin1Char('"')) {
            inQuotes = true;
            current.quoted = true;
        } else {
            current.text += c;
        }
    }
    // A quote left open makes the whole value unreadable, rather than having its end guessed.
    if (inQuotes)
        return false;
    // The last word has no blank after it to close it.
    if (inWord)
        split << current;
    // The program is named, never a field code: the file itself is no program.
    if (split.isEmpty() || (!split.first().quoted && split.first().text.startsWith(QLatin1Char('%'))))
        return false;

    const QString url = QUrl::fromLocalFile(filePath).toString(QUrl::FullyEncoded);
    bool hadFile = false;
    for (const Word& word : split) {
        // Field codes stand on their own outside quotes.
        if (word.quoted) {
            *words << word.text;
            continue;
        }
        const QString& text = word.text;
        if (text == QLatin1String("%f") || text == QLatin1String("%F")) {
            *words << filePath;
            hadFile = true;
            continue;
        }
        if (text == QLatin1String("%u") || text == QLatin1String("%U")) {
            *words << url;
            hadFile = true;
            continue;
        }
        // Handled apart from the loop below because it yields two arguments, or none without an
        // icon, where the loop builds a single one.
        if (text == QLatin1String("%i")) {
            if (!icon.isEmpty())
                *words << QStringLiteral("--icon") << icon;
            continue;
        }
        // Codes inside a longer word are replaced in place: "--file=%f" with "/tmp/a" gives
        // "--file=/tmp/a", and "100%%" gives "100%". A lone "%" at the end is kept.
        QString expanded;
        for (int i = 0; i < text.size(); ++i) {
            if (text.at(i) != QLatin1Char('%') || i + 1 == text.size()) {
                expanded += text.at(i);
                continue;
            }
            const QChar code = text.at(++i);
            if (code == QLatin1Char('%')) {
                expanded += QLatin1Char('%');
            } else if (code == QLatin1Char('f') || code == QLatin1Char('F')) {
                expanded += filePath;
                hadFile = true;
            } else if (code == QLatin1Char('u') || code == QLatin1Char('U')) {
                expanded += url;
                hadFile = true;
            } else if (code == QLatin1Char('c')) {
                expanded += name;
            } else if (code == QLatin1Char('k')) {
                expanded += desktopFile;
            }
            // Any other code (the deprecated %d %D %n %N %v %m among them) is dropped.
        }
        // A word that was only a dropped code is no argument.
        if (!expanded.isEmpty() || text.isEmpty())
            *words << expanded;
    }
    // A program given as "" passes the earlier check, being quoted, and is turned down here.
    if (words->isEmpty() || words->first().isEmpty())
        return false;
    // An Exec value without a file code still gets the file, as its last argument: "viewer -n"
    // becomes "viewer -n /tmp/a".
    if (!hadFile)
        *words << filePath;
    return true;
}

} // namespace platform
