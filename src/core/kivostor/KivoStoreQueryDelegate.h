#pragma once

#include "core/kivostor/KivoStorDelegate.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace core {

// Receives the pages of archive queries and their end.
class KivoStoreQueryDelegate : public KivoStorDelegate
{
public:
    ~KivoStoreQueryDelegate() override = default;

    // One page of a query, in order. The default hands each document to
    // onQueryResultReceived and, while recordSequences is set, keeps the
    // highest "metadata"."seq" seen as the subject's stored sequence, which
    // the next query starts above. False refuses the page and ends the query.
    virtual bool onQueryPageReceived(const QString& kivoStorId, const QString& subject,
                                     const QString& requestId, const QList<QVariant>& results, int page,
                                     int pageCount, int count);
    // False stops the page.
    virtual bool onQueryResultReceived(const QString& kivoStorId, const QString& subject,
                                       const QString& requestId, const QVariantMap& document) = 0;
    virtual void onQuerySendingFailed(const QString& kivoStorId, const QString& subject,
                                      const QString& requestId) = 0;
    virtual void onQueryFinished(const QString& kivoStorId, const QString& subject, const QString& requestId,
                                 int status) = 0;

    // Set by the client before it hands over each page.
    bool recordSequences = false;

private:
    friend class KivoStorClient;
    // Where the sequences are kept: the client's connection.
    QSqlDatabase m_database;
};

} // namespace core
