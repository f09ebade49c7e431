#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

typedef struct belle_sip_stack belle_sip_stack_t;
typedef struct belle_sip_main_loop belle_sip_main_loop_t;

// The one worker thread of a SIP stack. It creates the belle-sip stack, runs
// its main loop, and every belle-sip object of the stack is made, used and
// released on it: belle-sip keeps unowned objects in per-thread pools and
// aborts when another thread touches them. Other threads hand it work with
// post() or call(); belle-sip's deferred calls are the only entry into the
// loop that is safe from another thread.
class SipMainLoop
{
public:
    SipMainLoop();
    ~SipMainLoop(); // stops the loop and joins the thread

    SipMainLoop(const SipMainLoop&) = delete;
    SipMainLoop& operator=(const SipMainLoop&) = delete;

    // Starts the thread, which creates the stack and then runs setUp on it;
    // returns setUp's result after it ran. A false result ends the thread
    // again (tearDown runs first). Only once per object.
    bool start(const std::function<bool(belle_sip_stack_t*)>& setUp, const std::function<void()>& tearDown);

    // Runs the function on the worker, later; false (and the function
    // dropped) once the loop stops taking work.
    bool post(std::function<void()> function);

    // Runs the function on the worker and waits for it; runs it at once when
    // called on the worker. False when the loop no longer takes work.
    bool call(const std::function<void()>& function);

    // Stops taking work, lets what was posted run, then runs tearDown on the
    // worker, ends the loop and joins the thread. Safe to call again.
    void stop();

    bool isRunning() const;
    bool isWorkerThread() const;
    std::thread::id workerId() const;

    // Worker only.
    belle_sip_stack_t* stack() const { return m_stack; }
    belle_sip_main_loop_t* loop() const { return m_loop; }

private:
    struct Task;
    static void runTask(void* data);
    void run(std::promise<bool> started, std::function<bool(belle_sip_stack_t*)> setUp);

    mutable std::mutex m_mutex;
    bool m_accepting = false;
    std::thread m_thread;
    std::atomic<std::thread::id> m_workerId{};
    std::function<void()> m_tearDown;
    belle_sip_stack_t* m_stack = nullptr;
    belle_sip_main_loop_t* m_loop = nullptr;
};
