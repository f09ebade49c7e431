// The pages of a group's members, and joining or leaving a group.
#include "webclient/WebClient.h"

#include "webclient/ProcessGetGroupContactsPagedDatabaseFunctor.h"
#include "qslog/QsLog.h"
#include "json/JsonSchemaValidator.h"
#include "json/JsonUtil.h"

#include <QNetworkReply>

// Asks for page 1 without a paging state. The reply handler then makes a fresh state and hands it,
// with the page, to the functor posted to the database thread.
void WebClient::getGroupContacts(const QString& kivoId)
{
    getGroupContactsPaged(kivoId, 1, ContactsPageSize, nullptr);
}

// The context must be null or a heap-allocated GroupContactsPagedContext that nobody else deletes,
// because the void pointer is cast unchecked. With an empty kivoId the early return deletes it and
// no request goes out.
void WebClient::getGroupContactsPaged(const QString& kivoId, int page, int count, void* context)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Owned here from now on, whatever happens to the request.
    std::unique_ptr<GroupContactsPagedContext> state(static_cast<GroupContactsPagedContext*>(context));
    if (kivoId.isEmpty()) {
        QLOG_ERROR() << "BUG: kivoId is empty";
        return;
    }
    QVariantMap data = defaultRequestData();
    data.insert(QStringLiteral("group_kivo_id"), kivoId);
    data.insert(QStringLiteral("page"), page);
    data.insert(QStringLiteral("per_page"), count);
    QNetworkReply* reply =
        postJsonRequest(WebServer, QStringLiteral("/services/get_group_paged_contacts"),
                        JsonUtil::formatMessage(QVariant(data), false), GetGroupPagedContacts);
    reply->setProperty("kivoId", kivoId);
    reply->setProperty("page", page);
    reply->setProperty("count", count);
    // The property holds a bare address and owns nothing. It is read before the move below, after
    // which state.get() would give null.
    reply->setProperty("context", QVariant::fromValue<void*>(state.get()));
    // A first page brings no state and so assigns nothing below; without this erase, a leftover
    // entry under the same address would be taken for its own.
    m_groupPagingStates.erase(reply); // a released reply's address may come back
    if (state) {
        // Counted when the request is sent, so the count given to pageAdvances already includes
        // the page being answered.
        ++state->pages;
        m_groupPagingStates[reply] = std::move(state);
    }
}

bool WebClient::handleGetGroupContactsPagedReply(QNetworkReply* reply, const QString& body)
{
    // The state leaves the registry with its reply, whatever the reply says.
    std::unique_ptr<GroupContactsPagedContext> state;
    // Looked up with find, since operator[] would add an empty entry for a first page, which has
    // none.
    const auto entry = m_groupPagingStates.find(reply);
    if (entry != m_groupPagingStates.end()) {
        state = std::move(entry->second);
        m_groupPagingStates.erase(entry);
    }
    QVariantMap parsed;
    QString errorText;
    if (isNetworkOrJsonError(reply, body, &parsed, JsonSchemaValidator::GetGroupContactsResponseSchema,
                             &errorText, nullptr)) {
        QLOG_ERROR() << "Cannot get group contacts from the server:" << errorText;
        return true;
    }
    const QString kivoId = reply->property("kivoId").toString();
    const int count = reply->property("count").toInt();
    if (!state)
        state = std::make_unique<GroupContactsPagedContext>();
    const QVariantMap data = parsed.value(QStringLiteral("Message")).toMap().value(QStringLiteral("Data")).toMap();
    // A server that answers the same page again, or pages without end, would
    // keep the download asking for ever; nothing of such a page is stored.
    const int page = reply->property("page").toInt();
    // A reply without current_page counts as the page that was asked for, and one without
    // total_pages gives 0. Returning here destroys the state and posts no functor.
    if (!pageAdvances(page, data.value(QStringLiteral("current_page"), page).toInt(),
                      data.value(QStringLiteral("total_pages")).toInt(), state->pages,
                      QStringLiteral("the members of group ") + kivoId))
        return true;
    // The functor takes over the state, so state->pages has to be read before this move.
    DatabaseThread::staticPost(
        new ProcessGetGroupContactsPagedDatabaseFunctor(parsed, kivoId, count, std::move(state), this), this);
    return true;
}

void WebClient::updateGroupMembership(const QString& kivoId, GroupMembershipOperation operation)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (kivoId.isEmpty()) {
        QLOG_ERROR() << "BUG: kivoId is empty";
        return;
    }
    QVariantMap group;
    group.insert(QStringLiteral("kivo_id"), kivoId);
    // An operation other than JoinGroup is sent as "leave".
    group.insert(QStringLiteral("operation"),
                 operation == JoinGroup ? QStringLiteral("join") : QStringLiteral("leave"));
    QVariantMap data = defaultRequestData();
    data.insert(QStringLiteral("groups"), QVariantList{group});
    QNetworkReply* reply =
        postJsonRequest(WebServer, QStringLiteral("/services/update_group_membership"),
                        JsonUtil::formatMessage(QVariant(data), false), UpdateGroupMembership);
    // The reply handler takes this record back and reads the operation from it as an int for
    // updateGroupMembershipFinished.
    auto* record = new UserData();
    record->sequenceNumber = nextRequestSequenceNumber();
    record->value = int(operation);
    record->requestType = UpdateGroupMembership;
    setUserData(reply, record);
    reply->setProperty("kivoId", kivoId);
}

bool WebClient::handleUpdateGroupMembership(QNetworkReply* reply, const QString& body)
{
    QString errorText;
    int errorCode = 0;
    if (isNetworkOrJsonError(reply, body, JsonSchemaValidator::UpdateGroupMembershipResponseSchema,
                             &errorText, &errorCode)) {
        QLOG_ERROR() << "Cannot update group membership, error:" << errorText;
        // Listeners see 0 as success, so a failure that brought no code of its own is reported as
        // -1.
        if (errorCode == 0)
            errorCode = -1;
    }
    if (std::unique_ptr<UserData> record = takeUserData(reply))
        emit updateGroupMembershipFinished(reply->property("kivoId").toString(), record->value.toInt(),
                                           errorCode);
    return true;
}
