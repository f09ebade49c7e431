#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// Keeps the one per-user secret under which user data protection encrypts.
class SecretStore
{
public:
    enum class ReadResult { Found, NotFound, Failed };

    virtual ~SecretStore() = default;
    virtual ReadResult read(QByteArray* secret, QString* error) = 0;
    virtual bool write(const QByteArray& secret, QString* error) = 0;
    virtual QString name() const = 0;
};

} // namespace platform
