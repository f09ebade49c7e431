#include "FuzzTargets.h"

#include <QCoreApplication>

namespace kivo::fuzz {

void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    // Kept for the life of the process, as a program's application object is.
    static int argc = 1;
    static char name[] = "kivo-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;
}

} // namespace kivo::fuzz
