#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace platform {

// What the desktop session tells about itself that concerns a signed-in
// client: the session locked and unlocked, left for another session at the
// same seat and taken back, the computer going to sleep and waking, and the
// computer shutting down (which ends the session).
//
// A source may hold back sleep and shut-down for a moment (an inhibitor):
// the receivers of sleeping() and shuttingDown() run before the hold ends,
// so a logout that waits for its end runs before the computer goes down.
class DesktopSessionSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // "logind", for the log.
    virtual QString name() const = 0;

signals:
    void locked();
    void unlocked();
    // Another session took the seat (a user switch), and this one got it back.
    void deactivated();
    void activated();
    void sleeping();
    void resumed();
    void shuttingDown();
};

// The session's source where logind answers on the system bus; null otherwise.
std::unique_ptr<DesktopSessionSource> createDesktopSessionSource();

} // namespace platform
