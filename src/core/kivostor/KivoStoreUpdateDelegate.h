#pragma once

#include "core/kivostor/KivoStorDelegate.h"
#include "models/Metadata.h"

#include <QString>

namespace core {

// Told the outcome of archive updates. Each update ends in exactly one
// onUpdateFinished with its final status (KivoStorClient::Status), after at
// most one of the other three calls; an update replaced while it waited, or
// still waiting when the client goes, hears nothing.
class KivoStoreUpdateDelegate : public KivoStorDelegate
{
public:
    ~KivoStoreUpdateDelegate() override = default;

    // Confirmed by the SIP layer (metadata: only its uuid) or by the server's
    // reply (uuid and rev).
    virtual void onUpdateSuccessful(const QString& kivoStorId, const QString& subject,
                                    const QString& requestId, const QString& uuid,
                                    const core::Metadata& metadata) = 0;
    // The server refused the update or answered without a result.
    virtual void onUpdateFailed(const QString& kivoStorId, const QString& subject, const QString& requestId,
                                const QString& uuid, int errorCode, const QString& errorMessage) = 0;
    // The SIP layer reported a status outside 200 to 299.
    virtual void onUpdateSendingFailed(const QString& kivoStorId, const QString& subject,
                                       const QString& requestId, const QString& uuid, int sipStatus) = 0;
    virtual void onUpdateFinished(const QString& kivoStorId, const QString& subject, const QString& requestId,
                                  const QString& uuid, int status) = 0;
};

} // namespace core
