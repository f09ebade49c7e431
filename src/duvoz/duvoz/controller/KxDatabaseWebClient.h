#pragma once

#include "duvoz/duvoz/controller/KxNetworkMonitor.h"
#include "duvoz/duvoz/model/KxSessionListener.h"
#include "duvoz/duvoz/model/KxWebRequest.h"
#include "duvoz/duvoz/util/KxJson.h"
#include "duvoz/duvoz/web/KxWebClient.h"
#include "duvoz/duvoz/web/KxWebRequestOutbox.h"

#include <memory>
#include <set>
#include <string>

namespace kx {

namespace web {
class KivoWebError;
} // namespace web

// kxlib's persistent outbox of JSON posts that must reach the web server
// across network loss and restarts. A post is stored in kx_web_request first
// and sent through the web client; its row goes only when the server has
// taken it: a 2xx status without a JSON error. Rows are sent oldest first, one
// per trigger: the session's start, the network's return, and every finished
// request that was neither a transport error nor a 5xx.
//
// A row that failed is not sent again by the finish of its own request,
// which would repeat a rejected request at once, for ever; the next other
// trigger sends it again.
//
// The default web client owns the one outbox (WebClient::setDefaultInstance
// makes it). It works on the thread it was made on (the GUI thread, where
// the session is driven and replies arrive); network changes reported on
// other threads are handed over to that thread.
class DatabaseWebClient : public web::WebRequestOutbox, public SessionListener, public NetworkListener
{
public:
    explicit DatabaseWebClient(web::WebClient* client);
    ~DatabaseWebClient() override;
    DatabaseWebClient(const DatabaseWebClient&) = delete;
    DatabaseWebClient& operator=(const DatabaseWebClient&) = delete;

    // The outbox of the default web client; null without one.
    static DatabaseWebClient* defaultInstance();
    static void setDefaultInstance(DatabaseWebClient* outbox);
    // Makes the outbox of a newly installed default web client and sets it as
    // the default outbox: what WebClient::setDefaultInstance uses at start.
    static web::WebClient::OutboxFactory outboxFactory();

    // Stores a post to the web server and sends it unless a request of the
    // same uuid is in flight: its row then holds the new body, which is sent
    // once that request has finished. Nothing is sent when it cannot be stored.
    void postJsonRequest(const char* path, const Json& body, const std::string& uuid);
    // Sends a stored request unless it is in flight.
    void postRequest(const WebRequest& request);
    // Sends the oldest stored request that is neither in flight nor failed
    // since the last other trigger, with an id above afterId when that is above 0.
    void processOne(int afterId);

    void onRequestFinished(int networkError, int httpStatus) override;
    void onSessionStarted() override;
    void onSessionFinished() override;
    // On any thread; acted on in the outbox's own thread, and only in a session.
    void onNetworkChanged(bool online) override;

    // The ids of the requests in flight.
    const std::set<int>& inFlightIds() const;

private:
    class Private;
    // Shared with the completions of requests in flight, which outlive an
    // outbox deleted before its replies came.
    std::shared_ptr<Private> d;
};

} // namespace kx
