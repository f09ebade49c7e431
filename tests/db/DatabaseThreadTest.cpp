/*
 * Checks the order, ownership and lifetime rules of jobs handed to DatabaseThread from the test's
 * thread, from other threads and from inside a running job. The fixture starts a thread without a
 * database. Tests of queued jobs hold it on a gate job, queue more behind it, change something
 * such as a parent or a quit request, and then open the gate. A last job that is waited for serves
 * as a barrier, after which the recorded names show which jobs ran and in what order. Tests that
 * need a connection drop the fixture's thread and use the one of an opened database.
 */
#include "db/DatabaseThread.h"

#include "EventLoopWait.h"
#include "MainDatabase.h"
#include "QtMessageCapture.h"

#include <QThread>

#include <atomic>
#include <future>
#include <mutex>

using namespace kivo::test;

namespace {

// Keeps the database thread busy until released, so later jobs stay queued.
class Gate
{
public:
    // get_future() may be called only once per promise, so the shared future is taken here and
    // copied from then on. This needs m_release declared before m_released, since members are
    // initialised in the order of their declaration.
    Gate() : m_released(m_release.get_future().share()) {}
    ~Gate() { open(); }

    DatabaseThread::Function blocker()
    {
        // The job holds its own copy of the shared future and no pointer to the gate. The limit of
        // 20 seconds ends the job if nobody opens the gate, and it is longer than the 10 seconds
        // the tests wait for a result.
        return [released = m_released](QSqlDatabase) { released.wait_for(std::chrono::seconds(20)); };
    }
    std::shared_future<void> released() const { return m_released; }
    void open()
    {
        // Tests open the gate themselves, then TearDown and the destructor open it again. A second
        // set_value() would throw std::future_error, so only the first call gets through.
        std::call_once(m_once, [this] { m_release.set_value(); });
    }

private:
    std::promise<void> m_release;
    std::shared_future<void> m_released;
    std::once_flag m_once;
};

// A parent that tells how many connections its destroyed() signal has.
class Parent : public QObject
{
public:
    // receivers() is protected in QObject, hence the subclass. DatabaseThread listens to
    // destroyed() while it has jobs for a parent, so 1 means the parent is being watched and 0
    // that it has been let go.
    int destroyedReceivers() const { return receivers(SIGNAL(destroyed(QObject*))); }
};

class Recorder
{
public:
    DatabaseThread::Function job(const QString& name)
    {
        // The name is copied into the job, but the recorder is held by pointer and must outlive
        // the job.
        return [this, name](QSqlDatabase) { add(name); };
    }
    void add(const QString& name)
    {
        // Jobs add names on the database thread while the test may read them from its own.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_names << name;
    }
    QStringList names()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_names;
    }

private:
    std::mutex m_mutex;
    QStringList m_names;
};

// Jobs that need no database run on a thread without one; the connection is
// what the tests on an open database look at.
class DatabaseThreadTest : public MainDatabaseTest
{
protected:
    void SetUp() override
    {
        MainDatabaseTest::SetUp();
        thread = std::make_unique<DatabaseThread>(nullptr);
        thread->start();
    }
    void TearDown() override
    {
        // Opened before the thread is destroyed, so that a blocker still running can end at once
        // instead of sitting out its time limit.
        gate.open();
        thread.reset();
        MainDatabaseTest::TearDown();
    }

    // Every job posted so far has run.
    void drain() { ASSERT_TRUE(thread->postAndWait([](QSqlDatabase) {})); }

    // Members are destroyed in reverse order, so with thread declared last, the recorder its jobs
    // point to is still there when it goes.
    Gate gate;
    Recorder recorder;
    std::unique_ptr<DatabaseThread> thread;
};

TEST_F(DatabaseThreadTest, JobsRunOneAtATimeInPostingOrderOnTheThreadsConnection)
{
    // The fixture's thread has no connection to look at, so it makes way for the one that comes
    // with the opened database.
    thread.reset();
    Database& database = openMigratedCopy();
    DatabaseThread* databaseThread = database.databaseThread();

    struct Run
    {
        QString connection;
        QThread* thread;
        int migrations;
    };
    std::mutex mutex;
    std::vector<Run> runs;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 3; ++i) {
        databaseThread->post([&](QSqlDatabase db) {
            // Jobs that run one after another see 1 here, because --running takes each of them out
            // again at its end. A job that started during another one's 5 ms sleep would see 2 and
            // set the flag.
            overlapped = overlapped || ++running > 1;
            const int migrations = single(db, QStringLiteral("SELECT COUNT(*) FROM db_migrations")).toInt();
            QThread::msleep(5);
            // Keeps the vector intact even if jobs did overlap, so that such a failure shows in
            // the flag and not as a data race.
            std::lock_guard<std::mutex> lock(mutex);
            runs.push_back(Run{db.connectionName(), QThread::currentThread(), migrations});
            --running;
        });
    }
    // The jobs refer to locals of this test, so they must be done before runs is read. Being last
    // in the queue, this job returns after the three above.
    ASSERT_TRUE(databaseThread->postAndWait([](QSqlDatabase) {}));

    ASSERT_EQ(runs.size(), 3u);
    for (const Run& run : runs) {
        EXPECT_EQ(run.connection, QStringLiteral("DatabaseThread_db"));
        EXPECT_EQ(run.thread, databaseThread);
        EXPECT_EQ(run.migrations, 92); // a keyed clone of the main connection
    }
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(databaseThread->priority(), QThread::LowPriority);

    // Fifty short jobs make a change of order visible: the names have to come back as 0 to 49.
    Recorder order;
    for (int i = 0; i < 50; ++i)
        databaseThread->post(order.job(QString::number(i)));
    ASSERT_TRUE(databaseThread->postAndWait([](QSqlDatabase) {}));
    QStringList expected;
    for (int i = 0; i < 50; ++i)
        expected << QString::number(i);
    EXPECT_EQ(order.names(), expected);
}

TEST_F(DatabaseThreadTest, QueuedJobsOfADestroyedParentNeverRun)
{
    QtMessageCapture messages;
    // While the blocker holds the thread, the four jobs below stay queued and the parent can go
    // before their turn.
    thread->post(gate.blocker());
    auto dropped = std::make_unique<Parent>();
    Parent kept;
    thread->post(recorder.job(QStringLiteral("dropped-1")), dropped.get());
    thread->post(recorder.job(QStringLiteral("kept")), &kept);
    thread->post(recorder.job(QStringLiteral("dropped-2")), dropped.get());
    thread->post(recorder.job(QStringLiteral("no parent")));
    // One connection however many jobs a parent has.
    EXPECT_EQ(dropped->destroyedReceivers(), 1);

    dropped.reset();
    // The entries are gone by the time reset() returns, with no events processed: two of the four
    // queued jobs belonged to this parent.
    EXPECT_TRUE(messages.contains(QStringLiteral("DatabaseThread::onObjectDestroyed() removed 2 entries")));
    EXPECT_EQ(countLines(QsLogging::SupportLevel,
                         QStringLiteral("Removing db thread job because its parent has been destroyed, index:")),
              2);
    gate.open();
    drain();
    EXPECT_EQ(recorder.names(), (QStringList{QStringLiteral("kept"), QStringLiteral("no parent")}));
    // The surviving parent is let go once its job has run.
    EXPECT_EQ(kept.destroyedReceivers(), 0);
}

// A parent destroyed on another thread drops its jobs at once, before its
// memory can be reused, not later through the GUI thread's event queue (no
// events are processed here before the jobs would run).
TEST_F(DatabaseThreadTest, ParentDestroyedOnAnotherThreadDropsItsJobsAtOnce)
{
    thread->post(gate.blocker());
    // get() waits for the task, so the parent is created, used and destroyed on the other thread
    // before the gate opens.
    std::async(std::launch::async, [&] {
        auto parent = std::make_unique<Parent>();
        thread->post(recorder.job(QStringLiteral("orphan")), parent.get());
        parent.reset();
    }).get();
    gate.open();
    drain();
    EXPECT_TRUE(recorder.names().isEmpty());
}

TEST_F(DatabaseThreadTest, ParentIsLetGoAfterItsJobsHaveRun)
{
    Parent parent;
    thread->post(recorder.job(QStringLiteral("a")), &parent);
    thread->post(recorder.job(QStringLiteral("b")), &parent);
    drain();
    EXPECT_EQ(recorder.names(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // The connection has to be gone when drain() returns, not at some later time.
    EXPECT_EQ(parent.destroyedReceivers(), 0);
}

// A job that has started runs to its end when its parent goes meanwhile.
TEST_F(DatabaseThreadTest, RunningJobOutlivesItsParent)
{
    auto parent = std::make_unique<Parent>();
    std::promise<void> started;
    // The job reports that it has started before it blocks. Only then is the parent destroyed, as
    // a job still queued would be dropped instead.
    thread->post(
        [&, released = gate.released()](QSqlDatabase) {
            started.set_value();
            released.wait_for(std::chrono::seconds(20));
            recorder.add(QStringLiteral("finished"));
        },
        parent.get());
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    parent.reset();
    gate.open();
    drain();
    EXPECT_EQ(recorder.names(), QStringList{QStringLiteral("finished")});

    // A job with a new parent shows that watching and letting go still work after a parent went in
    // the middle of a run.
    Parent next;
    thread->post(recorder.job(QStringLiteral("next")), &next);
    drain();
    EXPECT_EQ(next.destroyedReceivers(), 0);
}

TEST_F(DatabaseThreadTest, PostAndWaitReturnsOnlyAfterItsJobRan)
{
    std::atomic<int> done{0};
    thread->post([&](QSqlDatabase) {
        QThread::msleep(20);
        ++done;
    });
    // Returning before both jobs had run would leave done at 0 or 1 instead of 2.
    EXPECT_TRUE(thread->postAndWait([&](QSqlDatabase) { ++done; }));
    EXPECT_EQ(done, 2);

    // Jobs that end before their caller starts to wait.
    for (int i = 0; i < 200; ++i) {
        // A plain bool on the stack: the job must have written it before postAndWait() returns, or
        // the job would refer to a variable that is gone.
        bool ran = false;
        ASSERT_TRUE(thread->postAndWait([&](QSqlDatabase) { ran = true; }));
        ASSERT_TRUE(ran);
    }
}

TEST_F(DatabaseThreadTest, PostAndWaitFromAJobRunsInline)
{
    // A nested wait that queued its job behind the running one would never end, so the outer call
    // is made on a second thread and checked with a time limit.
    auto outer = std::async(std::launch::async, [&] {
        thread->postAndWait([&](QSqlDatabase) {
            recorder.add(QStringLiteral("outer"));
            EXPECT_TRUE(thread->postAndWait([&](QSqlDatabase) { recorder.add(QStringLiteral("inner")); }));
            EXPECT_TRUE(DatabaseThread::staticPostAndWait([&](QSqlDatabase) {
                recorder.add(QStringLiteral("static"));
                // Queued behind the running job, and no lock held that would stop it.
                DatabaseThread::staticPost(recorder.job(QStringLiteral("posted")));
            }));
            recorder.add(QStringLiteral("outer end"));
        });
    });
    ASSERT_EQ(outer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    drain();
    // "inner" and "static" stand before "outer end" because they ran inside the outer job, while
    // "posted" had to wait for its turn in the queue.
    EXPECT_EQ(recorder.names(), (QStringList{QStringLiteral("outer"), QStringLiteral("inner"), QStringLiteral("static"),
                                             QStringLiteral("outer end"), QStringLiteral("posted")}));
}

// A wait whose job is dropped ends too, rather than never.
TEST_F(DatabaseThreadTest, PostAndWaitEndsWhenItsJobIsDropped)
{
    thread->post(gate.blocker());
    auto parent = std::make_unique<Parent>();
    std::promise<void> posted;
    auto waiter = std::async(std::launch::async, [&] {
        bool ran = false;
        // The pointer is read before the signal below, so this thread does not touch the
        // unique_ptr while the test resets it.
        QObject* owner = parent.get();
        posted.set_value();
        const bool result = thread->postAndWait([&](QSqlDatabase) { ran = true; }, owner);
        return result || ran;
    });
    // Tells only that the waiter is about to post, hence the check of the connection that follows.
    posted.get_future().wait();
    // The job is queued once the parent is connected.
    ASSERT_TRUE(processEventsUntil([&] { return parent->destroyedReceivers() == 1; }));
    // The gate is still closed, so the wait has to end through the dropped job and not because the
    // job got its turn.
    parent.reset();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(waiter.get());
}

TEST_F(DatabaseThreadTest, QuitRunsEveryQueuedJobAndLaterPostsAreDropped)
{
    thread->post(gate.blocker());
    for (int i = 0; i < 5; ++i)
        thread->post(recorder.job(QString::number(i)));
    // The request arrives with five jobs still queued behind the blocker; the thread ends only
    // after running them.
    thread->postQuitRequest();
    gate.open();
    ASSERT_TRUE(thread->wait(10000));
    EXPECT_EQ(recorder.names().size(), 5);

    // Cleared so that the count below covers just the two late posts.
    LogCapture::instance().clear();
    thread->post(recorder.job(QStringLiteral("late")));
    EXPECT_FALSE(thread->postAndWait(recorder.job(QStringLiteral("late wait"))));
    EXPECT_EQ(recorder.names().size(), 5);
    EXPECT_EQ(countLines(QsLogging::ErrorLevel, QStringLiteral("posted job ignored because thread is not running")), 2);
}

// Reports its calls and its deletion through outside counters, because the thread deletes the
// functor and the test cannot ask it afterwards. The counters must outlive the functor, and are
// atomic as they may change on the database thread.
class CountingFunctor : public DatabaseThread::Functor
{
public:
    CountingFunctor(std::atomic<int>* calls, std::atomic<int>* deleted) : m_calls(calls), m_deleted(deleted) {}
    ~CountingFunctor() override { ++*m_deleted; }
    void operator()(QSqlDatabase) override { ++*m_calls; }

private:
    std::atomic<int>* m_calls;
    std::atomic<int>* m_deleted;
};

TEST_F(DatabaseThreadTest, FunctorsAreOwnedAndDeletedWhetherTheyRunOrNot)
{
    std::atomic<int> calls{0};
    std::atomic<int> deleted{0};
    thread->post(new CountingFunctor(&calls, &deleted));
    drain();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(deleted, 1);

    thread->post(gate.blocker());
    auto parent = std::make_unique<Parent>();
    thread->post(new CountingFunctor(&calls, &deleted), parent.get());
    parent.reset();
    // Checked with the gate closed: the functor is deleted together with its dropped entry, not
    // when its turn would have come.
    EXPECT_EQ(deleted, 2);
    gate.open();
    drain();
    EXPECT_EQ(calls, 1);

    thread->post(new DatabaseThread::Functor);
    drain();
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                QStringLiteral("Called base DatabaseFunctor implementation")));
}

TEST_F(DatabaseThreadTest, StaticPostsGoToTheCurrentThreadOrAreDropped)
{
    EXPECT_EQ(DatabaseThread::instance(), thread.get());
    // While a thread exists, create() returns that one and makes no second.
    EXPECT_EQ(DatabaseThread::create(), thread.get());
    DatabaseThread::staticPost(recorder.job(QStringLiteral("static")));
    EXPECT_TRUE(DatabaseThread::staticPostAndWait(recorder.job(QStringLiteral("static wait"))));
    EXPECT_EQ(recorder.names(), (QStringList{QStringLiteral("static"), QStringLiteral("static wait")}));

    thread->postQuitRequest();
    thread.reset();
    EXPECT_EQ(DatabaseThread::instance(), nullptr);
    EXPECT_EQ(DatabaseThread::create(), nullptr); // no database object either

    std::atomic<int> calls{0};
    std::atomic<int> deleted{0};
    DatabaseThread::staticPost(recorder.job(QStringLiteral("after")));
    DatabaseThread::staticPost(new CountingFunctor(&calls, &deleted));
    EXPECT_FALSE(DatabaseThread::staticPostAndWait(recorder.job(QStringLiteral("after wait"))));
    // One line for each of the three calls above. The functor is deleted although it never ran,
    // since staticPost() takes ownership even when it drops the job.
    EXPECT_EQ(countLines(QsLogging::ErrorLevel,
                         QStringLiteral("DatabaseThread: posted job ignored because thread is not running")),
              3);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(recorder.names().size(), 2);
}

TEST_F(DatabaseThreadTest, CreateStartsTheThreadOfTheCurrentDatabase)
{
    // With the fixture's thread gone and a database open, create() has to return that database's
    // own thread, and return it running.
    thread.reset();
    Database& database = openMigratedCopy();
    DatabaseThread* created = DatabaseThread::create();
    EXPECT_EQ(created, database.databaseThread());
    EXPECT_TRUE(created->isRunning());
}

} // namespace
