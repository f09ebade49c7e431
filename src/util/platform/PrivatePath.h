#pragma once

#include <QString>

namespace platform {

// Creates the directory and every missing parent. Folders created here are
// 0700: they hold keys, databases and logs of one user. Folders that already
// exist keep their permissions. Returns whether the directory exists afterwards.
bool makePrivatePath(const QString& path);

// Makes the file and its folder readable by the owner only (0600 in 0700),
// creating an empty file and the missing folders when they do not exist, so
// that what is written into it next never stands open to other users. An
// existing folder is narrowed too: it is the program's own. Returns whether
// both have those modes afterwards.
bool makePrivateFile(const QString& path);

} // namespace platform
