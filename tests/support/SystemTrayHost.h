#pragma once

#include "BoundToTest.h"
#include "EventLoopWait.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace kivo::test {

// Real input and window lookups on an X display of the test's own, from
// outside the program: xdotool sends XTest input and finds windows, xwininfo
// and xprop read the window tree. Every call is bounded.
class XDisplayTools
{
public:
    explicit XDisplayTools(QString display) : m_display(std::move(display)) {}

    // The first of the tools that is not installed (scripts/setup installs
    // them), or empty.
    static QString missingTool()
    {
        for (const QString& tool :
             {QStringLiteral("xdotool"), QStringLiteral("xwininfo"), QStringLiteral("xprop")})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                return tool;
        return QString();
    }

    // What the tool wrote; empty when it failed or hung.
    QString run(const QString& tool, const QStringList& arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(tool, arguments);
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
            return QString();
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return QString();
        return QString::fromLocal8Bit(process.readAllStandardOutput());
    }

    bool xdotool(const QStringList& arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral("xdotool"), arguments);
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    // The windows of the process that are on the screen now, docked ones
    // among them.
    QStringList shownWindows(qint64 pid) const
    {
        return run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                               QStringLiteral("--pid"), QString::number(pid)})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The first shown window of the process whose title starts with `title`,
    // other than `other`; or empty.
    QString shownWindow(qint64 pid, const QString& title, const QString& other = QString()) const
    {
        for (const QString& window : shownWindows(pid)) {
            if (!other.isEmpty() && sameWindow(window, other))
                continue;
            if (run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window}).startsWith(title))
                return window;
        }
        return QString();
    }

    // xdotool names windows in decimal, xwininfo in hexadecimal.
    static bool sameWindow(const QString& a, const QString& b)
    {
        return a.toULong(nullptr, 0) == b.toULong(nullptr, 0);
    }

    bool isShown(qint64 pid, const QString& window) const
    {
        const QStringList shown = shownWindows(pid);
        return std::any_of(shown.begin(), shown.end(),
                           [&](const QString& w) { return sameWindow(w, window); });
    }

    // A popup menu of the process on the screen, or empty.
    QString shownMenu(qint64 pid) const
    {
        for (const QString& window : shownWindows(pid))
            if (run(QStringLiteral("xprop"),
                    {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_WINDOW_TYPE")})
                    .contains(QLatin1String("_NET_WM_WINDOW_TYPE_POPUP_MENU")))
                return window;
        return QString();
    }

    // The ids of the window's children, "0x…".
    QStringList children(const QString& window) const
    {
        QStringList ids;
        const QString tree =
            run(QStringLiteral("xwininfo"), {QStringLiteral("-children"), QStringLiteral("-id"), window});
        const QString list = tree.mid(tree.indexOf(QLatin1String("child")));
        static const QRegularExpression id(QStringLiteral("^\\s+(0x[0-9a-f]+) "),
                                           QRegularExpression::MultilineOption);
        for (auto match = id.globalMatch(list); match.hasNext();)
            ids << match.next().captured(1);
        return ids;
    }

    // The single-press of a button at a point of the window (its own coordinates).
    bool click(const QString& window, int x, int y, int button) const
    {
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                        QString::number(y), QStringLiteral("click"), QString::number(button)});
    }

    // Keys as the keyboard sends them, to whichever window holds the input
    // (an open menu grabs it).
    bool keys(const QStringList& names) const { return xdotool(QStringList{QStringLiteral("key")} + names); }

private:
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        return environment;
    }

    QString m_display;
};

// A system tray on the test's display, as desktops have one: wmdocker owns
// the tray selection and docks the icons in its window ("Docker"). No
// window manager runs on the display, so that window stays unmapped and an
// icon in it takes no clicks until the host maps it, as a window manager
// would.
class SystemTrayHost
{
public:
    explicit SystemTrayHost(QString display) : m_display(std::move(display)), m_x(m_display) {}

    ~SystemTrayHost()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    static bool isInstalled()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("wmdocker")).isEmpty();
    }

    // True once the tray's window is there, and with it the tray selection a
    // program looks for.
    bool start(int timeoutMs = 10000)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("wmdocker"), QStringList());
        if (!m_process.waitForStarted(timeoutMs))
            return false;
        processEventsUntil(
            [&] {
                m_window =
                    m_x.run(QStringLiteral("xdotool"),
                            {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Docker$")})
                        .section(QLatin1Char('\n'), 0, 0);
                return !m_window.isEmpty() || m_process.state() == QProcess::NotRunning;
            },
            timeoutMs);
        return !m_window.isEmpty();
    }

    // The icon docked in the tray, mapped and taking clicks; empty when no
    // program docked one in time.
    QString dockedIcon(int timeoutMs = 20000)
    {
        QString icon;
        processEventsUntil(
            [&] {
                icon = m_x.children(m_window).value(0);
                return !icon.isEmpty();
            },
            timeoutMs);
        if (icon.isEmpty() || !m_x.xdotool({QStringLiteral("windowmap"), QStringLiteral("--sync"), m_window}))
            return QString();
        return icon;
    }

    QString output() { return QString::fromLocal8Bit(m_process.readAll()); }

private:
    QString m_display;
    XDisplayTools m_x;
    BoundProcess m_process;
    QString m_window;
};

} // namespace kivo::test
