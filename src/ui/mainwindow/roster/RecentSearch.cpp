/*
 * Runs a search step by step: runStep notes the current generation, search reads one step from the
 * database, and deliver emits the hits and decides whether runStep goes on below the bound that
 * step returned. The generation number is the state the threads share: start and cancel raise it,
 * and a step whose number no longer matches is dropped, once before it reads and again before its
 * hits are emitted. The job on the database thread works on copies of the request and the counts,
 * so the plain members stay with the search's own thread.
 */
#include "ui/mainwindow/roster/RecentSearch.h"

#include "dao/MessageSearch.h"
#include "db/DatabaseThread.h"
#include "util/qtpromise/PromiseDispatch.h"

#include <QPointer>
#include <QSqlDatabase>

#include <climits>

struct RecentSearch::StepResult
{
    bool withTopics = false;
    QVector<ChatMessageDao::Result> topics;
    QVector<ChatMessageDao::Result> messages;
    int below = INT_MAX;
    // True unless a text step says otherwise, so a search for topics alone or for unread messages
    // ends after its first step.
    bool finished = true;
};

RecentSearch::RecentSearch(QObject* parent) : QObject(parent) {}

RecentSearch::~RecentSearch()
{
    cancel();
}

void RecentSearch::start(const Request& request)
{
    cancel();
    m_request = request;
    m_found = 0;
    m_searching = request.topics || request.messages;
    // A request for neither section just ends the earlier search; no signal follows.
    if (m_searching)
        runStep(true, INT_MAX);
}

void RecentSearch::cancel()
{
    // Does not interrupt a step that is already reading: it runs to its end, but its number no
    // longer matches and deliver drops the result.
    ++*m_generation;
    m_searching = false;
}

RecentSearch::StepResult RecentSearch::search(const Request& request, bool first, int below, int wanted,
                                              QSqlDatabase db)
{
    StepResult result;
    if (first && request.topics) {
        result.withTopics = true;
        result.topics = ChatMessageDao::conversationFullTextSearch(request.text, request.startsWith,
                                                                   request.filter, request.beginMarker,
                                                                   request.endMarker, request.limit, 0, db);
    }
    if (!request.messages)
        return result;
    if (request.unread) {
        // The unread messages are read through their own index: as many as
        // are unread, never the history.
        result.messages = ChatMessageDao::searchUnread(request.filter, wanted, 0, db);
        return result;
    }
    const MessageSearch::Query query{request.text, request.startsWith, request.filter, request.beginMarker,
                                     request.endMarker};
    const MessageSearch::Step step = MessageSearch::step(query, below, wanted, db);
    result.messages = step.hits;
    result.below = step.below;
    result.finished = step.finished;
    return result;
}

void RecentSearch::runStep(bool first, int below)
{
    const int generation = m_generation->load();
    DatabaseThread* thread = DatabaseThread::instance();
    if (!thread) {
        // At once, a step after the other, until the search has its hits.
        for (;;) {
            const StepResult result =
                search(m_request, first, below, m_request.limit - m_found, QSqlDatabase::database());
            if (!deliver(generation, result))
                return;
            first = false;
            below = result.below;
        }
    }
    const QPointer<RecentSearch> self(this);
    const std::shared_ptr<std::atomic<int>> current = m_generation;
    const Request request = m_request;
    // What is still missing from the limit: with a limit of 20 and 12 messages found so far, the
    // next step asks for 8.
    const int wanted = m_request.limit - m_found;
    // Back through this thread's mailbox, whose hand-over ThreadSanitizer
    // sees: a functor queued to Qt is copied after any mark of ours.
    const QtPromisePrivate::ThreadMailboxPtr back = QtPromisePrivate::currentThreadMailbox();
    thread->post(
        [self, current, generation, request, first, below, wanted, back](QSqlDatabase db) {
            // A newer search started meanwhile: this one's answer would be dropped.
            if (current->load() != generation)
                return;
            const StepResult result = search(request, first, below, wanted, db);
            QtPromisePrivate::qtpromise_defer(back, [self, generation, result] {
                // Checked back on the thread that started the step, since the search may have been
                // deleted while the job was under way.
                if (self && self->deliver(generation, result))
                    self->runStep(false, result.below);
            });
        },
        this);
}

bool RecentSearch::deliver(int generation, const StepResult& result)
{
    if (generation != m_generation->load())
        return false;
    const bool finished =
        !m_request.messages || result.finished || m_found + result.messages.size() >= m_request.limit;
    // Cleared before the signals go out: a receiver may start a new search, and clearing
    // afterwards would wipe out that search's mark.
    if (finished)
        m_searching = false;
    if (result.withTopics)
        emit topicsFound(result.topics);
    // A receiver may have started another search.
    if (generation != m_generation->load() || !m_request.messages)
        return false;
    m_found += result.messages.size();
    emit messagesFound(result.messages, finished);
    return !finished && generation == m_generation->load();
}
