#pragma once

#include <QString>

// Options of the command line that only start-up acts on; they are kept out
// of the options record the application object holds.
struct StartupSwitches
{
    bool enableDebugLog = false;
    bool scaleHighDpi = false;
    bool enableHighDpiScaling = false;
    bool disableHighDpiScaling = false;
    bool restarted = false;
    bool guiAutomation = false;
    bool deleteDb = false;
    bool quit = false;
    // "--help": the options are printed and the program ends.
    bool help = false;
    // The support-report viewer instead of the login window.
    bool logViewer = false;
    // Set only when both paths were given.
    bool decryptDb = false;
    QString decryptDbInput;
    QString decryptDbOutput;
};
