#include "core/connect/CareChannel.h"

#include "duvoz/duvoz/dao/chat/KxCareChannelDao.h"

#include <QDateTime>
#include <QLocale>

bool CareChannel::isCareChannelConversation(const QString& conversationUuid)
{
    return kx::CareChannelDao::existsWithUuid(conversationUuid.toStdString());
}

QString CareChannel::formatIsoDateTime(const std::string& isoDateTime)
{
    const QDateTime when = QDateTime::fromString(QString::fromStdString(isoDateTime), Qt::ISODate);
    if (!when.isValid())
        return QString();
    // The C locale's "am"/"pm": the summary reads the same on every machine.
    return QLocale::c().toString(when, QStringLiteral("M/d/yyyy h:mm ap"));
}
