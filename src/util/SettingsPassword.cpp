/*
 * Turns a password into the bytes kept in the settings and back. Encrypting scrambles with
 * SimpleCrypt first and then applies user data protection; decrypting undoes the two in reverse.
 * The first stored byte decides whether the protection layer has to be removed at all.
 */
#include "util/SettingsPassword.h"

#include "util/SimpleCrypt.h"
#include "util/platform/UserDataProtection.h"

namespace {

// SimpleCrypt's format version, the first byte of what earlier versions stored;
// a protected blob starts with its own, different version byte.
constexpr char simpleCryptVersion = 3;

QByteArray entropy()
{
    return QByteArrayLiteral("kivoDesktop settings password");
}

void set(bool* flag, bool value)
{
    if (flag)
        *flag = value;
}

} // namespace

QByteArray SettingsPassword::encrypt(const QString& password, quint64 key, QString* error)
{
    SimpleCrypt crypt(key);
    return platform::UserDataProtection::protect(crypt.encryptToByteArray(password), entropy(), error);
}

QString SettingsPassword::decrypt(const QByteArray& stored, quint64 key, bool* ok, bool* legacy)
{
    set(ok, false);
    set(legacy, false);
    if (stored.isEmpty())
        return QString();
    const bool isLegacy = stored.at(0) == simpleCryptVersion;
    const QByteArray scrambled =
        isLegacy ? stored : platform::UserDataProtection::unprotect(stored, entropy());
    // The shortest SimpleCrypt output is three bytes (version, flags, random byte), so an empty
    // password still passes here and ends with ok true.
    if (scrambled.size() < 3)
        return QString();
    SimpleCrypt crypt(key);
    const QByteArray plain = crypt.decryptToByteArray(scrambled);
    if (crypt.lastError() != SimpleCrypt::ErrorNoError)
        return QString();
    set(ok, true);
    set(legacy, isLegacy);
    return QString::fromUtf8(plain);
}
