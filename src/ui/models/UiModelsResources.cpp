#include "ui/models/UiModelsResources.h"

#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE has to be called outside any namespace.
static void registerUiModelsResources()
{
    Q_INIT_RESOURCE(ui_models);
}

void UiModelsResources::ensureRegistered()
{
    static std::once_flag once;
    std::call_once(once, registerUiModelsResources);
}
