#pragma once

#include "dao/ChatMessageDao.h"

#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>

// The recent page's search of topics and messages, away from the GUI thread.
// A search is a job of the session's database thread that reads a bounded
// number of messages (MessageSearch::step), so one keystroke costs the same
// whatever the history; its hits come back to the GUI thread by value, the
// newest first, and when fewer than the limit came and messages remain the
// next step goes on from where the last one stopped. A newer search, or
// cancel(), drops whatever an older one still had to do; its answers are
// never delivered. Without a database thread (a roster over a plain
// connection) the search runs at once on the GUI thread's connection.
class RecentSearch : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QString text;
        bool startsWith = true;
        ChatMessageDao::ConversationType filter = ChatMessageDao::RegularConversations;
        // Which sections to look for: topics (conversation subjects), and
        // messages, either by their text or (unread) those not read.
        bool topics = false;
        bool messages = false;
        bool unread = false;
        QString beginMarker;
        QString endMarker;
        // At most this many topic hits and this many message hits.
        int limit = 20;
    };

    explicit RecentSearch(QObject* parent = nullptr);
    ~RecentSearch() override;

    // Starts a search; an earlier one ends.
    void start(const Request& request);
    // Ends the search in progress.
    void cancel();
    // Whether hits of the search started last are still to come.
    bool isSearching() const { return m_searching; }

signals:
    // Once per search that looks for topics.
    void topicsFound(const QVector<ChatMessageDao::Result>& hits);
    // The hits of a step, older than any delivered before; `finished` when
    // no more will come.
    void messagesFound(const QVector<ChatMessageDao::Result>& hits, bool finished);

private:
    struct StepResult;
    // One step on the connection of the thread it runs on.
    static StepResult search(const Request& request, bool first, int below, int wanted, QSqlDatabase db);
    void runStep(bool first, int below);
    // Hands a step's hits on; whether another step is to follow.
    bool deliver(int generation, const StepResult& result);

    Request m_request;
    int m_found = 0;
    bool m_searching = false;
    // Read by the jobs on the database thread.
    std::shared_ptr<std::atomic<int>> m_generation = std::make_shared<std::atomic<int>>(0);
};
