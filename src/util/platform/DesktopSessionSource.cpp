/*
 * Asks logind for a session source and logs whether there is one; a null result is handed on, so
 * the caller must test the pointer before use.
 */
#include "util/platform/DesktopSessionSource.h"

#include "util/platform/LogindSessionSource.h"

#include "qslog/QsLog.h"

namespace platform {

std::unique_ptr<DesktopSessionSource> createDesktopSessionSource()
{
    std::unique_ptr<DesktopSessionSource> source = LogindSessionSource::create();
    if (source)
        QLOG_SUPPO() << "Session lock, sleep and shut-down come from" << qUtf8Printable(source->name());
    else
        QLOG_SUPPO() << "No session source answers; session lock, sleep and shut-down are not seen";
    return source;
}

} // namespace platform
