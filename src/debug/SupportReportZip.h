#pragma once

#include <QString>
#include <QStringList>

// A support report zip as it reaches support staff: untrusted input. Its
// entries are listed and unpacked one by one into a private folder of its
// own; an entry whose name would leave that folder (an absolute name, a
// ".." step, a drive letter) or that is a link makes the whole unpacking
// fail, and what was written of it is removed again. Entries carry the
// traditional password our own support archive gives them, or none.
class SupportReportZip
{
public:
    // The entries' names in the zip's order; false when it is no readable zip.
    static bool entryNames(const QString& zipPath, QStringList* names);
    // Whether a name from a zip stays inside the folder it is unpacked into.
    static bool isContainedEntryName(const QString& name);
    // A new empty folder (0700) in `parent` named `baseName`, else
    // "<baseName>-0", "<baseName>-1" and so on; never an existing one, nor
    // a name someone placed a link under. Empty when none could be made.
    static QString createFolder(const QString& parent, const QString& baseName);
    // Unpacks every entry into `folder` (files 0600, folders 0700); false
    // with the reason when the zip cannot be read, holds a refused entry or
    // no file, or a file cannot be written. Never writes outside `folder`.
    static bool extract(const QString& zipPath, const QString& folder, QString* error);
    // Deletes a folder tree, links as links; true when nothing is left (also
    // when there was nothing). The first entry that cannot go ends the walk.
    static bool removeTree(const QString& path);
};
