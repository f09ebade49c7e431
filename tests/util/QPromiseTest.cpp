/*
 * Tests promises whose continuations run from the event loop of the thread that attached them, not
 * inside the call that settles the promise. A test makes a promise that is settled at once, by a
 * pool job or later through Deferred, attaches handlers, and then pumps events until their effect
 * shows. Where a wrong extra call must be ruled out, it pumps for a fixed time instead. The rest
 * covers how rejections choose their handler, how exceptions become rejections, and what happens
 * to continuations when their thread has ended.
 */
#include "EventLoopWait.h"
#include "util/qtpromise/QtPromise.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

using kivo::test::processEventsFor;
using kivo::test::processEventsUntil;
using QtPromise::ErrorMessageException;
using QtPromise::QPromise;
using QtPromise::QPromiseReject;
using QtPromise::QPromiseResolve;
using QtPromise::QPromiseUndefinedException;

namespace {

QThread* guiThread()
{
    return QCoreApplication::instance()->thread();
}

// A promise and the functions that settle it, for settling from a test.
template<typename T>
struct Deferred
{
    // The settling functions arrive as references, so copies on the heap keep them usable after
    // this constructor has returned.
    Deferred()
        : promise([this](const QPromiseResolve<T>& resolveFn, const QPromiseReject<T>& rejectFn) {
              resolve = std::make_unique<QPromiseResolve<T>>(resolveFn);
              reject = std::make_unique<QPromiseReject<T>>(rejectFn);
          })
    {
    }
    // Both pointers must stay declared above promise. Members are initialised in declaration
    // order, and constructing promise runs the lambda that assigns them; declared below it, they
    // would be assigned before their own construction.
    std::unique_ptr<QPromiseResolve<T>> resolve;
    std::unique_ptr<QPromiseReject<T>> reject;
    QPromise<T> promise;
};

TEST(QPromiseTest, FulfilledOnAPoolThreadContinuesOnTheAttachingThread)
{
    Deferred<QString> deferred;
    QString value;
    QThread* ranOn = nullptr;
    // value and ranOn need no lock: the continuation writes them on this thread, from the event
    // pump further down.
    deferred.promise.then([&](const QString& v) {
        value = v;
        ranOn = QThread::currentThread();
    });

    std::atomic<bool> fulfilReturned{false};
    std::thread pool([&] {
        (*deferred.resolve)(QStringLiteral("/tmp/decrypted"));
        fulfilReturned.store(true);
    });
    // The promise is settled once the pool thread has been joined, yet this thread has processed
    // no events since attaching. A ranOn that is set already would mean the handler ran on the
    // pool thread.
    pool.join();
    EXPECT_EQ(ranOn, nullptr) << "ran inside the fulfilling call";
    ASSERT_TRUE(processEventsUntil([&] { return ranOn != nullptr; }));
    EXPECT_EQ(ranOn, guiThread());
    EXPECT_EQ(value, "/tmp/decrypted");
}

TEST(QPromiseTest, ContinuationsOfASettledPromiseWaitForTheEventLoop)
{
    QStringList log;
    QPromise<QString>::resolve(QStringLiteral("v")).then([&](const QString& v) { log << "then " + v; });
    QPromise<QString>::reject(QStringLiteral("r")).fail([&](const QString& r) {
        log << "fail " + r;
        return QString();
    });
    QPromise<void>::resolve().then([&] { log << "void"; });
    // All three promises were settled before their handlers were attached, and still nothing has
    // run. The handlers then run in the order in which they were attached, across separate
    // promises.
    EXPECT_TRUE(log.isEmpty());
    ASSERT_TRUE(processEventsUntil([&] { return log.size() == 3; }));
    EXPECT_EQ(log, (QStringList{"then v", "fail r", "void"}));
}

TEST(QPromiseTest, OnlyTheFirstSettlementCounts)
{
    QStringList log;
    QPromise<QString> promise([](const QPromiseResolve<QString>& resolve, const QPromiseReject<QString>& reject) {
        resolve(QStringLiteral("first"));
        resolve(QStringLiteral("second"));
        reject(QStringLiteral("late"));
    });
    promise.then([&](const QString& v) { log << v; }, [&](const QString& r) { log << "rejected " + r; });
    // Waiting for the first entry would end too early to notice a wrong second one, so this pumps
    // for a fixed time.
    processEventsFor(20);
    EXPECT_EQ(log, QStringList{"first"});
    EXPECT_TRUE(promise.isFulfilled());
}

TEST(QPromiseTest, ContinuationsOnOneThreadRunInAttachOrderAndSeeOneValue)
{
    Deferred<QString> deferred;
    QStringList log;
    // name is captured by value because the loop variable changes before the continuations run;
    // log outlives them and is shared.
    for (const char* name : {"a", "b", "c"})
        deferred.promise.then([&log, name](const QString& v) { log << name + v; });
    (*deferred.resolve)(QStringLiteral("1"));
    ASSERT_TRUE(processEventsUntil([&] { return log.size() == 3; }));
    EXPECT_EQ(log, (QStringList{"a1", "b1", "c1"}));
}

// Three fail handlers in a row; the reason's type decides which one runs.
TEST(QPromiseTest, FailHandlersAreChosenByReasonType)
{
    // Each case holds a function instead of a promise, so its promise is made, and its pool job
    // started, within its own iteration.
    const struct {
        const char* name;
        std::function<QPromise<QString>()> make;
        QString expected;
    } cases[] = {
        {"QString", [] { return QPromise<QString>::reject(QStringLiteral("q")); }, "QString q"},
        {"text literal", [] { return QPromise<QString>::reject("literal"); }, "const char* literal"},
        {"runner's catch-all",
         [] { return QtPromise::ThreadPool::run([]() -> QString { throw std::runtime_error("x"); }); },
         "any reason"},
        {"no reason",
         [] {
             return QPromise<QString>([](const QPromiseResolve<QString>&, const QPromiseReject<QString>& reject) {
                 reject();
             });
         },
         "any reason"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList handled;
        QString result;
        bool done = false;
        // A handler whose parameter does not fit the reason passes the rejection on; the one that
        // fits returns a value, which fulfils the chain and skips the later fail handlers. With
        // "literal", the QString handler is passed over, the const char* one records "const char*
        // literal", and then() receives "handled". The handler without a parameter accepts
        // whatever is left, so it has to come last.
        c.make()
            .fail([&](const QString& r) {
                handled << "QString " + r;
                return QStringLiteral("handled");
            })
            .fail([&](const char* r) {
                handled << QStringLiteral("const char* ") + r;
                return QStringLiteral("handled");
            })
            .fail([&]() {
                handled << "any reason";
                return QStringLiteral("handled");
            })
            .then([&](const QString& v) {
                result = v;
                done = true;
            });
        ASSERT_TRUE(processEventsUntil([&] { return done; }));
        // Comparing the whole list also proves that no second handler ran for the same reason.
        EXPECT_EQ(handled, QStringList{c.expected});
        EXPECT_EQ(result, "handled");
    }
}

TEST(QPromiseTest, WhatAHandlerThrowsRejectsTheNextPromise)
{
    QString caught;
    bool skipped = true;
    // The throw rejects the second promise, the then() without a rejection handler is skipped, and
    // the fail() for that exception type receives the object. Its parts join to "boom" + "1" + "2"
    // = "boom12".
    QPromise<QString>::resolve(QStringLiteral("v"))
        .then([](const QString&) { throw ErrorMessageException(QStringLiteral("boom"), 1, 2); })
        .then([&] { skipped = false; })
        .fail([&](const ErrorMessageException& e) {
            caught = e.message() + QString::number(e.errorCode()) + QString::number(e.detailCode());
        });
    ASSERT_TRUE(processEventsUntil([&] { return !caught.isEmpty(); }));
    EXPECT_EQ(caught, "boom12");
    EXPECT_TRUE(skipped);

    bool bodyRejected = false;
    // An exception from the function given to the constructor rejects the promise just as one from
    // a handler does, and keeps its type.
    QPromise<void>([](const QPromiseResolve<void>&) { throw std::runtime_error("body"); })
        .fail([&](const std::runtime_error& e) { bodyRejected = std::string(e.what()) == "body"; });
    EXPECT_TRUE(processEventsUntil([&] { return bodyRejected; }));
}

TEST(QPromiseTest, TheRunnerPassesOnlyTheMessageOfItsErrorException)
{
    QStringList log;
    // The first handler would fit the thrown type but must be passed over: the runner rejects with
    // the message as a QString, so "m" arrives and the codes 3 and 4 are lost. Code that needs the
    // codes cannot get them from a promise made by the runner.
    QtPromise::ThreadPool::run([]() -> QString { throw ErrorMessageException(QStringLiteral("m"), 3, 4); })
        .fail([&](const ErrorMessageException&) {
            log << "exception";
            return QString();
        })
        .fail([&](const QString& message) {
            log << "message " + message;
            return QString();
        });
    ASSERT_TRUE(processEventsUntil([&] { return !log.isEmpty(); }));
    processEventsFor(10);
    EXPECT_EQ(log, QStringList{"message m"});
}

TEST(QPromiseTest, TheRunnerDeliversResultsOfManyPoolJobsToTheGuiThread)
{
    constexpr int jobs = 64;
    int delivered = 0;
    int sum = 0;
    bool allOnGui = true;
    std::atomic<int> poolRuns{0};
    for (int i = 0; i < jobs; ++i) {
        // i is copied because the job may run after the loop has moved on. poolRuns is atomic
        // since several pool threads may raise it at once, while sum and delivered are touched
        // just by continuations on this thread.
        QtPromise::ThreadPool::run([i, &poolRuns] {
            ++poolRuns;
            return QString::number(i);
        }).then([&](const QString& v) {
            allOnGui = allOnGui && QThread::currentThread() == guiThread();
            sum += v.toInt();
            ++delivered;
        });
    }
    bool voidDone = false;
    QtPromise::ThreadPool::run([] {}).then([&] { voidDone = true; });

    ASSERT_TRUE(processEventsUntil([&] { return delivered == jobs && voidDone; }, 10000));
    EXPECT_EQ(poolRuns.load(), jobs);
    // The sum does not depend on the order of delivery: 0 + 1 + ... + 63 = 64 * 63 / 2 = 2016. A
    // lost or doubled result would change it or the count.
    EXPECT_EQ(sum, jobs * (jobs - 1) / 2);
    EXPECT_TRUE(allOnGui);
}

TEST(QPromiseTest, AReturnedPromiseIsFollowed)
{
    int length = 0;
    QPromise<QString>::resolve(QStringLiteral("abc"))
        .then([](const QString& v) { return QtPromise::ThreadPool::run([v] { return v.size(); }); })
        .then([&](int n) { length = n; });
    EXPECT_TRUE(processEventsUntil([&] { return length == 3; }));
}

// A thread that runs an event loop after a first step of the test's choosing.
class LoopThread : public QThread
{
public:
    explicit LoopThread(std::function<void()> firstStep) : m_firstStep(std::move(firstStep)) {}

protected:
    // The first step runs on the new thread before its event loop starts, so a continuation
    // attached there belongs to this thread and waits for exec().
    void run() override
    {
        m_firstStep();
        exec();
    }

private:
    std::function<void()> m_firstStep;
};

// A thread with its own event loop gets its own continuations; one that has
// ended before the promise settles gets none, and nothing breaks.
TEST(QPromiseTest, ContinuationsFollowTheirThreadAndDieWithIt)
{
    Deferred<QString> deferred;

    std::atomic<bool> endedThreadCalled{false};
    // This thread attaches and ends while the promise is still pending, and it has no event loop
    // that could deliver anything later.
    std::thread ended([&] { deferred.promise.then([&](const QString&) { endedThreadCalled.store(true); }); });
    ended.join();

    std::atomic<QThread*> ranOn{nullptr};
    std::atomic<bool> attached{false};
    LoopThread loopThread([&] {
        deferred.promise.then([&](const QString&) { ranOn.store(QThread::currentThread()); });
        attached.store(true);
    });
    loopThread.start();
    // Settling before this point could overtake the attaching, and the test would then no longer
    // cover a continuation that was waiting.
    ASSERT_TRUE(processEventsUntil([&] { return attached.load(); }));

    (*deferred.resolve)(QStringLiteral("v"));
    // The result is kept and checked after the thread has been stopped. A failed ASSERT_TRUE here
    // would return at once and destroy a QThread that is still running, which aborts the program.
    const bool delivered = processEventsUntil([&] { return ranOn.load() != nullptr; });
    loopThread.quit();
    loopThread.wait(5000);
    ASSERT_TRUE(delivered);
    EXPECT_EQ(ranOn.load(), &loopThread);
    // Gives a stray call for the ended thread time to show up before its absence is checked.
    processEventsFor(20);
    EXPECT_FALSE(endedThreadCalled.load());
}

} // namespace
