/*
 * Turns a message, a transfer state or a conversation into the choices and texts the chat pane
 * shows, keeping no state between calls. menuEntries gives the ordered list of entries and
 * entryText the label of one; both need the same situation, because the Respond label is built
 * from the name that menuEntries tested. Labels and questions go through the translator, while the
 * rows of the details window are fixed English.
 */
#include "ui/mainwindow/chat/ChatMessageActions.h"

#include "models/ChatMessageAttachment.h"

#include <QCoreApplication>

namespace ChatMessageActions {

namespace {

// The lookup context is fixed to ChatWidget, so a text is translated only if the translations list
// it under that name. Otherwise Qt returns the source text unchanged.
QString tr(const char* text)
{
    return QCoreApplication::translate("ChatWidget", text);
}

} // namespace

QList<Entry> menuEntries(const core::connect::ChatMessage& message, const MenuSituation& situation)
{
    const bool mine = message.isSentByUser();
    const bool recalled = message.recallStatus != 0;
    QList<Entry> entries;
    // The name has to be present because entryText appends it to the label, which would otherwise
    // stop after "Respond to ".
    if (situation.sentBroadcast && !mine && situation.sendEnabled && !situation.senderDisplayName.isEmpty())
        entries << Respond;
    if (mine && !recalled && isResendable(message.deliveryStatus))
        entries << Resend;
    // A recalled message can be copied only by its sender, and a text of blanks alone counts as
    // none. The result is kept because two entries depend on it with CopySelection between them.
    const bool copy = !message.text.trimmed().isEmpty() && (!recalled || mine);
    if (copy)
        entries << Copy;
    if (situation.hasSelection)
        entries << CopySelection;
    if (copy)
        entries << SaveAsQuickMessage;
    if (mine && !recalled)
        entries << Recall;
    // These two have no condition, so the list is never empty.
    entries << Delete << ViewDetails;
    return entries;
}

QString entryText(Entry entry, const MenuSituation& situation)
{
    switch (entry) {
    case Respond:
        return tr("Respond to ") + situation.senderDisplayName;
    case Resend:
        return tr("Resend");
    case Copy:
        return tr("Copy");
    case CopySelection:
        return tr("Copy Selection");
    case SaveAsQuickMessage:
        return tr("Save as Quick Message");
    case Recall:
        return tr("Recall");
    case Delete:
        return tr("Delete");
    case ViewDetails:
        return tr("View Message Details");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler with
    // switch warnings on can report an entry added without a label.
    return QString();
}

bool isResendable(int deliveryStatus)
{
    // Both bounds are excluded: 200 and 299 count as taken, while 0, 199 and 300 may be sent
    // again.
    return deliveryStatus < 200 || deliveryStatus > 299;
}

QString recallQuestion()
{
    return tr("Are you sure you want to recall this message?");
}

QString deleteQuestion(const core::connect::ChatMessage& message)
{
    QString text = tr("Are you sure you want to delete this message?");
    if (message.recallStatus == 0)
        text += tr("\nIt will be still visible to the recipient");
    return text;
}

AttachmentAction attachmentAction(int status)
{
    using core::connect::ChatMessageAttachment;
    switch (status) {
    case ChatMessageAttachment::Sent:
    case ChatMessageAttachment::Downloaded:
        return OpenAttachment;
    case ChatMessageAttachment::ToDownload:
    case ChatMessageAttachment::DownloadFailed:
        return DownloadAttachment;
    case ChatMessageAttachment::ToSend:
    case ChatMessageAttachment::SendFailed:
        return UploadAttachment;
    // The remaining states, and numbers that match no state, make a click do nothing.
    default:
        return NoAttachmentAction;
    }
}

QString contactTypeToString(int contactType)
{
    switch (contactType) {
    case 0:
        return QStringLiteral("unknown");
    case 1:
        return QStringLiteral("user");
    case 2:
        return QStringLiteral("group");
    case 3:
        return QStringLiteral("multiparty");
    case 4:
        return QStringLiteral("role");
    default:
        return QStringLiteral("unexpected SipContact::Type (%1)").arg(contactType);
    }
}

QList<Row> conversationDetailsRows(const Conversation& conversation,
                                   const std::function<QString(const QString&)>& displayName)
{
    // An empty std::function throws when called, so displayName is tested first. A name that is
    // empty or starts with "unknown", in upper or lower case, adds nothing and the row shows the
    // bare id.
    const auto suffix = [&displayName](const QString& kivoId) {
        const QString name = displayName ? displayName(kivoId) : QString();
        if (name.isEmpty() || name.toLower().startsWith(QLatin1String("unknown")))
            return QString();
        return QStringLiteral(" (") + name + QLatin1Char(')');
    };
    return {
        {QStringLiteral("Database ID"), QString::number(conversation.id)},
        {QStringLiteral("Conversation ID"), conversation.conversationUuid},
        {QStringLiteral("Subject"), conversation.subject},
        {QStringLiteral("Created At"), conversation.createdAt.toString(Qt::ISODate)},
        {QStringLiteral("Contact Kivo Id"), conversation.contactKivoId + suffix(conversation.contactKivoId)},
        {QStringLiteral("Contact Type"), contactTypeToString(conversation.contactType)},
        {QStringLiteral("Redirect Kivo Id"), conversation.redirectKivoId + suffix(conversation.redirectKivoId)},
        {QStringLiteral("Broadcast Type"), Conversation::broadcastTypeToString(conversation.broadcastType)},
        {QStringLiteral("Muted"), conversation.isMuted ? QStringLiteral("true") : QStringLiteral("false")},
    };
}

QSize statusLogWindowSize(int webViewWidth)
{
    return QSize(webViewWidth >= 600 ? 550 : 400, 360);
}

QPoint centeredOn(const QPoint& origin, const QSize& webViewSize, const QSize& size)
{
    // With origin (100, 50), a view of 800x600 and a window of 550x360 the offset is (400 - 275,
    // 300 - 180), which gives (225, 170). A window larger than the view gets a negative offset and
    // sticks out evenly.
    return origin + QPoint(webViewSize.width() / 2 - size.width() / 2, webViewSize.height() / 2 - size.height() / 2);
}

QString muteActionText(bool muted, bool careChannel)
{
    // The text names what a click will do, not the present state. The leading space belongs to the
    // second half's translation key.
    return (muted ? tr("Unmute") : tr("Mute")) + (careChannel ? tr(" Care Channel") : tr(" Conversation"));
}

QString muteActionIcon(bool muted)
{
    return muted ? QStringLiteral(":/gfx/toolbar-icons/gray/Speaker-24.png")
                 : QStringLiteral(":/gfx/toolbar-icons/gray/Speaker Muted-24.png");
}

} // namespace ChatMessageActions
