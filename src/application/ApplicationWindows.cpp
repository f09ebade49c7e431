/*
 * Makes and tears down a session's main window together with the provider of its pictures, and
 * holds the tray icon and window icon that stay across sessions. A session runs through
 * makeMainWindow, showMainWindow and deleteMainWindow, in that order. The end of a session falls
 * back to the icon that showTrayIcon loaded, so the program's own icon can come back only once the
 * tray icon was made.
 */
#include "application/ApplicationWindows.h"

#include "gui/connect/models/AvatarProvider.h"
#include "qslog/QsLog.h"
#include "ui/mainwindow/MainWindow.h"
#include "webclient/WebClient.h"
#include "widget/ApplicationBadge.h"

#include <QApplication>
#include <QMenu>
#include <QScopeGuard>

ApplicationWindows::ApplicationWindows(ApplicationBadge* badge, QObject* parent)
    : QObject(parent), m_badge(badge)
{}

ApplicationWindows::~ApplicationWindows()
{
    // Done here, while this object is whole, so that the menu is deleted at once and does not wait
    // for an event loop that may have ended.
    removeTrayIcon();
}

void ApplicationWindows::setMainWindow(QWidget* window)
{
    m_mainWindow = window;
    m_badge->setApplicationWidget(window);
}

MainWindow* ApplicationWindows::makeMainWindow(WebClient* client, core::connect::RiruDodevar* engine)
{
    Q_ASSERT(!m_mainWindow);
    // The window's parts connect to the provider as they are made.
    m_avatarProvider = new AvatarProvider(client, this);
    auto* window = new MainWindow(client, engine);
    setMainWindow(window);
    window->setUser(client->userInfo().ownUser);
    return window;
}

void ApplicationWindows::deleteMainWindow(QObject* listener)
{
    // The window's parts ask the provider until they are gone, not after.
    const auto dropAvatars = qScopeGuard([this] {
        // Runs on each way out, also the early return when the window is already gone, so no
        // provider is left over for the next session.
        delete m_avatarProvider;
        m_avatarProvider = nullptr;
    });
    if (!m_mainWindow)
        return;
    // The user's picture as the icon ends with the session.
    setCustomWindowIcon(QIcon());
    m_mainWindow->disconnect(listener);
    if (auto* window = qobject_cast<MainWindow*>(m_mainWindow.data()))
        window->close(); // saves the geometry
    else
        m_mainWindow->close();
    // The deletion clears the QPointer, which makeMainWindow's assertion relies on. If closing had
    // already destroyed the window, this deletes null, which does nothing.
    delete m_mainWindow.data();
}

void ApplicationWindows::showMainWindow(bool minimized)
{
    if (!m_mainWindow)
        return;
    if (minimized) {
        QLOG_SUPPO() << "Showing main window in minimized mode";
        m_mainWindow->showMinimized();
    } else {
        m_mainWindow->show();
    }
}

QSystemTrayIcon* ApplicationWindows::showTrayIcon()
{
    if (m_trayIcon)
        return m_trayIcon;
    m_appIcon = QIcon(QStringLiteral(":/img/appicon_rounded.ico"));
    QApplication::setWindowIcon(m_appIcon);
    m_trayIcon = new QSystemTrayIcon(m_appIcon, this);
    m_trayIcon->setToolTip(QStringLiteral("riruDODEVAR"));
    // QSystemTrayIcon does not take ownership of its context menu, and being no widget it cannot
    // be the menu's parent. The connection to destroyed ties the menu's life to the icon's.
    auto* menu = new QMenu;
    connect(m_trayIcon, &QObject::destroyed, menu, &QObject::deleteLater);
    menu->addAction(QStringLiteral("Quit"), this, &ApplicationWindows::quitRequested);
    m_trayIcon->setContextMenu(menu);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (activates(reason))
            emit activationRequested();
    });
    m_trayIcon->setVisible(true);
    // The unread count is drawn over the tray icon too.
    m_badge->setTrayIcon(m_trayIcon);
    return m_trayIcon;
}

void ApplicationWindows::hideTrayIcon()
{
    if (m_trayIcon)
        m_trayIcon->hide();
}

void ApplicationWindows::removeTrayIcon()
{
    if (!m_trayIcon)
        return;
    // Fetched while the icon still exists. Deleting the icon also queues the menu's deleteLater;
    // the direct delete below drops that pending event with the menu.
    QMenu* menu = m_trayIcon->contextMenu();
    m_trayIcon->hide();
    delete m_trayIcon;
    m_trayIcon = nullptr;
    delete menu;
}

void ApplicationWindows::setCustomWindowIcon(const QIcon& icon)
{
    // With a null argument and no tray icon made yet, m_appIcon is null too and the window icon is
    // cleared.
    QApplication::setWindowIcon(icon.isNull() ? m_appIcon : icon);
    if (m_trayIcon)
        m_trayIcon->setIcon(QApplication::windowIcon());
}
