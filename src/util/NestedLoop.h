#pragma once

#include <QObject>

#include <functional>

// One nested event loop of the GUI thread (a question, a menu, a dialog, a
// wait for the database), registered for as long as it runs. Windows and the
// session end only at the top of the event loop: whatever would delete a
// window or tear the session down goes through whenAtTop, which closes every
// loop that can be closed (its answer is "cancelled") and runs once the last
// loop has returned to the code that ran it. A loop that cannot be closed
// (the database's own work) is waited for.
//
// Loops Qt runs inside its own widgets (a drag, the print dialog inside the
// print preview, a file dialog's own questions) register nothing: the work
// also waits until the thread's loop level is back at the top, known loop or
// not, and the closer of Qt's loops (setQtsLoopsClose) ends them meanwhile.
//
// Made on the stack around the exec() it stands for, on the GUI thread; on
// any other thread it registers nothing.
class NestedLoop
{
public:
    // Ends the loop as a cancel would; empty for a loop that must run to its end.
    using Close = std::function<void()>;

    explicit NestedLoop(Close close = Close());
    ~NestedLoop();
    NestedLoop(const NestedLoop&) = delete;
    NestedLoop& operator=(const NestedLoop&) = delete;

    // Nested loops of ours running on the GUI thread now.
    static int depth();
    // No loop of ours runs and the thread's loop level is the top's: what
    // would delete a window or end the session may run here.
    static bool atTop();
    // Ends the loops Qt runs inside its own widgets, as a cancel would; the
    // GUI sets it (widget/ModalLoop.h), a program without one only waits.
    static void setQtsLoopsClose(Close close);
    // Asks every running loop that can be closed to end; each returns once
    // control comes back to it.
    static void closeAll();
    // Runs `work` from the event loop (never inside the caller), after every
    // nested loop has returned; the loops are asked to close first. Dropped
    // when `context` goes before it runs. GUI thread only.
    static void whenAtTop(QObject* context, std::function<void()> work);

    // A loop run where the top of the event loop would be: nothing on the
    // stack below it holds a window or the session (the wait for the logout
    // that the desktop's end holds back), so endings run inside it.
    class AtTop
    {
    public:
        AtTop();
        ~AtTop();
        AtTop(const AtTop&) = delete;
        AtTop& operator=(const AtTop&) = delete;
    };

private:
    Close m_close;
    bool m_registered = false;
};
