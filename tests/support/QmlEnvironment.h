#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace kivo::test {

// Before the application object: offscreen has no OpenGL, so QML pages render
// with the software Quick backend there (no shadows); and QML would otherwise
// keep compiled pages under the real ~/.cache.
inline void prepareQmlEnvironment()
{
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QML_DISABLE_DISK_CACHE", "1");
}

} // namespace kivo::test
