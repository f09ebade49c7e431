#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kx {

// One stage of a pipeline over the pieces of a stream: runs its work on each
// piece, in the order the pieces are added, on a thread of its own, so that
// it overlaps with the work of the other stages. The file cipher has one
// stage read its input pieces, and two take each piece of its output: the
// MD5 digest and the file write. MD5 is slower than AES with processor
// support, and all of it one after the other on one thread ran at well under
// the speed of either.
//
// The caller keeps the bytes of a piece alive, and leaves them alone, until
// waitFor() with its ticket returns. Without a thread of its own (not asked
// for, or none could be started) add() runs the work at once. One thread
// uses a stage.
class PipelineStage
{
public:
    using Ticket = std::uint64_t;
    // False stops the stage: later pieces are skipped.
    using Work = std::function<bool(unsigned char* data, std::size_t size)>;

    PipelineStage(Work work, bool onOwnThread);
    // Lets the thread finish the piece it is in and skips the pieces it has
    // not begun: whatever the work uses must outlive the stage.
    ~PipelineStage();
    PipelineStage(const PipelineStage&) = delete;
    PipelineStage& operator=(const PipelineStage&) = delete;

    Ticket add(unsigned char* data, std::size_t size);
    // Returns once the piece of the ticket, and every piece before it, is
    // done with. A ticket of 0 stands for no piece.
    void waitFor(Ticket ticket);
    // Whether the work has failed on a piece so far.
    bool failed();
    // Waits for every piece added; true when the work succeeded on all.
    bool finish();

private:
    struct Piece
    {
        unsigned char* data;
        std::size_t size;
    };

    void run();

    // Called by the thread while it runs and by the caller only when there is
    // no thread: never by both.
    const Work m_work;
    std::mutex m_mutex;
    std::condition_variable m_added;
    std::condition_variable m_done;
    std::deque<Piece> m_pending;
    Ticket m_lastTicket = 0;
    Ticket m_doneTicket = 0;
    bool m_failed = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace kx
