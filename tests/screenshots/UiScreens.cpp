// Screens of the windows and dialogs (src/ui/).

#include "Screenshots.h"

#include "ui/BusyLoginDialog.h"

#include <QLabel>
#include <QMovie>

// A second start handing its request to the running instance. Destroyed, not
// closed, at the end: closing would end the program's event loop.
KIVO_SCREENSHOT("busy-login-dialog")
{
    BusyLoginDialog dialog;
    dialog.open();
    const auto* spinner = dialog.findChild<QLabel*>(QStringLiteral("spinnerLabel"));
    stage.waitFor([&] {
        return dialog.isVisible() && spinner->movie() && spinner->movie()->currentFrameNumber() >= 0;
    });
    return stage.grab(&dialog);
}
