#include "util/platform/taskbar/Taskbar.h"

#include "util/platform/taskbar/IconOverlayDrawing.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <functional>

namespace platform {

namespace {

// Draws the overlay into an icon that belongs to someone else: a window's or
// the tray's, read and shown through the two functions it is given. The icon
// its owner set is kept to be put back; an icon the owner changes while the
// overlay shows becomes the one kept, so the owner's change is not undone.
class OwnedIconOverlay : public IconOverlay
{
public:
    using Read = std::function<QIcon()>;
    using Show = std::function<void(const QIcon&)>;

    OwnedIconOverlay(QObject* owner, Read currentIcon, Show showIcon)
        : IconOverlay(owner)
        , m_currentIcon(std::move(currentIcon))
        , m_showIcon(std::move(showIcon))
    {
    }

    void setOverlayIcon(const QImage& overlay) override
    {
        const QIcon current = m_currentIcon();
        if (!m_overlaid || current.cacheKey() != m_shownKey)
            m_plainIcon = current;
        const QIcon overlaid = iconWithOverlay(m_plainIcon, overlay);
        m_showIcon(overlaid);
        m_shownKey = overlaid.cacheKey();
        m_overlaid = true;
    }

    void clearOverlayIcon() override
    {
        if (!m_overlaid)
            return;
        m_overlaid = false;
        if (m_currentIcon().cacheKey() == m_shownKey)
            m_showIcon(m_plainIcon);
    }

private:
    Read m_currentIcon;
    Show m_showIcon;
    QIcon m_plainIcon;
    qint64 m_shownKey = 0;
    bool m_overlaid = false;
};

class DesktopTaskbar : public Taskbar
{
public:
    // The overlay is the window's child and goes first; the guards only
    // cover a call made while the window itself is being destroyed.
    IconOverlay* createOverlay(QWidget* window) override
    {
        if (!window)
            return nullptr;
        const QPointer<QWidget> guard(window);
        return new OwnedIconOverlay(
            window, [guard] { return guard ? guard->windowIcon() : QIcon(); },
            [guard](const QIcon& icon) {
                if (guard)
                    guard->setWindowIcon(icon);
            });
    }

    IconOverlay* createOverlay(QSystemTrayIcon* trayIcon) override
    {
        if (!trayIcon)
            return nullptr;
        const QPointer<QSystemTrayIcon> guard(trayIcon);
        return new OwnedIconOverlay(
            trayIcon, [guard] { return guard ? guard->icon() : QIcon(); },
            [guard](const QIcon& icon) {
                if (guard)
                    guard->setIcon(icon);
            });
    }

    // With no time-out the window manager keeps the urgency hint until the
    // window is activated, as FLASHW_TIMERNOFG keeps a taskbar button flashing.
    void flashWindow(QWidget* window) override
    {
        if (window)
            QApplication::alert(window->window(), 0);
    }
};

} // namespace

std::unique_ptr<Taskbar> createDesktopTaskbar()
{
    return std::make_unique<DesktopTaskbar>();
}

} // namespace platform
