#pragma once

#include <QSet>

#include <mutex>

// The web requests on the wire, by request id, for the main window's
// activity indicator, which polls it. Request ids are unique in the process,
// so one reply can never clear another request's entry. Safe from any thread.
class NetworkIndicator
{
public:
    static NetworkIndicator* instance();

    // Adding an id twice keeps one entry; removing an unknown id changes nothing.
    void registerWebRequest(int id);
    void registerWebResponse(int id);

    bool hasWebRequests() const;
    int webRequestCount() const;
    bool isWebRequestPending(int id) const;

private:
    NetworkIndicator() = default;

    mutable std::mutex m_mutex;
    QSet<int> m_webRequests;
};
