// Starts what a test starts (a display, a program), prints their process ids
// and waits to be killed: the test that kills it checks they end with it.
#include "BoundToTest.h"
#include "VirtualDisplay.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    kivo::test::VirtualDisplay display;
    if (display.start().isEmpty())
        return 2;
    kivo::test::BoundProcess program;
    program.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    if (!program.waitForStarted(10000))
        return 3;
    std::printf("%d %lld\n", int(display.pid()), program.processId());
    std::fflush(stdout);
    for (;;)
        ::pause();
}
