#pragma once

#include "util/platform/SecretStore.h"

namespace platform {

// The secret in the desktop keyring (Secret Service over D-Bus), where the
// desktop unlocks it with the user's session.
class KeychainSecretStore : public SecretStore
{
public:
    explicit KeychainSecretStore(int timeoutMsecs = 10000);

    ReadResult read(QByteArray* secret, QString* error) override;
    bool write(const QByteArray& secret, QString* error) override;
    QString name() const override { return QStringLiteral("keyring"); }

    // Whether a Secret Service runs on the session bus now. An activatable but
    // stopped service does not count: starting one without the user's session
    // would only prompt for a keyring password nobody can type.
    static bool isAvailable();

private:
    int m_timeoutMsecs;
};

} // namespace platform
