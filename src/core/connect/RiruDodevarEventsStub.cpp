// Least bodies of functions that the incoming path calls and that other work
// of this sitting builds in full (invitations, acknowledgement statuses,
// attachment downloads). This file goes once those land.
#include "core/connect/RiruDodevar.h"

#include "core/connect/RiruDodevarPrivate.h"

#include "qslog/QsLog.h"

namespace core::connect {

void RiruDodevar::Private::processInvitation(const QString& from, const QVariantMap& data)
{
    QLOG_SUPPO() << "Invitation received from" << from
                 << "uuid:" << data.value(QStringLiteral("invitation_uuid")).toString();
}

void RiruDodevar::onMessageAcked(QString callId, QString openedByKivoId, int openedRecipientCount,
                                 int totalRecipientCount, uint openedAt)
{
    QLOG_SUPPO() << "Acknowledged:" << callId << "by" << openedByKivoId << openedRecipientCount << "of"
                 << totalRecipientCount << "at" << openedAt;
}

void RiruDodevar::downloadAttachment(ChatMessageAttachmentSharedPtr attachment)
{
    if (attachment)
        QLOG_SUPPO() << "Attachment download not available yet:" << attachment->fileName;
}

} // namespace core::connect
