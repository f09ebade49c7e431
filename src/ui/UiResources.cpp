#include "ui/UiResources.h"

#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE has to be called outside any namespace.
static void registerUiResources()
{
    Q_INIT_RESOURCE(ui);
}

void UiResources::ensureRegistered()
{
    static std::once_flag once;
    std::call_once(once, registerUiResources);
}
