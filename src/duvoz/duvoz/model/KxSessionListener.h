#pragma once

namespace kx {

// Told about the login session's course; a listener overrides what it needs.
class SessionListener
{
public:
    virtual void onSessionStarted() {}
    virtual void onSessionFinishing() {}
    virtual void onSessionFinished() {}
    // true: the main window became the foreground window.
    virtual void onForegroundStatusChanged(bool foreground) { (void)foreground; }
    virtual ~SessionListener() = default;
};

} // namespace kx
