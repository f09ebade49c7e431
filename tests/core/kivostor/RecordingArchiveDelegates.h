/*
 * Turns the calls a delegate gets into lines of text, so that a test can compare a whole course of
 * events, order included, with one expected list. Tests run the event loop until finished() sees
 * the closing line. For a query, the documents of a page are gathered first and written as part of
 * that page's single line.
 */
#pragma once

#include "core/kivostor/KivoStoreQueryDelegate.h"
#include "core/kivostor/KivoStoreUpdateDelegate.h"

#include <QStringList>

namespace kivo::test {

// What a delegate heard, in order, one line per call: "successful <uuid>
// <rev>", "failed <code> <message>", "sendingFailed <status>", "finished
// <status>", "sendingFailed", "page <page>/<pageCount> <seq,...>".
class RecordingUpdateDelegate : public core::KivoStoreUpdateDelegate
{
public:
    void onUpdateSuccessful(const QString&, const QString&, const QString& requestId, const QString& uuid,
                            const core::Metadata& metadata) override
    {
        // An empty revision leaves the space before it, so the line for "b" reads "successful b "
        // and expected texts must keep that space.
        heard << QStringLiteral("successful %1 %2").arg(uuid, metadata.rev);
        // One entry per call: a success and its finish leave the same id twice.
        requestIds << requestId;
        lastMetadata = metadata;
    }
    void onUpdateFailed(const QString&, const QString&, const QString& requestId, const QString&,
                        int errorCode, const QString& errorMessage) override
    {
        // The message goes in last, so a "%1" within it is not taken for a place marker.
        heard << QStringLiteral("failed %1 %2").arg(errorCode).arg(errorMessage);
        requestIds << requestId;
    }
    void onUpdateSendingFailed(const QString&, const QString&, const QString& requestId, const QString&,
                               int sipStatus) override
    {
        heard << QStringLiteral("sendingFailed %1").arg(sipStatus);
        requestIds << requestId;
    }
    void onUpdateFinished(const QString&, const QString&, const QString& requestId, const QString&,
                          int status) override
    {
        heard << QStringLiteral("finished %1").arg(status);
        requestIds << requestId;
    }
    // Looks at the last line only, so anything added to heard after the finish makes this false
    // again.
    bool finished() const { return !heard.isEmpty() && heard.last().startsWith(QLatin1String("finished")); }

    QStringList heard;
    QStringList requestIds;
    core::Metadata lastMetadata;
};

class RecordingQueryDelegate : public core::KivoStoreQueryDelegate
{
public:
    bool onQueryPageReceived(const QString& kivoStorId, const QString& subject, const QString& requestId,
                             const QList<QVariant>& results, int page, int pageCount, int count) override
    {
        m_seqs.clear();
        // The base class passes the page's documents to onQueryResultReceived, which fills m_seqs;
        // the line can be written only afterwards. Documents 3 and 4 on page 1 of 2 give "page 1/2
        // 3,4".
        const bool accepted = KivoStoreQueryDelegate::onQueryPageReceived(kivoStorId, subject, requestId,
                                                                          results, page, pageCount, count);
        heard << QStringLiteral("page %1/%2 %3").arg(page).arg(pageCount).arg(m_seqs.join(QLatin1Char(',')));
        // The page is noted before it is refused, so a refused page still shows in heard.
        return accepted && acceptPages;
    }
    bool onQueryResultReceived(const QString&, const QString&, const QString&,
                               const QVariantMap& document) override
    {
        // A document without a sequence adds an empty text and still takes its place between the
        // commas.
        m_seqs << document.value(QStringLiteral("metadata")).toMap().value(QStringLiteral("seq")).toString();
        return true;
    }
    void onQuerySendingFailed(const QString&, const QString&, const QString&) override
    {
        heard << QStringLiteral("sendingFailed");
    }
    void onQueryFinished(const QString&, const QString&, const QString&, int status) override
    {
        heard << QStringLiteral("finished %1").arg(status);
    }
    bool finished() const { return !heard.isEmpty() && heard.last().startsWith(QLatin1String("finished")); }

    QStringList heard;
    bool acceptPages = true;

private:
    QStringList m_seqs;
};

} // namespace kivo::test
