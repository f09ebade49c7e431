#pragma once

#include <QString>
#include <QStringList>

// An administrator's wipe order for this device: everything the client keeps
// of one user goes. The user's folder under the data directory (the database
// "kivo.db" and its companions, the log database "log.db", the key files,
// the database key copies, attachments and avatars), a database file given
// on the command line with its companions and the log database beside it,
// and what the settings keep of the user (SavedLogin::forgetUser).
//
// Needs no database key and no signed-in user: it works from the kivo id and
// e-mail the caller knows, with every database of the user closed.
namespace UserDataWipe {

struct Outcome
{
    bool ok = false;
    // What went (the user's folder as one entry), what is still there after
    // the wipe, and why it failed.
    QStringList removed;
    QStringList remaining;
    QString error;
};

// `databasePath` empty: the user's folder holds the database.
Outcome wipe(const QString& kivoId, const QString& email, const QString& databasePath = QString());

// A database file and every file SQLite or the cipher keeps beside it.
QStringList databaseFiles(const QString& databasePath);

} // namespace UserDataWipe
