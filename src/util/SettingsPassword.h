#pragma once

#include <QByteArray>
#include <QString>

// Passwords the program keeps in the per-user settings (proxy credentials,
// the remembered login). The settings format is SimpleCrypt's under a key
// built into the program, which anyone with the program can undo; that output
// is therefore also put under user data protection, so the stored value
// opens only for this user on this machine.
class SettingsPassword
{
public:
    // Empty, with the reason in `error`, when user data protection fails.
    static QByteArray encrypt(const QString& password, quint64 key, QString* error = nullptr);
    // `ok` is false when the value does not open. A value stored by earlier
    // versions (SimpleCrypt alone) still opens, with `legacy` set so that the
    // caller stores it again in the protected form.
    static QString decrypt(const QByteArray& stored, quint64 key, bool* ok = nullptr, bool* legacy = nullptr);
};
