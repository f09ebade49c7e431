#pragma once

#include <QByteArray>
#include <QString>

// The random key of a user's databases, kept in two copies in the user's key
// folder so that either one alone recovers it:
// - "db_key": the key under user data protection (the desktop keyring's
//   secret), which survives a changed login password;
// - "db_key.pwd": a 16-byte IV and the key in AES-256-CBC under
//   PBKDF2(login password), which survives a lost keyring or a new profile.
// Each login repairs whichever copy failed or disagrees; "db_key" wins.
//
// Copies are replaced through a temporary file and a rename, so a crash never
// leaves half a copy. Runs on the caller's thread; two calls for the same
// folder must not overlap.
class DatabaseKeyStore
{
public:
    // The key, read back or (when neither copy yields it) newly generated with
    // `keyLength` bytes. Never empty. Copies that could not be read are moved
    // aside before a new key replaces them, as the last chance of recovery.
    static QByteArray readOrGenerateAndSaveKey(const QString& directory, unsigned keyLength,
                                               const QString& password, const QString& fileName = QString());

    // The key from the protected copy; empty when it is missing or does not open.
    static QByteArray readKey(const QString& directory, const QString& fileName = QString());
    // Protects the key and replaces the protected copy.
    static bool writeKey(const QByteArray& key, const QString& directory,
                         const QString& fileName = QString());

    // The protected copy's path: the folder, one separator, the name ("db_key" when empty).
    static QString keyPath(const QString& directory, const QString& fileName = QString());
    // The password copy's path: keyPath with ".pwd".
    static QString passwordKeyPath(const QString& directory, const QString& fileName = QString());
};
