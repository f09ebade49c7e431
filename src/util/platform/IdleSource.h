#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace platform {

// What the desktop session knows about the user being at the computer,
// beyond the input the program receives itself: the idle timer restarts its
// interval when a source says the user was active.
//
// A source only ever adds activity. Where the session cannot tell (no X
// server, no session manager keeping the idle hint), nothing is reported and
// the program's own input events decide alone, so the lock still comes.
class IdleSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // "x11-screensaver" or "logind", for the log.
    virtual QString name() const = 0;

signals:
    // The user gave input somewhere in the session since the last report.
    void userActive();
};

// The session's source where one answers: the X screen saver extension in an
// X11 session, else logind's idle hint of this process's session on the
// system bus. Null when neither answers.
std::unique_ptr<IdleSource> createSessionIdleSource();

} // namespace platform
