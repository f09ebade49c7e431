#pragma once

#include <QString>

class KivoApplication;
struct CommandLineOptions;
struct StartupSwitches;

// What a start does about an instance that already runs: "--quit" asks it to
// quit; otherwise, when one runs and "--multiple-instances-per-desktop" was
// not given, it is handed the automatic login ("--auto-login" with a
// prefilled user name and password) and then asked to come to the front. A
// message it takes ends this start; an instance that does not take it is
// ended and this start goes on in its place (a "--quit" start ends instead);
// one that cannot be ended ends this start after a warning. "--quit" with no
// instance running ends this start at once: there is nothing to quit and
// nobody asked for a new instance.
class InstanceHandOver
{
public:
    static constexpr int MessageTimeoutMs = 500;
    static constexpr int AutoLoginTimeoutMs = 5000;
    // MessageTimeoutMs, unless the environment variable named here holds a
    // longer time in milliseconds: a test that starts the program on a loaded
    // machine gives a running instance busy with a login the time to take
    // the message, instead of having this start end it as unresponsive.
    static constexpr char MessageTimeoutVariable[] = "KIVO_HAND_OVER_TIMEOUT_MS";
    static int messageTimeoutMs();

    enum class Outcome { GoOn, Exit };

    // The message to send; empty: none.
    static QString message(bool quit, bool running, bool multipleInstancesPerDesktop);

    // "autologin username{<name>} password{<password>}", both as they are.
    static QString autoLoginMessage(const QString& userName, const QString& password);
    // The message as a log may show it: an automatic login without its password.
    static QString forLog(const QString& message);
    // The two parts of an automatic-login message; a part that cannot be
    // found is cleared and answers false. The password runs to the message's
    // last "}", so one holding "}" comes whole.
    struct AutoLogin
    {
        QString userName;
        QString password;
        bool userNameFound = false;
        bool passwordFound = false;
    };
    static bool isAutoLoginMessage(const QString& message);
    static AutoLogin parseAutoLogin(const QString& message);

    static Outcome run(KivoApplication& application, const CommandLineOptions& options,
                       const StartupSwitches& switches);
};
