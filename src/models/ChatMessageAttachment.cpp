/*
 * Answers questions about an attachment from its fields and the disk: which text its status shows,
 * which file can be opened, whether the encrypted copy can be decrypted. The status, view and
 * decrypt queries change nothing and start no transfer. fromMap() builds a new attachment whose
 * status and paths keep their defaults until the caller sets them.
 */
#include "models/ChatMessageAttachment.h"

#include <QFileInfo>

namespace core::connect {

namespace {

bool fileExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

} // namespace

bool ChatMessageAttachment::isEmpty() const
{
    // The MIME type decides first: a url without a MIME type still counts as empty, while a MIME
    // type with only a thumbnail does not.
    if (mime.isEmpty())
        return true;
    if (!url.isEmpty())
        return false;
    return thumbnail.isEmpty();
}

QString ChatMessageAttachment::statusToString() const
{
    switch (status) {
    case ToSend:
        return QStringLiteral("Click to send");
    case Sending:
        return QStringLiteral("Sending...");
    case SendFailed:
        return QStringLiteral("Sending error. Click to retry");
    case Sent:
        return QStringLiteral("Sent");
    case ToDownload:
        return QStringLiteral("Click to download");
    case Downloading:
        return QStringLiteral("Downloading...");
    case DownloadFailed:
        return QStringLiteral("Downloading error. Click to retry");
    case Downloaded:
        return QStringLiteral("Click to open or save");
    case SendFailedNoRetry:
        return QStringLiteral("Sending error. Cannot retry");
    default:
        return QStringLiteral("Waiting");
    }
}

QString ChatMessageAttachment::filePathForView() const
{
    if (fileExists(originalPath))
        return originalPath;
    if (fileExists(decryptedPath))
        return decryptedPath;
    return QString();
}

bool ChatMessageAttachment::isCanDecrypt() const
{
    // The field tests come first, so the disk is asked only when they all pass.
    return status != Downloading && status != DownloadFailed && !localPath.isEmpty() &&
           !encryptionKey.isEmpty() && QFileInfo::exists(localPath);
}

ChatMessageAttachment ChatMessageAttachment::fromMap(const QVariantMap& map)
{
    ChatMessageAttachment attachment;
    attachment.mime = map.value(QStringLiteral("mime")).toString();
    attachment.fileName = map.value(QStringLiteral("fileName")).toString();
    attachment.url = map.value(QStringLiteral("url")).toString();
    attachment.thumbnail = map.value(QStringLiteral("thumbnail")).toString();
    // Two keys differ from their fields: "key" fills encryptionKey and "size" fills fileSize. An
    // absent key leaves an empty text or 0.
    attachment.encryptionKey = map.value(QStringLiteral("key")).toString();
    attachment.encryptionMethod = map.value(QStringLiteral("encryptionMethod")).toInt();
    attachment.fileSize = map.value(QStringLiteral("size")).toUInt();
    attachment.checksum = map.value(QStringLiteral("checksum")).toString();
    return attachment;
}

} // namespace core::connect
