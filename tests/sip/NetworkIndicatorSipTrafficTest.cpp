// The network activity indicator hears the SIP log module on the threads
// that handle SIP messages while the GUI thread polls it; the
// ThreadSanitizer build (scripts/tsan runs sip_tests) checks this for races.
#include "service/NetworkIndicator.h"

#include "duvoz/duvoz/log/sip/KxSipLogModule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(NetworkIndicatorSipTraffic, SipTrafficOnOtherThreadsWhileTheGuiPolls)
{
    NetworkIndicator indicator;
    const std::string message = "MESSAGE sip:u101@sip.example.test SIP/2.0\r\n"
                                "Call-ID: c1\r\nFrom: <sip:u100@sip.example.test>\r\n"
                                "To: <sip:u101@sip.example.test>\r\nContent-Length: 0\r\n\r\n";
    std::atomic<bool> stop{false};
    std::atomic<int> handled{0};
    std::vector<std::thread> sipThreads;
    for (int t = 0; t < 3; ++t) {
        sipThreads.emplace_back([&] {
            while (!stop.load()) {
                kx::SipLogModule::onReceived(message, true);
                handled.fetch_add(1);
            }
        });
    }
    bool seenActive = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Under load the SIP threads can handle all their messages between two
    // polls and a reset; poll on until one poll has seen them.
    for (int i = 0;
         i < 2000 || ((handled.load() < 200 || !seenActive) && std::chrono::steady_clock::now() < deadline);
         ++i) {
        indicator.registerWebRequest(i);
        indicator.registerWebResponse(i);
        // No request pending: only the SIP threads can make it active.
        seenActive = indicator.isActive() || seenActive;
        if (i % 100 == 0)
            indicator.reset();
    }
    stop = true;
    for (std::thread& thread : sipThreads)
        thread.join();
    EXPECT_TRUE(seenActive);
    EXPECT_FALSE(indicator.hasWebRequests());
    EXPECT_GE(handled.load(), 200);
    indicator.reset();
    kx::SipLogModule::onSent(message, true);
    EXPECT_TRUE(indicator.isActive());
}

} // namespace
