#include "application/LoginFormFill.h"

#include "qslog/QsLog.h"
#include "startup/CommandLineOptions.h"
#include "ui/LoginScreen.h"
#include "util/Settings.h"
#include "util/SettingsHelper.h"

void LoginFormFill::fill(LoginScreen* screen, const CommandLineOptions& options, bool atStart)
{
    // The remembered user counts only while the installation allows remembering.
    const QString group = QStringLiteral("KivoApplication");
    const QString userId = Settings::valueInGroup(group, QStringLiteral("userId")).toString();
    const bool allowRememberMe =
        Settings::valueInGroup(group, QStringLiteral("allowRememberMe"), false).toBool();
    const bool rememberMe =
        allowRememberMe && Settings::valueInGroup(group, QStringLiteral("rememberMe"), false).toBool();
    screen->setRememberMeVisible(allowRememberMe);
    screen->setRememberMeChecked(rememberMe);
    screen->setUserList(Settings::valueInGroup(group, QStringLiteral("userIdList")).toStringList());
    screen->setUserName(rememberMe ? userId : QString());
    // Bound to this user on this machine; an older stored form is written
    // anew on reading. Whatever was typed before (the last session's
    // password) goes: only a remembered one, while remembering is allowed,
    // fills the field.
    const QString password = allowRememberMe ? SettingsHelper::rememberedPassword() : QString();
    screen->setPassword(password);
    QLOG_SUPPO() << "Login window shown";
    if (!atStart)
        return;
    if (!options.prefillUsername.isEmpty())
        screen->setUserName(options.prefillUsername);
    if (!options.prefillPassword.isEmpty())
        screen->setPassword(options.prefillPassword);
    if (options.prefillRememberMe != -1)
        screen->setRememberMeChecked(options.prefillRememberMe == 1);
    if (options.prefillAutostartAtLogin != -1)
        screen->setAutoStartChecked(options.prefillAutostartAtLogin == 1);
    if (options.autoLogin)
        screen->onLoginClicked();
    else if (options.autostart && rememberMe && !userId.isEmpty() && !password.isEmpty())
        screen->onLoginClicked();
}
