#include "util/platform/Dpi.h"

#include <QCoreApplication>

namespace platform {

int systemDpi()
{
    return 0;
}

int monitorDpi()
{
    return 0;
}

bool setHighDpiScaling(bool enabled)
{
    // Qt reads these attributes once, when the application object is built.
    if (QCoreApplication::instance() != nullptr)
        return false;
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, enabled);
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling, !enabled);
    return true;
}

} // namespace platform
