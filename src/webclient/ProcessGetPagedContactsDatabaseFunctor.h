#pragma once

#include "webclient/WebClient.h"
#include "db/DatabaseThread.h"

#include <QPointer>
#include <QSqlDatabase>
#include <QString>
#include <QVariantMap>

#include <memory>

// Stores one page of the full contact download, or one search result, on the
// database thread. A page of the download belongs to the download that asked
// for it (its generation): a page of a download that has since been replaced
// or ended is not stored. The last page of a complete pass marks every user it
// never met deleted, then ends the download. A page is stored in one
// transaction (the last one with its sweep): when anything of it fails, none
// of it stays, the saved next page stays this page and the download ends as
// failed. Signals reach the web client on the GUI thread, after the page is
// stored.
class ProcessGetPagedContactsDatabaseFunctor : public DatabaseThread::Functor
{
public:
    struct Download
    {
        std::shared_ptr<PagedContactsDownload::Slot> slot;
        int generation = 0;
        QString nextPageKey; // where the next page to ask for is saved
    };

    // A page of the download.
    ProcessGetPagedContactsDatabaseFunctor(const QVariantMap& reply, int currentPage, int totalPages,
                                           WebClient* client, const Download& download);
    // A search result.
    ProcessGetPagedContactsDatabaseFunctor(const QVariantMap& reply, WebClient* client,
                                           const QString& searchPattern);

    void operator()(QSqlDatabase db) override;

    static const char* const PagedContactsReason; // "/services/get_paged_contacts"
    static const char* const SearchReason;        // "/services/search_contacts"
    static const char* const NotIncludedReason;

private:
    void storeSearch(const QList<KivoUser>& users, QSqlDatabase db);
    // `kept`: users of the page left as stored (WebClient::parseUsers).
    void storePage(const QVariantMap& data, const QList<KivoUser>& users, const QSet<QString>& kept,
                   QSqlDatabase db);

    QVariantMap m_reply;
    int m_currentPage = 0;
    int m_totalPages = 0;
    QPointer<WebClient> m_client;
    QString m_searchPattern;
    QString m_myKivoId;
    Download m_download;
};

// Stores users inside one transaction of its own on the connection; false,
// with nothing of them kept, when it cannot begin or any statement or the
// commit fails. True for no users.
bool storeUsersInTransaction(const QList<KivoUser>& users, QSqlDatabase db);
