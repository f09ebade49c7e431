#include "util/NestedLoop.h"

#include "qslog/QsLog.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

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

bool onGuiThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

void runOrWait(const QPointer<QObject>& context, const std::function<void()>& work);

void post(const QPointer<QObject>& context, std::function<void()> work)
{
    if (!context)
        return;
    QMetaObject::invokeMethod(
        context.data(), [context, work = std::move(work)] { runOrWait(context, work); }, Qt::QueuedConnection);
}

void runOrWait(const QPointer<QObject>& context, const std::function<void()>& work)
{
    if (!context)
        return;
    if (!s_running.empty()) {
        s_waiting.push_back(Waiting{context, work});
        NestedLoop::closeAll();
        return;
    }
    // Qt's own loops (a static message box, a file dialog) are not ours to
    // close: a window deleted under one of them would crash on return.
    if (QThread::currentThread()->loopLevel() > 1 + s_loopsAtTop)
        QLOG_WARN() << "A window or the session ends inside an unguarded nested event loop, level"
                    << QThread::currentThread()->loopLevel();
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
    // loop, once that code has returned too.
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
    if (!s_running.empty())
        closeAll();
    post(QPointer<QObject>(context), std::move(work));
}
