#include "widget/WidgetResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE has to be called outside any namespace.
static void registerWidgetResources()
{
    Q_INIT_RESOURCE(widget);
    Q_INIT_RESOURCE(sounds);
}

void WidgetResources::ensureRegistered()
{
    static const bool registered = (registerWidgetResources(), true);
    Q_UNUSED(registered)
}
