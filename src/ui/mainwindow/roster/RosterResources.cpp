#include "ui/mainwindow/roster/RosterResources.h"

#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE has to be called outside any namespace.
static void registerRosterResources()
{
    Q_INIT_RESOURCE(roster);
}

void RosterResources::ensureRegistered()
{
    static std::once_flag once;
    std::call_once(once, registerRosterResources);
}
