#pragma once

#include <QString>

#include <functional>

struct StartupSwitches;

// Who scales the program on a dense screen: decided before the application
// object exists (Qt reads its attributes once), and checked again on the
// running desktop, which may ask for a restart.
class HighDpiStartup
{
public:
    static constexpr int NormalDpi = 120;
    static constexpr char RestartNote[] = "High DPI screen detected, application must be restarted";
    static constexpr char RestartQuestion[] =
        "A high DPI display has been detected and the application must be restarted to adjust to it.\n"
        "Do you want to quit it now?";

    // "--scale-high-dpi" or the stored choice turns the program's own
    // scaling on; "--enable-high-dpi-scaling" and "--disable-high-dpi-scaling"
    // set Qt's attributes (both when both are given). Before the application
    // object only.
    static void applyBeforeApplication(const StartupSwitches& switches);

    enum class Outcome {
        Normal,  // nothing to tell
        Restart, // the user wants the restart now
        Note     // the login screen says a restart is needed
    };

    // On the running desktop, with its logical horizontal DPI: above 120 and
    // with no stored choice, scaling is stored as enabled ("autodetected");
    // then, unless `noRestartPrompt`, `askRestart` decides between a restart
    // now and the note. The settings singleton must exist.
    static Outcome check(int logicalDpiX, bool noRestartPrompt, const std::function<bool()>& askRestart);
};
