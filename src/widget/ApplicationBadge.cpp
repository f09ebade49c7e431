#include "widget/ApplicationBadge.h"

#include "util/platform/taskbar/Taskbar.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace {

constexpr int badgeSide = 32;
constexpr int largeFontPixelSize = 21;
constexpr int smallFontPixelSize = 14;

QFont badgeFont(int pixelSize)
{
    QFont font;
    font.setWeight(QFont::Bold); // 75
    font.setPixelSize(pixelSize);
    return font;
}

void clearOverlay(platform::IconOverlay* overlay)
{
    if (overlay)
        overlay->clearOverlayIcon();
}

} // namespace

ApplicationBadge::ApplicationBadge(QObject* parent)
    : ApplicationBadge(platform::createDesktopTaskbar(), parent)
{
}

ApplicationBadge::ApplicationBadge(std::unique_ptr<platform::Taskbar> taskbar, QObject* parent)
    : QObject(parent)
    , m_taskbar(std::move(taskbar))
{
}

ApplicationBadge::~ApplicationBadge()
{
    // The windows outlive the badge: they keep their own icons, not a count
    // nobody updates any more.
    clearOverlay(m_taskbarButton);
    delete m_taskbarButton;
    clearOverlay(m_trayOverlay);
    delete m_trayOverlay;
}

int ApplicationBadge::badgeFontPixelSize(int number)
{
    const QString text = QString::number(number);
    return QFontMetrics(badgeFont(largeFontPixelSize)).horizontalAdvance(text) > badgeSide ? smallFontPixelSize
                                                                                         : largeFontPixelSize;
}

QImage ApplicationBadge::badgeImage(int number)
{
    QImage image(badgeSide, badgeSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QColor disc(0x2A, 0xD4, 0xFF);
    painter.setPen(disc);
    painter.setBrush(disc);
    painter.drawEllipse(QRect(2, 2, 28, 28));
    painter.setPen(QColor(0x19, 0x3D, 0x67));
    painter.setFont(badgeFont(badgeFontPixelSize(number)));
    painter.drawText(image.rect(), Qt::AlignCenter, QString::number(number));
    return image;
}

void ApplicationBadge::setBadgeNumber(int number)
{
    number = qMax(0, number);
    if (number == m_badgeNumber)
        return;
    m_badgeNumber = number;
    updateBadgeNumber();
}

void ApplicationBadge::setApplicationWidget(QWidget* widget)
{
    if (widget == m_applicationWidget)
        return;
    m_applicationWidget = widget;
    // The window left behind keeps its own icon, not a count it no longer follows.
    clearOverlay(m_taskbarButton);
    delete m_taskbarButton;
    if (!widget)
        return;
    m_taskbarButton = m_taskbar->createOverlay(widget);
    auto* timer = new QTimer(this);
    timer->setObjectName(redrawTimerName());
    timer->setSingleShot(true);
    timer->setInterval(redrawDelayMs);
    connect(timer, &QTimer::timeout, this, &ApplicationBadge::delayedUpdateBadgeNumber);
    timer->start();
}

void ApplicationBadge::setTrayIcon(QSystemTrayIcon* trayIcon)
{
    if (trayIcon == m_trayIcon)
        return;
    clearOverlay(m_trayOverlay);
    delete m_trayOverlay;
    m_trayIcon = trayIcon;
    if (!trayIcon)
        return;
    m_trayOverlay = m_taskbar->createOverlay(trayIcon);
    if (m_trayOverlay && m_badgeNumber > 0)
        m_trayOverlay->setOverlayIcon(badgeImage(m_badgeNumber));
}

void ApplicationBadge::flashWindow(bool flash)
{
    if (flash && m_applicationWidget)
        m_taskbar->flashWindow(m_applicationWidget);
}

void ApplicationBadge::delayedUpdateBadgeNumber()
{
    updateBadgeNumber();
    if (auto* timer = qobject_cast<QTimer*>(sender()))
        timer->deleteLater();
}

void ApplicationBadge::updateBadgeNumber()
{
    const QImage badge = m_badgeNumber > 0 ? badgeImage(m_badgeNumber) : QImage();
    for (platform::IconOverlay* overlay : {m_taskbarButton.data(), m_trayOverlay.data()}) {
        if (!overlay)
            continue;
        if (badge.isNull())
            overlay->clearOverlayIcon();
        else
            overlay->setOverlayIcon(badge);
    }
    // Every change while the window is in the background asks for attention
    // again, and so does the first drawing on a newly bound window.
    if (m_applicationWidget && !m_applicationWidget->isActiveWindow() && m_badgeNumber > 0)
        flashWindow(true);
}
