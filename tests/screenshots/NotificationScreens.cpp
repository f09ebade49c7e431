// Screens of the notification parts of the widget library: the unread badge
// as drawn and as it shows on the window's icon, and the notifications panel
// under a header button in each state of its switch.

#include "Screenshots.h"

#include "util/Settings.h"
#include "widget/ApplicationBadge.h"
#include "widget/NotificationsManager.h"
#include "widget/NotificationsPopup.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

using kivo::screenshots::Stage;

namespace {

// A stand-in for the program's icon: the screens show the badge over an icon.
QIcon fixtureProgramIcon()
{
    QIcon icon;
    for (int side : {16, 22, 32, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(QStringLiteral("#0069A6")));
        painter.drawRoundedRect(QRectF(0, 0, side, side), side / 5.0, side / 5.0);
        QFont font;
        font.setBold(true);
        font.setPixelSize(side * 3 / 4);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, side, side), Qt::AlignCenter, QStringLiteral("k"));
        icon.addPixmap(pixmap);
    }
    return icon;
}

QLabel* pictureLabel(QWidget* parent, const QPixmap& pixmap)
{
    auto* label = new QLabel(parent);
    label->setPixmap(pixmap);
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumSize(72, 72);
    return label;
}

// The icon a window shows with the badge for `count`, as the badge draws it
// through this desktop's task bar.
QIcon badgedWindowIcon(Stage& stage, int count)
{
    QWidget window;
    window.setWindowIcon(fixtureProgramIcon());
    ApplicationBadge badge;
    badge.setApplicationWidget(&window);
    for (QTimer* timer : badge.findChildren<QTimer*>(ApplicationBadge::redrawTimerName()))
        timer->setInterval(0);
    stage.waitFor([&badge] { return badge.findChildren<QTimer*>(ApplicationBadge::redrawTimerName()).isEmpty(); });
    badge.setBadgeNumber(count);
    return window.windowIcon();
}

// A fixture window with a header holding the notifications button at its
// right, the panel of the process's manager under that button.
class PanelScreen
{
public:
    PanelScreen(Stage& stage, bool stored)
    {
        QSettings().setValue(QStringLiteral("MainWindow/enableDesktopNotifications"), stored);
        m_settings = std::make_unique<Settings>();
        m_manager = std::make_unique<NotificationsManager>();
        window = stage.window(QSize(520, 360));
        auto* button = new QPushButton(window);
        button->setIcon(QIcon(QStringLiteral(":/gfx/mainwindow/app-notifications-icon.png")));
        button->setToolTip(QStringLiteral("App notifications disabled"));
        button->setFixedSize(32, 32);
        button->setStyleSheet(QStringLiteral("background: white; border-radius: 16px;"));
        panel = new NotificationsPopup(window);
        // The panel's arrow, at the middle of its top, points at the button.
        panel->move(window->width() - panel->width() - 10, 40);
        button->move(panel->x() + panel->width() / 2 - button->width() / 2, 6);
        button->setVisible(!stored);
        panel->show();
        panel->raise();
        stage.waitFor([this] { return item("okButton") && item("okButton")->width() > 0; });
    }

    ~PanelScreen()
    {
        delete panel;
        m_manager.reset();
        m_settings.reset();
        QSettings().remove(QStringLiteral("MainWindow/enableDesktopNotifications"));
    }

    // The window with the panel floating over it. Grabbed in place, the
    // panel's transparent parts would hide the window beneath them: the
    // window system composes a view that stacks on top only on the screen.
    QImage grab(Stage& stage)
    {
        stage.settle();
        const QImage page = panel->quickWidget()->grabFramebuffer();
        panel->hide();
        QImage image = stage.grab(window);
        QPainter painter(&image);
        painter.drawImage(panel->pos(), page);
        painter.end();
        panel->show();
        return image;
    }

    QQuickItem* item(const char* name) const
    {
        QQuickItem* root = panel->quickWidget()->rootObject();
        return root ? root->findChild<QQuickItem*>(QLatin1String(name)) : nullptr;
    }

    QWidget* window = nullptr;
    NotificationsPopup* panel = nullptr;

private:
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<NotificationsManager> m_manager;
};

} // namespace

// The badge for each count (none for 0): as drawn, at twice its size, and over
// the window's icon at the sizes a task bar and a window list ask for.
KIVO_SCREENSHOT("application-badge-counts")
{
    QWidget* window = stage.blankWindow(QSize(620, 560));
    window->setStyleSheet(QStringLiteral("QWidget { background: #E8ECF0; } QLabel#caption { font-weight: bold; }"));
    auto* grid = new QGridLayout(window);
    const QStringList headers = {QStringLiteral("Unread"), QStringLiteral("Badge"), QStringLiteral("Badge ×2"),
        QStringLiteral("Icon 48"), QStringLiteral("Icon 32"), QStringLiteral("Icon 16")};
    for (int column = 0; column < headers.size(); ++column) {
        auto* header = new QLabel(headers[column], window);
        header->setObjectName(QStringLiteral("caption"));
        grid->addWidget(header, 0, column, Qt::AlignCenter);
    }
    int row = 1;
    for (int count : {0, 1, 9, 10, 100, 1234}) {
        auto* caption = new QLabel(QString::number(count), window);
        caption->setObjectName(QStringLiteral("caption"));
        grid->addWidget(caption, row, 0, Qt::AlignCenter);
        const QPixmap badge = count > 0 ? QPixmap::fromImage(ApplicationBadge::badgeImage(count)) : QPixmap();
        grid->addWidget(pictureLabel(window, badge), row, 1);
        grid->addWidget(pictureLabel(window, badge.isNull() ? badge : badge.scaled(64, 64)), row, 2);
        const QIcon icon = badgedWindowIcon(stage, count);
        for (int side : {48, 32, 16})
            grid->addWidget(pictureLabel(window, icon.pixmap(side, side)), row, 3 + (48 - side) / 16);
        ++row;
    }
    return stage.grab(window);
}

// Application notifications on: the panel as it opens, only the application
// row over the smaller background.
KIVO_SCREENSHOT("notifications-panel-on")
{
    PanelScreen screen(stage, true);
    return screen.grab(stage);
}

// Stored off: the header's button shows and the switch is off.
KIVO_SCREENSHOT("notifications-panel-off")
{
    PanelScreen screen(stage, false);
    return screen.grab(stage);
}
