#pragma once

#include <QVariantList>

// Takes the structured attachments (clinical records) that arrive inside a
// multiparty chat fetched from the server. The clinical layer installs the
// one processor; until it does, such attachments are decrypted, logged and
// left alone. Called on the database thread.
class StructuredAttachmentProcessor
{
public:
    virtual ~StructuredAttachmentProcessor() = default;

    // The "structuredAttachments" list of one decrypted attachment, never
    // empty. True when every item it takes was stored.
    virtual bool processStructuredAttachments(const QVariantList& attachments) = 0;

    // Null until one is installed; the caller keeps ownership.
    static StructuredAttachmentProcessor* instance();
    static void setInstance(StructuredAttachmentProcessor* processor);
};
