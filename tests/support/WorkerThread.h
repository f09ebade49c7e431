#pragma once

#include <thread>
#include <type_traits>
#include <utility>

namespace kivo::test {

// Runs `work` on a thread of its own and returns what it returns: for what
// may not run on the GUI thread (a picture's decode), asked by a test whose
// main thread is the application's.
template <typename Work> auto onWorkerThread(Work&& work)
{
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
        std::thread thread([&work] { work(); });
        thread.join();
    } else {
        Result result{};
        std::thread thread([&work, &result] { result = work(); });
        thread.join();
        return result;
    }
}

} // namespace kivo::test
