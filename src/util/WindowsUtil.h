#pragma once

#include <QString>

// File names that every system we hand files to accepts (attachments end up
// on Windows shares and in e-mails as often as on this disk), the 260
// character path limit of those systems, and screen density.
class WindowsUtil
{
public:
    // Who scales the user interface on dense screens. NotAware: the system
    // scales the program as a whole (here: Qt's high-DPI scaling); the aware
    // modes: the program draws in device pixels (here: Qt's scaling off).
    enum ProcessDpiAwareness { NotAware = 0, SystemDpiAware = 1, PerMonitorDpiAware = 2 };

    static constexpr int MaxPath = 260;

    // Characters below 32 and < > : " / \ | ? * become "_"; a reserved device
    // name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, alone or before a ".") gets a
    // leading "_"; a final blank or "." becomes "_".
    static QString removeFilenameForbiddenCharacters(QString fileName);

    // The file name shortened, suffix kept, so that directory, separator and
    // name stay within MaxPath; `reserve` more characters are kept free when
    // a file of that name already exists. Names that cannot be made to fit
    // come back unchanged, with an ERROR line.
    static QString truncateFileNameToFitMaxPath(const QString& directory, QString fileName, int reserve);

    // Logical DPI of the desktop and of the primary monitor; 0 when not known.
    static int systemDpi();
    static int monitorDpi();

    // Choose the scaling before the application object exists; false after
    // it exists, or for an unknown mode.
    static bool setProcessDpiAwareness(ProcessDpiAwareness awareness);
    static bool setProcessDpiAware();
    // There is no per-thread density mode here: -1, as where the system lacks it.
    static int setThreadDpiAwarenessContext(ProcessDpiAwareness awareness);
};
