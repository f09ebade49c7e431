#pragma once

#include "util/platform/SecretStore.h"

namespace platform {

// The secret in a 0600 file of a 0700 folder in the user's configuration
// folder, apart from the data directory, so a copy of the data directory alone
// does not carry the secret with it.
class FileSecretStore : public SecretStore
{
public:
    explicit FileSecretStore(const QString& filePath = defaultFilePath());

    ReadResult read(QByteArray* secret, QString* error) override;
    bool write(const QByteArray& secret, QString* error) override;
    QString name() const override { return QStringLiteral("file"); }

    QString filePath() const { return m_filePath; }
    static QString defaultFilePath();

private:
    QString m_filePath;
};

} // namespace platform
