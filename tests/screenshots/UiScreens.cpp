// Screens of the windows and dialogs (src/ui/).

#include "Screenshots.h"

#include "ui/BusyLoginDialog.h"
#include "ui/SignInWindow.h"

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

// The window the program starts to, filled in, with the high-DPI note.
KIVO_SCREENSHOT("sign-in-window")
{
    SignInWindow window;
    window.setVerboseWindowTitles(true);
    window.setVersionText(QStringLiteral("Version: 2.0.0 build 0"));
    window.setUserName(QStringLiteral("ann.archer@example.org"));
    window.setPassword(QStringLiteral("secret"));
    window.setExtraAlert(QStringLiteral("High DPI screen detected, application must be restarted"));
    window.showLoginDialog();
    stage.waitFor([&] { return window.isVisible(); });
    return stage.grab(&window);
}

// A refused sign-in: the server's text under the fields.
KIVO_SCREENSHOT("sign-in-window-error")
{
    SignInWindow window;
    window.setVersionText(QStringLiteral("Version: 2.0.0 build 0"));
    window.setUserName(QStringLiteral("ann.archer@example.org"));
    window.showLoginDialog();
    window.showErrorMessage(QStringLiteral("Invalid username or password"));
    stage.waitFor([&] { return window.isVisible(); });
    return stage.grab(&window);
}
