#include "ui/mainwindow/media/viewers/MediaViewerResources.h"

#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE has to be called outside any namespace.
static void registerMediaViewerResources()
{
    Q_INIT_RESOURCE(media_viewers);
}

void MediaViewerResources::ensureRegistered()
{
    static std::once_flag once;
    std::call_once(once, registerMediaViewerResources);
}
