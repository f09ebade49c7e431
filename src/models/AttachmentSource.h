#pragma once

#include "models/ChatMessageAttachment.h"

#include <QString>

#include <memory>

namespace core::connect {

// Where a chat message finds its attachments when it is asked for them: the
// session's attachment manager, which owns the attachment files, implements
// it and installs itself. The records sit below the manager and never include
// it.
class AttachmentSource
{
public:
    virtual ~AttachmentSource();

    // Replaces the list's contents with the shared attachments of the message
    // with that uuid, in stored order; their number.
    virtual int getAttachmentsWithUuid(const QString& messageUuid,
                                       ChatMessageAttachmentList* attachments) const = 0;

    // The installed source, null while none is (before login, after logout):
    // a message then finds no attachments. Callers keep the returned pointer
    // for one operation, so a source replaced meanwhile stays alive.
    static std::shared_ptr<const AttachmentSource> instance();
    static void setInstance(std::shared_ptr<const AttachmentSource> source);
};

} // namespace core::connect
