#pragma once

#include "models/ChatMessageAttachment.h"

#include <QList>

namespace core::connect {

// The process-wide map from attachment row id to the one shared object of
// that row, held weakly: an entry whose object every holder has released
// counts as absent. The GUI thread reads and writes it, and so do the
// thread-pool jobs that record a decrypted copy, so every access takes its lock.
class AttachmentCache
{
public:
    // The live object of the row, null when there is none.
    static ChatMessageAttachmentSharedPtr find(unsigned int id);
    // The live object of the record's row when there is one (its state in
    // memory wins); otherwise the record as a new shared object, remembered.
    // Two threads sharing the same row get the same object.
    static ChatMessageAttachmentSharedPtr share(const ChatMessageAttachment& record);
    // The object becomes the one of its row.
    static void remember(const ChatMessageAttachmentSharedPtr& attachment);
    // Rows that were deleted: their objects are no longer handed out.
    static void forget(const QList<unsigned int>& ids);
    static void clear();

    // Entries held, live or not; for tests.
    static int size();
};

} // namespace core::connect
