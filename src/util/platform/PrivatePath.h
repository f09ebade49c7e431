#pragma once

#include <QString>

namespace platform {

// Creates the directory and every missing parent. Folders created here are
// 0700: they hold keys, databases and logs of one user. Folders that already
// exist keep their permissions. Returns whether the directory exists afterwards.
bool makePrivatePath(const QString& path);

} // namespace platform
