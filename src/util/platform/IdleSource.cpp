/*
 * Tries X11 first and logind second, logs the outcome and hands the source to the caller, who must
 * expect null.
 */
#include "util/platform/IdleSource.h"

#include "util/platform/LogindIdleSource.h"
#include "util/platform/X11IdleSource.h"

#include "qslog/QsLog.h"

namespace platform {

std::unique_ptr<IdleSource> createSessionIdleSource()
{
    std::unique_ptr<IdleSource> source;
    // Under Wayland an X server (Xwayland) sees only its own clients' input.
    if (!qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariable("XDG_SESSION_TYPE") != QLatin1String("wayland"))
        source = X11IdleSource::create();
    // Null here means either that X11 was skipped or that its create() gave nothing; logind is
    // tried in both cases.
    if (!source)
        source = LogindIdleSource::create();
    if (source)
        QLOG_SUPPO() << "User activity of the session comes from" << qUtf8Printable(source->name());
    else
        QLOG_SUPPO() << "No session idle source answers; only input to the program counts as activity";
    return source;
}

} // namespace platform
