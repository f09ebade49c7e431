#pragma once

class QWidget;

// What the new-message notifications ask of the application object: whether
// the idle lock is on, and the window the application brings forward (the
// main window during a session). The application object implements it; the
// widget library sits below the program and never includes it.
class NotificationHost
{
public:
    virtual ~NotificationHost() = default;
    virtual bool isIdleLocked() const = 0;
    // Null when there is none.
    virtual QWidget* activationWindow() const = 0;
};
