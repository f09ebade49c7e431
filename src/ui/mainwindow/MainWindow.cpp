#include "ui/mainwindow/MainWindow.h"

#include <QCloseEvent>
#include <QSystemTrayIcon>

MainWindow::MainWindow(WebClient* webClient, core::connect::RiruDodevar* chatEngine, QWidget* parent)
    : QMainWindow(parent), m_webClient(webClient), m_chatEngine(chatEngine)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("riruDODEVAR"));
    setCentralWidget(new QWidget(this));
    resize(1024, 700);
}

MainWindow::~MainWindow() = default;

void MainWindow::setUser(const KivoUser& user)
{
    m_user = user;
}

void MainWindow::setSystemTrayIcon(QSystemTrayIcon* icon)
{
    m_trayIcon = icon;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Only the user's own close goes to the tray, and only when there is a
    // tray to come back from; the program's close (logout, quit) closes.
    if (m_hideOnClose && event->spontaneous() && m_trayIcon && m_trayIcon->isVisible()) {
        event->ignore();
        hide();
        return;
    }
    QMainWindow::closeEvent(event);
}
