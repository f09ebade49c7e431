#include "core/kivostor/KivoStoreQueryDelegate.h"

#include "dao/LastSubjectDao.h"

namespace core {

bool KivoStoreQueryDelegate::onQueryPageReceived(const QString& kivoStorId, const QString& subject,
                                                 const QString& requestId, const QList<QVariant>& results,
                                                 int page, int pageCount, int count)
{
    Q_UNUSED(page)
    Q_UNUSED(pageCount)
    Q_UNUSED(count)
    for (const QVariant& element : results) {
        if (element.type() != QVariant::Map)
            continue;
        const QVariantMap document = element.toMap();
        if (!onQueryResultReceived(kivoStorId, subject, requestId, document))
            return false;
        if (!recordSequences)
            continue;
        bool ok = false;
        const qlonglong seq =
            document.value(QStringLiteral("metadata")).toMap().value(QStringLiteral("seq")).toLongLong(&ok);
        if (ok && seq > 0 && seq <= 0xffffffffLL)
            LastSubjectDao::setSequence(static_cast<unsigned int>(seq), subject, kivoStorId,
                                        LastSubjectDao::Query, true, m_database);
    }
    return true;
}

} // namespace core
