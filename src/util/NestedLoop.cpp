#include "util/NestedLoop.h"

#include "qslog/QsLog.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

struct Waiting
{
    QPointer<QObject> context;
    std::function<void()> work;
};

// GUI thread only, so no lock.
std::vector<NestedLoop*> s_running;
std::vector<Waiting> s_waiting;
int s_loopsAtTop = 0;
NestedLoop::Close s_closeQtsLoops;
bool s_recheckPlanned = false;
// Rechecks since the waiting work last found the loop level deep with no loop of ours.
int s_unknownRechecks = 0;

// How often the work waiting for a loop of Qt's looks again, and after how
// many looks a loop that closes on no request counts as one nothing ends.
constexpr int recheckMs = 20;
constexpr int rechecksBeforeWarning = 250;

bool onGuiThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

bool levelAtTop()
{
    return QThread::currentThread()->loopLevel() <= 1 + s_loopsAtTop;
}

// Ours innermost first, then Qt's.
void closeEverything()
{
    NestedLoop::closeAll();
    if (s_closeQtsLoops)
        s_closeQtsLoops();
}

void runOrWait(const QPointer<QObject>& context, const std::function<void()>& work);
void planRecheck();

void post(const QPointer<QObject>& context, std::function<void()> work)
{
    if (!context)
        return;
    QMetaObject::invokeMethod(
        context.data(), [context, work = std::move(work)] { runOrWait(context, work); }, Qt::QueuedConnection);
}

// Runs what waited once the loop level is back at the top. The loops of
// ours post it when the last of them returns; a loop of Qt's says nothing
// when it ends, so the level is looked at again from a timer, which fires
// inside that loop too until it has returned.
void recheck()
{
    s_recheckPlanned = false;
    if (s_waiting.empty())
        return;
    if (!s_running.empty()) {
        // The last of ours to return posts the work.
        s_unknownRechecks = 0;
        return;
    }
    if (!levelAtTop()) {
        closeEverything();
        if (++s_unknownRechecks == rechecksBeforeWarning)
            QLOG_WARN() << "A window or the session ends inside an unguarded nested event loop that does not "
                           "close, level"
                        << QThread::currentThread()->loopLevel() << ": the end waits for it";
        planRecheck();
        return;
    }
    s_unknownRechecks = 0;
    std::vector<Waiting> waiting;
    waiting.swap(s_waiting);
    for (Waiting& one : waiting)
        post(one.context, std::move(one.work));
}

void planRecheck()
{
    if (s_recheckPlanned)
        return;
    s_recheckPlanned = true;
    QTimer::singleShot(recheckMs, QCoreApplication::instance(), &recheck);
}

void runOrWait(const QPointer<QObject>& context, const std::function<void()>& work)
{
    if (!context)
        return;
    if (!s_running.empty() || !levelAtTop()) {
        // A loop runs below: the work waits until it has returned, closed
        // as a cancel would, ours or Qt's.
        s_waiting.push_back(Waiting{context, work});
        closeEverything();
        if (s_running.empty())
            planRecheck();
        return;
    }
    work();
}

} // namespace

NestedLoop::NestedLoop(Close close) : m_close(std::move(close))
{
    if (!onGuiThread())
        return;
    s_running.push_back(this);
    m_registered = true;
}

NestedLoop::~NestedLoop()
{
    if (!m_registered)
        return;
    s_running.erase(std::remove(s_running.begin(), s_running.end(), this), s_running.end());
    if (!s_running.empty() || s_waiting.empty())
        return;
    // Back in the code that ran the loop: what waited runs from the event
    // loop, once that code has returned too (and any loop of Qt's under it).
    std::vector<Waiting> waiting;
    waiting.swap(s_waiting);
    for (Waiting& one : waiting)
        post(one.context, std::move(one.work));
}

NestedLoop::AtTop::AtTop()
{
    if (onGuiThread())
        ++s_loopsAtTop;
}

NestedLoop::AtTop::~AtTop()
{
    if (onGuiThread())
        --s_loopsAtTop;
}

int NestedLoop::depth()
{
    return int(s_running.size());
}

bool NestedLoop::atTop()
{
    return !onGuiThread() || (s_running.empty() && levelAtTop());
}

void NestedLoop::setQtsLoopsClose(Close close)
{
    s_closeQtsLoops = std::move(close);
}

void NestedLoop::closeAll()
{
    if (!onGuiThread())
        return;
    // Innermost first; a close may end other loops or register none.
    const std::vector<NestedLoop*> running = s_running;
    for (auto it = running.rbegin(); it != running.rend(); ++it) {
        if (std::find(s_running.begin(), s_running.end(), *it) == s_running.end())
            continue;
        if ((*it)->m_close)
            (*it)->m_close();
    }
}

void NestedLoop::whenAtTop(QObject* context, std::function<void()> work)
{
    Q_ASSERT(onGuiThread());
    if (!atTop())
        closeEverything();
    post(QPointer<QObject>(context), std::move(work));
}
