#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// A folder for the user's temporary files (decrypted attachments, database
// copies for support archives) inside the system's temporary folder, that only
// the user can enter: "<temp>/<application>-<uid>", 0700, owned by the user and
// no symbolic link. When that name is taken by something unsafe, a new private
// folder made by mkdtemp serves for the rest of the process. Returned without a
// trailing separator; empty when no private folder can be made.
QString privateTempDirPath();

// The folder of this process's temporary files inside the private one
// ("run-<pid>-XXXXXX", 0700): support archives, screenshots, decrypted
// attachments and media files, decrypted files on their way to an upload, a
// conversation on its way to the archive, downloaded packages, pasted
// pictures. The process holds a lock on it while it runs, so
// a sweep by another process leaves it alone. Empty when it cannot be made.
QString processTempDirPath();

// Removes what processes of this program that no longer run left in the
// private temporary folder (a crash, a kill): their process folders, and the
// files and folders earlier versions wrote there by name. Never a running
// process's folder, nor anything else in the folder. Returns the number of
// entries removed.
int sweepPrivateTempDir();

// The names earlier versions gave the files they left in the private folder itself.
QStringList leftoverFilePatterns();
// The folders earlier versions kept decrypted copies in, by user, in the
// private folder itself; a sweep takes them whole.
QStringList leftoverFolderNames();

} // namespace platform
