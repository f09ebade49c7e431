#pragma once

#include <QString>

namespace platform {

// A folder for the user's temporary files (decrypted attachments, database
// copies for support archives) inside the system's temporary folder, that only
// the user can enter: "<temp>/<application>-<uid>", 0700, owned by the user and
// no symbolic link. When that name is taken by something unsafe, a new private
// folder made by mkdtemp serves for the rest of the process. Returned without a
// trailing separator; empty when no private folder can be made.
QString privateTempDirPath();

} // namespace platform
