/*
 * Reads, writes and removes the desktop files that start a program at login, for the user and
 * machine-wide. Command lines pass through two layers of encoding: desktopEntryExec() quotes each
 * argument and then escapes the whole value, and parseDesktopEntryExec() undoes the layers in
 * reverse order. Both kinds of entry are read through commandLineOf(), where an empty list means
 * that no entry is in force.
 */
#include "util/platform/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSaveFile>
#include <QStandardPaths>

namespace platform {

namespace {

const char desktopGroup[] = "[Desktop Entry]";

// The characters a quoted argument of an Exec value escapes with a backslash.
bool escapedInQuotes(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\');
}

// A desktop entry's string escapes, applied over the whole value after quoting.
QString escapeString(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else
            out += c;
    }
    return out;
}

// Reverses escapeString() and also accepts \s for a space. An unknown escape keeps its backslash,
// and a lone backslash at the end stays as it is.
QString unescapeString(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        if (next == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else if (next == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        else
            out += QLatin1Char('\\') + QString(next);
    }
    return out;
}

// The keys of the "[Desktop Entry]" group; empty when the file cannot be read.
QMap<QString, QString> readDesktopEntry(const QString& path)
{
    // A key given twice keeps its last value, since insert() replaces the earlier one.
    QMap<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header ends the reading of keys, so an Exec belonging to another
            // group is not taken for the entry's own.
            inGroup = line == QLatin1String(desktopGroup);
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        // Only the first "=" splits the line, so an argument such as --mode=quiet stays whole in
        // the value. A line with nothing before the "=" is dropped.
        if (inGroup && equals > 0)
            keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

// The command line of an entry that is in force: not hidden, not switched off.
QStringList commandLineOf(const QString& path)
{
    // A missing or unreadable file gives no keys, so Exec is empty and the result is an empty
    // list. An absent Hidden or X-GNOME-Autostart-enabled key leaves the entry in force.
    const QMap<QString, QString> keys = readDesktopEntry(path);
    if (keys.value(QStringLiteral("Hidden")) == QLatin1String("true") ||
        keys.value(QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false"))
        return QStringList();
    return parseDesktopEntryExec(keys.value(QStringLiteral("Exec")));
}

// Keeps only the two file names. Paths are worked out and files read at each call, so a change
// made outside the program is seen by the next query.
class XdgAutostartEntry : public AutostartEntry
{
public:
    XdgAutostartEntry(const QString& userName, const QString& machineName)
        : m_userFile(userName + QStringLiteral(".desktop")), m_machineFile(machineName + QStringLiteral(".desktop"))
    {}

    QStringList userCommandLine() const override { return commandLineOf(userPath()); }

    // Replaces the user's entry as a whole. `error` is written without a check, so it must not be
    // null; it is set only on failure.
    bool setUserCommandLine(const QStringList& commandLine, QString* error) override
    {
        const QString path = userPath();
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            *error = QStringLiteral("Cannot create the folder of ") + path;
            return false;
        }
        // QSaveFile writes to a temporary file and renames it at commit(), so a failure on the way
        // leaves the previous entry as it was.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            *error = file.errorString();
            return false;
        }
        const QString name = QFileInfo(m_userFile).completeBaseName();
        const QString text = QLatin1String(desktopGroup) + QStringLiteral("\nType=Application\nName=") + name +
                             QStringLiteral("\nExec=") + desktopEntryExec(commandLine) +
                             QStringLiteral("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
        // The result needs no check here: QSaveFile remembers a failed write and makes commit()
        // return false.
        file.write(text.toUtf8());
        if (!file.commit()) {
            *error = file.errorString();
            return false;
        }
        return true;
    }

    // An entry that is already absent counts as removed, so calling this twice succeeds both
    // times.
    bool removeUserEntry(QString* error) override
    {
        QFile file(userPath());
        if (!file.exists() || file.remove())
            return true;
        *error = file.errorString();
        return false;
    }

    bool hasMachineWideEntry() const override
    {
        QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
        // An unset variable and an empty one both fall back to the default folder.
        if (dirs.isEmpty())
            dirs = QStringLiteral("/etc/xdg");
        for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            if (!commandLineOf(dir + QStringLiteral("/autostart/") + m_machineFile).isEmpty())
                return true;
        }
        return false;
    }

private:
    QString userPath() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/autostart/") + m_userFile;
    }

    QString m_userFile;
    QString m_machineFile;
};

} // namespace

// Quotes every argument, even a plain one, so spaces and empty arguments survive. The argument $5
// becomes "\$5" once quoted, and escapeString() then doubles the backslash to give "\\$5" in the
// file; 50% becomes "50%%".
QString desktopEntryExec(const QStringList& commandLine)
{
    QStringList quoted;
    for (const QString& argument : commandLine) {
        QString out = QStringLiteral("\"");
        for (const QChar c : argument) {
            if (escapedInQuotes(c))
                out += QLatin1Char('\\');
            out += c;
            // A lone "%" would start a field code.
            if (c == QLatin1Char('%'))
                out += QLatin1Char('%');
        }
        quoted << out + QLatin1Char('"');
    }
    return escapeString(quoted.join(QLatin1Char(' ')));
}

// The string escapes have to go first, because they cover the quoting too: "\\$5" in the file
// becomes "\$5", and the loop then reads the argument $5. Quotes may open in the middle of an
// argument, so a"b c"d is the single argument ab cd.
QStringList parseDesktopEntryExec(const QString& exec)
{
    const QString value = unescapeString(exec);
    QStringList arguments;
    QString current;
    // Set apart from `current` being empty, so that "" yields an empty argument while a run of
    // spaces yields none.
    bool inArgument = false;
    bool inQuotes = false;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else if (c == QLatin1Char('\\') && i + 1 < value.size()) {
                // Inside quotes a backslash makes the next character literal, so an escaped quote
                // does not close the argument.
                current += value.at(++i);
            } else if (c == QLatin1Char('%') && i + 1 < value.size() && value.at(i + 1) == QLatin1Char('%')) {
                current += c;
                ++i;
            } else {
                current += c;
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
        } else if (c == QLatin1Char('"')) {
            inQuotes = true;
            inArgument = true;
        } else if (c == QLatin1Char('%') && i + 1 < value.size() && value.at(i + 1) == QLatin1Char('%')) {
            current += c;
            ++i;
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    // An unclosed quote: not a command line anybody could run.
    if (inQuotes)
        return QStringList();
    // The last argument has no space after it to end it, so it is added here.
    if (inArgument)
        arguments << current;
    return arguments;
}

// Names are given without the .desktop suffix, which the constructor appends. Nothing is read or
// written until a method is called.
std::unique_ptr<AutostartEntry> createAutostartEntry(const QString& userName, const QString& machineName)
{
    return std::make_unique<XdgAutostartEntry>(userName, machineName);
}

} // namespace platform
