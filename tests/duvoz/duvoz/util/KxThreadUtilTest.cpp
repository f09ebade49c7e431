/*
 * Names a short-lived thread from wide text and asks the system for the name it kept, which on
 * Linux is at most 15 bytes and a NUL.
 */
#include "duvoz/duvoz/util/KxThreadUtil.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <thread>

namespace {

std::string nameOfThreadNamed(const std::wstring& name)
{
    std::string result;
    // A thread of its own takes the name, so the test runner's thread keeps its own.
    std::thread thread([&] {
        kx::ThreadUtil::setCurrentThreadName(name);
        char buffer[64] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        result = buffer;
    });
    // The thread writes to result by reference, so it must finish before the value is returned.
    thread.join();
    return result;
}

TEST(ThreadUtilTest, NamesTheCallingThreadWithinTheSystemLimit)
{
    // Nine two-byte letters would be cut inside the eighth, so seven remain, 14 bytes. An embedded
    // NUL ends the name.
    const struct {
        std::wstring name;
        std::string expected;
    } cases[] = {
        {L"DbThread", "DbThread"},
        {L"AttachmentDecryptWorker", "AttachmentDecry"},           // cut at 15 bytes
        {L"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", // 18 bytes of UTF-8
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"}, // never half a character
        {std::wstring(L"sip\0tail", 8), "sip"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nameOfThreadNamed(c.name), c.expected);
}

} // namespace
