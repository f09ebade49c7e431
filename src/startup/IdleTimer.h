#pragma once

#include <QTimer>

#include <memory>

namespace platform {
class IdleSource;
}

// Measures how long the user has left the program alone: a timer whose
// interval starts afresh at every mouse-button press and key press that the
// application delivers to any of its objects, and at every activity the
// desktop session reports. The owner sets the interval and single-shot mode,
// connects timeout() to its idle lock, and starts and stops it; activity
// while it is stopped does not start it. GUI thread only.
class IdleTimer : public QTimer
{
    Q_OBJECT

public:
    // With the session's idle source, where one answers.
    explicit IdleTimer(QObject* parent = nullptr);
    // With the given source; null means the program's own input alone.
    IdleTimer(std::unique_ptr<platform::IdleSource> source, QObject* parent = nullptr);
    ~IdleTimer() override;

    platform::IdleSource* idleSource() const { return m_source.get(); }

    // Never consumes the event.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onUserActive();

    std::unique_ptr<platform::IdleSource> m_source;
};
