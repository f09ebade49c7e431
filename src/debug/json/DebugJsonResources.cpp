#include "debug/json/DebugJsonResources.h"

#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE has to be called outside any namespace.
static void registerDebugJsonResources()
{
    Q_INIT_RESOURCE(debug_json);
}

void DebugJsonResources::ensureRegistered()
{
    static std::once_flag once;
    std::call_once(once, registerDebugJsonResources);
}
