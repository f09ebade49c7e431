#include "duvoz/duvoz/web/messaging/KxGetPagedMessagesBaseWebService.h"

#include "duvoz/duvoz/log/KxLog.h"

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include <deque>
#include <mutex>

namespace kx::web {

namespace {

std::atomic<int> s_defaultPerPage{30};

std::mutex s_receiverMutex;
std::shared_ptr<StoredTrafficReceiver> s_receiver;

// Page jobs of every download run one at a time, in the order they were
// queued, on the global pool: a page's messages reach the SIP layer only
// after those of every page before it.
class PageJobQueue
{
public:
    static PageJobQueue& instance()
    {
        static PageJobQueue queue;
        return queue;
    }

    void enqueue(std::function<void()> job)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (m_draining)
            return;
        m_draining = true;
        QThreadPool::globalInstance()->start([this] { drain(); });
    }

private:
    void drain()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_jobs.empty()) {
                    m_draining = false;
                    return;
                }
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
    bool m_draining = false;
};


bool isRetryable(const KivoWebError& error)
{
    return error.jsonError() == 0 &&
           (error.networkError() < 0 || (error.status() >= 500 && error.status() <= 599));
}

} // namespace

// The way back from a pool thread to the service's thread. The service
// empties it before it goes, so nothing is posted to a destroyed object.
// Outside the anonymous namespace: the service's Private holds one.
struct PagedMessagesMailbox
{
    std::mutex mutex;
    QObject* target = nullptr;

    void post(std::function<void()> call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (target)
            QMetaObject::invokeMethod(target, std::move(call), Qt::QueuedConnection);
    }
};

class GetPagedMessagesBaseWebService::Private
{
public:
    Private()
        : alive(std::make_shared<int>(0)), cancelled(std::make_shared<std::atomic<bool>>(false)),
          mailbox(std::make_shared<PagedMessagesMailbox>())
    {
        mailbox->target = &context;
    }
    ~Private()
    {
        cancelled->store(true);
        std::lock_guard<std::mutex> lock(mailbox->mutex);
        mailbox->target = nullptr;
    }

    // Lives on the thread that made the service; its queued calls die with it.
    QObject context;
    // Held here only: a request's reply finds it expired once the service is gone.
    std::shared_ptr<int> alive;
    // Shared with the page jobs, which stop when it turns true.
    std::shared_ptr<std::atomic<bool>> cancelled;
    std::shared_ptr<PagedMessagesMailbox> mailbox;
};

GetPagedMessagesBaseWebService::GetPagedMessagesBaseWebService(std::string path, std::string markerRequestKey,
                                                               std::string lastMarkerReplyKey,
                                                               std::string itemsKey, WebClient* webClient)
    : BaseWebService(webClient), m_path(std::move(path)), m_markerRequestKey(std::move(markerRequestKey)),
      m_lastMarkerReplyKey(std::move(lastMarkerReplyKey)), m_itemsKey(std::move(itemsKey)),
      m_perPage(s_defaultPerPage.load()), d(std::make_unique<Private>())
{}

GetPagedMessagesBaseWebService::~GetPagedMessagesBaseWebService() = default;

void GetPagedMessagesBaseWebService::setDefaultPerPage(int perPage)
{
    s_defaultPerPage.store(perPage);
}

int GetPagedMessagesBaseWebService::defaultPerPage()
{
    return s_defaultPerPage.load();
}

void GetPagedMessagesBaseWebService::setReceiver(std::shared_ptr<StoredTrafficReceiver> receiver)
{
    std::lock_guard<std::mutex> lock(s_receiverMutex);
    s_receiver = std::move(receiver);
}

std::shared_ptr<StoredTrafficReceiver> GetPagedMessagesBaseWebService::receiver()
{
    std::lock_guard<std::mutex> lock(s_receiverMutex);
    return s_receiver;
}

Json GetPagedMessagesBaseWebService::requestData(bool isDbEmpty) const
{
    Json data = Json::object();
    data["empty_db"] = isDbEmpty;
    data["per_page"] = m_perPage;
    if (!m_marker.empty())
        data[m_markerRequestKey] = m_marker;
    return data;
}

void GetPagedMessagesBaseWebService::call(bool isDbEmpty, Callback callback)
{
    m_callback = std::move(callback);
    m_retries = 0;
    requestPage(isDbEmpty);
}

void GetPagedMessagesBaseWebService::abort()
{
    m_aborted = true;
}

void GetPagedMessagesBaseWebService::requestPage(bool isDbEmpty)
{
    ++m_pages;
    const std::weak_ptr<int> alive = d->alive;
    postJson(
        m_path, requestData(isDbEmpty),
        [this, alive, isDbEmpty](const KivoWebError& error, const Json& data) {
            // The web client checks the test below first; a reply it has
            // already started to deliver still finds the object gone.
            if (alive.expired())
                return;
            onReply(isDbEmpty, error, data);
        },
        [alive] { return alive.expired(); });
}

void GetPagedMessagesBaseWebService::onReply(bool isDbEmpty, const KivoWebError& error, const Json& data)
{
    if (m_aborted) {
        KXLOG_SUPPO("Subsequent requests aborted by app, calling callback");
        finish(KivoWebError::applicationError("Aborted by app code"));
        return;
    }
    KXLOG_SUPPO("Processing response");
    if (!error.isSuccess()) {
        if (isRetryable(error) && m_retries < maxRetries) {
            ++m_retries;
            KXLOG_WARN("Page of {} failed ({}), asking again ({} of {})", m_path, error.toString(), m_retries,
                       maxRetries);
            requestPage(isDbEmpty);
            return;
        }
        finish(error);
        return;
    }
    m_retries = 0;
    std::vector<Json> items = json::arrayItems(json::member(data, m_itemsKey));
    const bool emptyPage = items.empty();
    m_totalCount += static_cast<int>(items.size());
    const bool hasMarker = data.is_object() && data.contains(m_lastMarkerReplyKey);
    const std::string newMarker = json::stringValue(data, m_lastMarkerReplyKey);
    handleMessages(std::move(items), [this, hasMarker, newMarker, emptyPage](bool taken) {
        onPageDone(taken, hasMarker, newMarker, emptyPage);
    });
}

void GetPagedMessagesBaseWebService::onPageDone(bool taken, bool hasMarker, const std::string& newMarker,
                                                bool emptyPage)
{
    if (!taken) {
        finish(KivoWebError::applicationError("Page of " + m_path + " not taken"));
        return;
    }
    if (m_aborted) {
        KXLOG_SUPPO("Subsequent requests aborted by app, calling callback");
        finish(KivoWebError::applicationError("Aborted by app code"));
        return;
    }
    const std::string sentMarker = m_marker;
    if (hasMarker)
        m_marker = newMarker;
    if (emptyPage) {
        finish(KivoWebError());
        return;
    }
    if (m_singlePageOnly) {
        KXLOG_SUPPO("Calling callback because single page only requested");
        finish(KivoWebError());
        return;
    }
    // Without a new marker the next request would ask for this page again.
    if (!hasMarker || m_marker.empty() || m_marker == sentMarker) {
        KXLOG_WARN("Reply of {} gives no new {}, download ends", m_path, m_lastMarkerReplyKey);
        finish(KivoWebError());
        return;
    }
    if (m_pages >= maxPages) {
        finish(KivoWebError::applicationError("Too many pages of " + m_path));
        return;
    }
    KXLOG_SUPPO("Sending request for the next page");
    requestPage(false);
}

void GetPagedMessagesBaseWebService::finish(const KivoWebError& error)
{
    // The callback may destroy this object: nothing of it is touched after.
    Callback callback = std::move(m_callback);
    m_callback = Callback();
    if (callback)
        callback(error, m_totalCount);
}

void GetPagedMessagesBaseWebService::runPageJob(std::function<void(const std::atomic<bool>& cancelled)> work,
                                                std::function<void()> then)
{
    PageJobQueue::instance().enqueue([work = std::move(work), then = std::move(then),
                                      cancelled = d->cancelled, mailbox = d->mailbox]() mutable {
        work(*cancelled);
        mailbox->post(std::move(then));
    });
}

} // namespace kx::web
