#pragma once

#include <QString>
#include <QStringList>

// The desktop's default application for a file, as the freedesktop.org
// specifications define it: the file's MIME type (the shared MIME database),
// the first installed application "mimeapps.list" names for it (the user's
// files before the system's, default applications before added ones, then
// the desktop files' own claims in "mimeinfo.cache", then the same for the
// type's parents), and the command line of that application's desktop
// entry, split into a program and its arguments as the Exec key's rules say.
// Nothing here runs a shell.
namespace platform {

struct DesktopApplication
{
    QString desktopFile; // full path of the desktop entry
    QString program;     // the Exec line's first word
    QStringList arguments;
};

// The application to open `filePath` with; false when the desktop knows
// none for its type (or any parent type).
bool defaultApplicationFor(const QString& filePath, DesktopApplication* application);

// The Exec value of a desktop entry, already read from its file, split into
// words with `filePath` in place of its field codes (%f %F the path, %u %U
// its file URL, %i the icon option, %c the name, %k the entry's location,
// %% a percent sign; the deprecated codes dropped). A line without a file
// field code gets the path as its last argument. False for a line that
// breaks the quoting rules or names no program.
bool execArguments(const QString& exec, const QString& filePath, const QString& desktopFile,
                   const QString& icon, const QString& name, QStringList* words);

} // namespace platform
