/*
 * Starts, retunes and ends a download of contacts across two threads. The calling side changes its
 * own members at once and posts jobs that change the shared Slot later, on the database thread.
 * Each start raises the generation, and later steps compare it so that a late call or job of a
 * replaced download leaves its successor alone.
 */
#include "webclient/PagedContactsDownload.h"

#include "db/DatabaseThread.h"

PagedContactsDownload::PagedContactsDownload(QObject* owner) : m_owner(owner), m_slot(std::make_shared<Slot>())
{
}

int PagedContactsDownload::start(int page, bool emitSignals, const QSet<QString>& knownIds)
{
    // The outer shared_ptr keeps the lambda copyable and lets its const call operator move the
    // Context out.
    auto context = std::make_shared<std::unique_ptr<Context>>(std::make_unique<Context>());
    (*context)->startPage = page;
    (*context)->emitSignals = emitSignals;
    (*context)->knownIds = knownIds;
    m_running = true;
    m_emitSignals = emitSignals;
    m_pages = 1;
    const int generation = ++m_generation;
    const std::shared_ptr<Slot> slot = m_slot;
    // From here on the state belongs to the database thread.
    DatabaseThread::staticPost(
        [slot, generation, context](QSqlDatabase) {
            slot->context = std::move(*context);
            slot->generation = generation;
        },
        m_owner);
    return generation;
}

void PagedContactsDownload::setEmitSignals(bool emitSignals)
{
    m_emitSignals = emitSignals;
    const std::shared_ptr<Slot> slot = m_slot;
    const int generation = m_generation;
    DatabaseThread::staticPost(
        [slot, generation, emitSignals](QSqlDatabase) {
            if (slot->context && slot->generation == generation)
                slot->context->emitSignals = emitSignals;
        },
        m_owner);
}

bool PagedContactsDownload::end(int generation, bool failed)
{
    // With download 4 running, a late end of download 3 stops here and leaves both flags alone.
    if (!isCurrent(generation))
        return false;
    m_running = false;
    if (!failed)
        m_needsAll = false;
    return true;
}

void PagedContactsDownload::dropOnDatabaseThread(int generation, std::function<void()> then)
{
    const std::shared_ptr<Slot> slot = m_slot;
    DatabaseThread::staticPost(
        [slot, generation, then = std::move(then)](QSqlDatabase) {
            if (slot->generation == generation)
                slot->context.reset();
            // Runs even when a newer download owns the Slot and nothing was dropped.
            then();
        },
        m_owner);
}
