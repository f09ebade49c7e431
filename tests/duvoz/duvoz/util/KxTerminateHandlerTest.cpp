/*
 * Lets child processes die through the terminate handler and compares what they leave on standard
 * error. The log destination and the handler are set up inside the death-test statement, so they
 * exist in the child alone. Only the last test installs the handler in the test process itself.
 */
#include "duvoz/duvoz/util/KxTerminateHandler.h"
#include "qslog/QsLog.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace {

// The child process shows what reached the log on its standard error stream,
// where the death test can see it.
void echoLogLine(const QString& message, QsLogging::Level)
{
    std::fprintf(stderr, "\n[log] %s\n", message.toUtf8().constData());
}

void prepareChild()
{
    QsLogging::Logger::instance().addDestination(
        QsLogging::DestinationFactory::MakeFunctorDestination(&echoLogLine));
    kx::TerminateHandler::install();
}

void throwUncaught(void (*thrower)()) noexcept
{
    // Leaving a noexcept function calls std::terminate with the exception in flight.
    thrower();
}

class KxTerminateHandler : public ::testing::Test
{
protected:
    // The child starts the test program afresh instead of carrying on from a bare fork, which is
    // unreliable once other threads exist.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(KxTerminateHandler, UncaughtStandardExceptionIsReportedThenAborts)
{
    // The plain message comes first, then the logged one. The single line break between them is
    // the one echoLogLine prints, so the handler's own text ends without one.
    EXPECT_EXIT(
        {
            prepareChild();
            throwUncaught([] { throw std::runtime_error("disk full"); });
        },
        testing::KilledBySignal(SIGABRT),
        "^Uncaught exception called terminate handler, what: disk full"
        "\n\\[log\\] FATAL [^\n]*Uncaught exception called terminate handler, what: disk full");
}

TEST_F(KxTerminateHandler, OtherExceptionsAndPlainTerminateAbortSilently)
{
    EXPECT_EXIT(
        {
            prepareChild();
            throwUncaught([] { throw 42; });
        },
        testing::KilledBySignal(SIGABRT), "^$");
    // Here no exception is in flight, so the handler has nothing to describe.
    EXPECT_EXIT(
        {
            prepareChild();
            std::terminate();
        },
        testing::KilledBySignal(SIGABRT), "^$");
}

TEST(KxTerminateHandlerInstall, ReturnsTheHandlerItReplaces)
{
    const std::terminate_handler original = std::get_terminate();
    const std::terminate_handler replaced = kx::TerminateHandler::install();
    EXPECT_EQ(replaced, original);
    // Installing again replaces the handler with itself, so both sides are equal whichever is
    // evaluated first.
    EXPECT_EQ(kx::TerminateHandler::install(), std::get_terminate());
    // Puts the earlier handler back for the tests that follow in this process.
    std::set_terminate(original);
}

} // namespace
