#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// The state of the download of all contacts in pages. The client's thread
// keeps whether a download runs, which one (its generation) and how many
// pages it asked for; the bookkeeping of the users it met (Context) belongs
// to the database thread from the download's start until its last page was
// stored or it failed, kept in a Slot that the jobs share.
class PagedContactsDownload
{
public:
    struct Context
    {
        int startPage = 0; // 0 or 1: a complete pass, which marks the users it never met deleted
        QSet<QString> newIds;
        QSet<QString> knownIds; // users not deleted when the download started
        QSet<QString> receivedIds;
        bool emitSignals = false;
    };

    // Where the database thread keeps the running download's Context. The
    // client and the jobs hold it together; only jobs on the database thread
    // touch what is inside.
    class Slot
    {
    public:
        std::unique_ptr<Context> context;
        int generation = 0; // of the download the context belongs to
    };

    // Jobs posted to the database thread go with `owner`: dropped unrun once it is gone.
    explicit PagedContactsDownload(QObject* owner);

    // Both readable from any thread.
    bool isRunning() const { return m_running; }
    bool needsAll() const { return m_needsAll; }
    void setNeedsAll(bool need) { m_needsAll = need; }

    int generation() const { return m_generation; }
    bool emitsSignals() const { return m_emitSignals; }
    int pagesAsked() const { return m_pages; }
    void countPageAsked() { ++m_pages; }
    std::shared_ptr<Slot> slot() const { return m_slot; }

    // A new download from `page` replaces any other; its Context, with the
    // users not deleted now, goes to the database thread. Returns its generation.
    int start(int page, bool emitSignals, const QSet<QString>& knownIds);
    // Whether the running download announces its pages, here and on the database thread.
    void setEmitSignals(bool emitSignals);
    // Whether `generation` is the download that runs.
    bool isCurrent(int generation) const { return m_running && generation == m_generation; }
    // The end of download `generation`, told on the client's thread; false,
    // changing nothing, when that is not the one running.
    bool end(int generation, bool failed);
    // Drops the Context of download `generation` on the database thread once
    // the pages queued before were stored, then runs `then` there.
    void dropOnDatabaseThread(int generation, std::function<void()> then);

private:
    QObject* m_owner;
    std::shared_ptr<Slot> m_slot;
    // Read from the database thread too (the user configuration's job asks
    // whether a download runs and whether all contacts are needed).
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_needsAll{false};
    int m_generation = 0;
    int m_pages = 0; // pages the running download asked for
    bool m_emitSignals = false;
};
