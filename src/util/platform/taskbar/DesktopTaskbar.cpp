#include "util/platform/taskbar/Taskbar.h"

#include "util/platform/taskbar/IconOverlayDrawing.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

namespace platform {

namespace {

// Draws the overlay into an icon that belongs to someone else. The icon its
// owner set is kept to be put back; an icon the owner changes while the
// overlay shows becomes the one kept, so the owner's change is not undone.
class OwnedIconOverlay : public IconOverlay
{
public:
    using IconOverlay::IconOverlay;

    void setOverlayIcon(const QImage& overlay) override
    {
        const QIcon current = currentIcon();
        if (!m_overlaid || current.cacheKey() != m_shownKey)
            m_plainIcon = current;
        const QIcon overlaid = iconWithOverlay(m_plainIcon, overlay);
        showIcon(overlaid);
        m_shownKey = overlaid.cacheKey();
        m_overlaid = true;
    }

    void clearOverlayIcon() override
    {
        if (!m_overlaid)
            return;
        m_overlaid = false;
        if (currentIcon().cacheKey() == m_shownKey)
            showIcon(m_plainIcon);
    }

protected:
    virtual QIcon currentIcon() const = 0;
    virtual void showIcon(const QIcon& icon) = 0;

private:
    QIcon m_plainIcon;
    qint64 m_shownKey = 0;
    bool m_overlaid = false;
};

class WindowIconOverlay : public OwnedIconOverlay
{
public:
    explicit WindowIconOverlay(QWidget* window)
        : OwnedIconOverlay(window)
        , m_window(window)
    {
    }

protected:
    QIcon currentIcon() const override { return m_window ? m_window->windowIcon() : QIcon(); }
    void showIcon(const QIcon& icon) override
    {
        if (m_window)
            m_window->setWindowIcon(icon);
    }

private:
    QPointer<QWidget> m_window;
};

class TrayIconOverlay : public OwnedIconOverlay
{
public:
    explicit TrayIconOverlay(QSystemTrayIcon* trayIcon)
        : OwnedIconOverlay(trayIcon)
        , m_trayIcon(trayIcon)
    {
    }

protected:
    QIcon currentIcon() const override { return m_trayIcon ? m_trayIcon->icon() : QIcon(); }
    void showIcon(const QIcon& icon) override
    {
        if (m_trayIcon)
            m_trayIcon->setIcon(icon);
    }

private:
    QPointer<QSystemTrayIcon> m_trayIcon;
};

class DesktopTaskbar : public Taskbar
{
public:
    IconOverlay* createOverlay(QWidget* window) override { return window ? new WindowIconOverlay(window) : nullptr; }

    IconOverlay* createOverlay(QSystemTrayIcon* trayIcon) override
    {
        return trayIcon ? new TrayIconOverlay(trayIcon) : nullptr;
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
