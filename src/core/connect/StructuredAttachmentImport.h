#pragma once

#include "webclient/StructuredAttachmentProcessor.h"

#include <QVariantMap>

namespace core::connect {

// The structured attachments of a fetched multiparty chat, taken apart by
// type: a "fhir/json" item is a care channel's encounter with its patient and
// is stored; other types are logged and left alone. Stateless: one object
// serves every session, on the database thread.
class StructuredAttachmentImport final : public StructuredAttachmentProcessor
{
public:
    static StructuredAttachmentImport& instance();

    // True when every "fhir/json" item was stored (also when there was none).
    bool processStructuredAttachments(const QVariantList& attachments) override;
    // The item's "data" as JSON text with its keys sorted, stored as the
    // encounter's text.
    static bool processFhirAttachment(const QVariantMap& data);
};

} // namespace core::connect
