#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace platform {

class SecretStore;

// Protects small secrets (a database key copy, remembered passwords) for the
// signed-in desktop user: AES-256-GCM under a random 32-byte secret kept in
// the desktop keyring, or in a private file where no keyring answers. The
// caller's entropy bytes are authenticated with the data, so a blob only
// opens with the entropy it was made with.
//
// It protects against another user of the machine, another machine (a copied
// data folder without the secret) and any tampering with a blob. It does not
// protect against code running as the same user, which can read the keyring
// or the secret file just as this program does.
class UserDataProtection
{
public:
    static QByteArray protect(const QByteArray& data, const QByteArray& entropy,
                              QString* error = nullptr);
    // Empty with an error text when the blob is damaged, made under another
    // secret or with other entropy.
    static QByteArray unprotect(const QByteArray& blob, const QByteArray& entropy,
                                QString* error = nullptr);

    // The keyring when a Secret Service runs on the session bus, else the file.
    static std::shared_ptr<SecretStore> defaultSecretStore();
    // Replaces the store (and forgets the cached secret); null goes back to the default.
    static void setSecretStore(std::shared_ptr<SecretStore> store);
};

} // namespace platform
