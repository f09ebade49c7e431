#pragma once

#include <QCoreApplication>
#include <QTimer>

namespace kivo::test {

// A quit outside the application's own exec() (a window that ends the
// program, closed inside a test's loop) leaves every later event loop of the
// thread ending at once, modal sheets included; one turn of exec() takes it
// back, so the tests after it in the same process run as they would alone.
inline void forgetTheQuit()
{
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

} // namespace kivo::test
