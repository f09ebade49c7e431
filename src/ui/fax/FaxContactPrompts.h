#pragma once

#include <QString>

#include <functional>

class QWidget;

// How the fax contact choosers warn and ask: the dialog through popup sheets
// over the main window, the embeddable widget through message boxes over
// itself; a test puts its own answers in.
struct FaxContactPrompts
{
    std::function<void(const QString& text)> warn;
    // True only for Yes.
    std::function<bool(const QString& text)> ask;

    // Popup sheets over the window `host` finds at the time (none: the
    // active window).
    static FaxContactPrompts sheetsOver(std::function<QWidget*()> host);
    // Message boxes titled "riruDODEVAR" over the widget.
    static FaxContactPrompts messageBoxesOver(QWidget* widget);
};
