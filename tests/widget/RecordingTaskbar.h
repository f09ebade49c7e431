#pragma once

#include "util/platform/taskbar/Taskbar.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>

#include <memory>
#include <vector>

namespace kivo::test {

// A task bar that draws nothing and writes down what the badge asked of it,
// in order: each overlay made, set and cleared, each flash, each overlay gone.
class RecordingTaskbar : public platform::Taskbar
{
public:
    struct Event
    {
        enum Kind { Created, Set, Cleared, Flashed, Destroyed };
        Kind kind;
        QObject* target; // the window or tray icon
        QImage overlay;  // for Set
    };

    // What the test keeps after handing the task bar to the badge.
    struct Log
    {
        std::vector<Event> events;

        int count(Event::Kind kind, const QObject* target = nullptr) const
        {
            int n = 0;
            for (const Event& e : events)
                n += e.kind == kind && (!target || e.target == target);
            return n;
        }
        // The overlay last set on the target; null when the last word was a clear.
        QImage shown(const QObject* target) const
        {
            for (auto it = events.rbegin(); it != events.rend(); ++it) {
                if (it->target != target)
                    continue;
                if (it->kind == Event::Set)
                    return it->overlay;
                if (it->kind == Event::Cleared || it->kind == Event::Created)
                    return QImage();
            }
            return QImage();
        }
        void clear() { events.clear(); }
    };

    explicit RecordingTaskbar(std::shared_ptr<Log> log)
        : m_log(std::move(log))
    {
    }

    platform::IconOverlay* createOverlay(QWidget* window) override { return make(window); }
    platform::IconOverlay* createOverlay(QSystemTrayIcon* trayIcon) override { return make(trayIcon); }
    void flashWindow(QWidget* window) override { m_log->events.push_back({Event::Flashed, window, {}}); }

private:
    class Overlay : public platform::IconOverlay
    {
    public:
        Overlay(QObject* target, std::shared_ptr<Log> log)
            : IconOverlay(target)
            , m_target(target)
            , m_log(std::move(log))
        {
        }
        ~Overlay() override { m_log->events.push_back({Event::Destroyed, m_target, {}}); }
        void setOverlayIcon(const QImage& overlay) override
        {
            m_log->events.push_back({Event::Set, m_target, overlay});
        }
        void clearOverlayIcon() override { m_log->events.push_back({Event::Cleared, m_target, {}}); }

    private:
        QObject* m_target;
        std::shared_ptr<Log> m_log;
    };

    platform::IconOverlay* make(QObject* target)
    {
        m_log->events.push_back({Event::Created, target, {}});
        return new Overlay(target, m_log);
    }

    std::shared_ptr<Log> m_log;
};

} // namespace kivo::test
