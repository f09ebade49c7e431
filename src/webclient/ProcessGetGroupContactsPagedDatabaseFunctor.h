#pragma once

#include "webclient/WebClient.h"
#include "db/DatabaseThread.h"

#include <QPointer>
#include <QSqlDatabase>
#include <QString>
#include <QVariantMap>

#include <memory>

// Stores one page of a group's members on the database thread. The group's
// stored members are read before the first page is stored, whatever that page
// holds; the last page, even an empty one, removes from the group the members
// no page listed (never the signed-in user) and ends the download with
// gotGroupContacts. Any other page hands the download's state to the request
// of the next page, which the web client sends on the GUI thread. A page is
// stored in one transaction (the last one with its removals): when anything of
// it fails, none of it stays and the download ends without gotGroupContacts.
// Signals reach the web client on the GUI thread, after the page is stored.
class ProcessGetGroupContactsPagedDatabaseFunctor : public DatabaseThread::Functor
{
public:
    ProcessGetGroupContactsPagedDatabaseFunctor(const QVariantMap& reply, const QString& groupKivoId,
                                                int pageSize,
                                                std::unique_ptr<WebClient::GroupContactsPagedContext> context,
                                                WebClient* client);

    void operator()(QSqlDatabase db) override;

    static const char* const Reason; // "/services/get_group_contacts_paged"

private:
    QVariantMap m_reply;
    QString m_groupKivoId;
    int m_pageSize = 0;
    std::unique_ptr<WebClient::GroupContactsPagedContext> m_context;
    QPointer<WebClient> m_client;
    QString m_myKivoId;
};
