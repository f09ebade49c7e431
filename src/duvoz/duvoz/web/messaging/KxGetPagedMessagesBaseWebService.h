#pragma once

#include "duvoz/duvoz/web/KxBaseWebService.h"
#include "duvoz/duvoz/web/messaging/KxStoredTrafficReceiver.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kx::web {

// Downloads what the server kept for the user page by page: each request
// carries the marker the previous reply gave, until a page comes back empty.
// A subclass names the operation and its keys and treats each page.
//
// Pages are treated strictly one after the other and in order; the next page
// is asked for only once the previous one has been treated, so a marker is
// never sent for items that were not taken. A page that fails in transport
// or with a server error status (5xx) is asked for again, at most twice; any
// other failure ends the download. Destroying the object cancels its request:
// its callback is then never called.
//
// Everything but a subclass's background work runs on the thread that
// delivers web replies, which must run a Qt event loop.
class GetPagedMessagesBaseWebService : public BaseWebService
{
public:
    // The error the download ended with and the number of items received.
    using Callback = std::function<void(const KivoWebError& error, int count)>;

    ~GetPagedMessagesBaseWebService() override;

    // Asks for pages until the download ends; the callback is called once then.
    void call(bool isDbEmpty, Callback callback);
    // The download ends with "Aborted by app code" at its next step.
    void abort();
    // Ends the download after the first page that has items.
    void setSinglePageOnly(bool singlePageOnly) { m_singlePageOnly = singlePageOnly; }
    void setPerPage(int perPage) { m_perPage = perPage; }
    int perPage() const { return m_perPage; }
    const std::string& marker() const { return m_marker; }
    int totalCount() const { return m_totalCount; }

    // The page size of objects made afterwards; 30 unless changed.
    static void setDefaultPerPage(int perPage);
    static int defaultPerPage();
    // The most pages one download asks for; a server that never sends an
    // empty page ends it with an error there.
    static constexpr int maxPages = 10000;
    static constexpr int maxRetries = 2;

    // Where the pages go; null removes it. Work already under way keeps the
    // receiver it started with.
    static void setReceiver(std::shared_ptr<StoredTrafficReceiver> receiver);
    static std::shared_ptr<StoredTrafficReceiver> receiver();

    // The request data of a page.
    Json requestData(bool isDbEmpty) const;

protected:
    GetPagedMessagesBaseWebService(std::string path, std::string markerRequestKey,
                                   std::string lastMarkerReplyKey, std::string itemsKey,
                                   WebClient* webClient);

    // Treats one page (possibly empty) and calls `done` exactly once on this
    // object's thread, now or later: true when the page was taken, false when
    // it could not be (the download then ends with an error and its marker is
    // not sent). `done` is never called after the object is destroyed.
    using PageDone = std::function<void(bool taken)>;
    virtual void handleMessages(std::vector<Json>&& items, PageDone done) = 0;

    // Runs `work` on the thread pool after every page job queued before it,
    // then `then` on this object's thread, unless the object is gone by then.
    // `work` gets a flag that turns true when the object is destroyed.
    void runPageJob(std::function<void(const std::atomic<bool>& cancelled)> work, std::function<void()> then);

    const std::string m_path;
    const std::string m_markerRequestKey;
    const std::string m_lastMarkerReplyKey;
    const std::string m_itemsKey;

private:
    class Private;

    void requestPage(bool isDbEmpty);
    void onReply(bool isDbEmpty, const KivoWebError& error, const Json& data);
    void onPageDone(bool taken, bool hasMarker, const std::string& newMarker, bool emptyPage);
    void finish(const KivoWebError& error);

    int m_perPage;
    std::string m_marker;
    int m_totalCount = 0;
    bool m_aborted = false;
    bool m_singlePageOnly = false;
    int m_pages = 0;
    int m_retries = 0;
    Callback m_callback;
    std::unique_ptr<Private> d;
};

} // namespace kx::web
