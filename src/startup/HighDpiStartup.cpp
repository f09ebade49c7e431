/*
 * Applies the scaling choice before the application object exists and, once the screen's DPI is
 * known, stores a choice where there is none. The two steps meet only in the settings: what
 * check() stores takes effect when applyBeforeApplication() reads it at the next start, hence the
 * talk of a restart.
 */
#include "startup/HighDpiStartup.h"

#include "startup/StartupSwitches.h"
#include "qslog/QsLog.h"
#include "util/Settings.h"
#include "util/WindowsUtil.h"

#include <QCoreApplication>

void HighDpiStartup::applyBeforeApplication(const StartupSwitches& switches)
{
    // The switch wins over the settings, which are read only when it is absent.
    bool scale = switches.scaleHighDpi;
    if (!scale) {
        QString source;
        scale = Settings::scaleForHighDpi(nullptr, &source);
        if (scale)
            QLOG_SUPPO() << "Scale for high DPI enabled in settings by" << source;
    }
    if (scale) {
        // Windows stretches the windows of an unaware process itself. A failure is only logged and
        // the start goes on.
        const bool changed = WindowsUtil::setProcessDpiAwareness(WindowsUtil::NotAware);
        QLOG_SUPPO() << "Set DPI awareness to unaware with status: " << (changed ? "true" : "false");
    }
    if (switches.enableHighDpiScaling) {
        QLOG_SUPPO() << "High DPI scaling enabled";
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    }
    if (switches.disableHighDpiScaling) {
        QLOG_SUPPO() << "High DPI scaling disabled";
        QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    }
}

HighDpiStartup::Outcome HighDpiStartup::check(int logicalDpiX, bool noRestartPrompt,
                                              const std::function<bool()>& askRestart)
{
    // The limit itself is still normal: 120 ends here, 144 goes on.
    if (logicalDpiX <= NormalDpi)
        return Outcome::Normal;
    bool stored = false;
    QString source;
    const bool scale = Settings::scaleForHighDpi(&stored, &source);
    // A stored "disabled" ends the check just as "enabled" does, so a user's refusal of scaling is
    // respected and the question does not come back at each start.
    if (stored) {
        QLOG_SUPPO() << "High DPI (" << logicalDpiX << ") screen detected, scaling"
                     << (scale ? "enabled" : "disabled") << "in settings by" << source;
        return Outcome::Normal;
    }
    QLOG_SUPPO() << "High DPI (" << logicalDpiX << ") screen detected, automatically enabling scaling";
    Settings* settings = Settings::instance();
    if (!settings) {
        QLOG_ERROR() << "The high DPI choice cannot be stored before the settings exist";
        return Outcome::Normal;
    }
    if (!settings->setScaleForHighDpi(true, QStringLiteral("autodetected"))) {
        // A restart would start unscaled again, and ask again.
        QLOG_ERROR() << "High DPI scaling was not saved: no restart is offered for it";
        return Outcome::Normal;
    }
    if (noRestartPrompt) {
        QLOG_WARN() << "Prompting for restart for high DPI is disabled";
        return Outcome::Note;
    }
    // An empty function counts as a refusal: the choice is already stored, and the note tells the
    // user that it waits for a restart.
    if (askRestart && askRestart()) {
        QLOG_SUPPO() << "Quiting application to apply high DPI settings";
        return Outcome::Restart;
    }
    return Outcome::Note;
}
