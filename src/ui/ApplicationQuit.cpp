/*
 * Asks for quit only while the calling thread runs an event loop.
 */
#include "ui/ApplicationQuit.h"

#include <QCoreApplication>
#include <QThread>

void ApplicationQuit::quitRunningLoops()
{
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::quit();
}
