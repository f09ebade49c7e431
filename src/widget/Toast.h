#pragma once

#include <QLabel>

#include <functional>

class QTimer;

// The main window's three-second banner in the band of its header, for
// notices that need no answer. Anyone may call showInformation and
// showWarning; they do nothing (not even beep) while no banner exists, that is
// before the main window made its banner and after it is gone. GUI thread only.
class Toast : public QLabel
{
    Q_OBJECT
public:
    // Made by the main window as its child; the one banner of the process.
    explicit Toast(QWidget* parent);
    ~Toast() override;

    void setMainWindowHeaderHeight(int height);
    int mainWindowHeaderHeight() const { return m_headerHeight; }

    static void showInformation(const QString& text);
    static void showWarning(const QString& text);
    // The banner of the process, or null.
    static Toast* instance();

    // What sounds when a text is shown (the system beep by default); tests
    // record it. An empty function restores the system beep.
    static void setBeep(std::function<void()> beep);
    // How long a text stays (3000 ms); tests shorten it.
    void setDuration(int ms);
    QTimer* hideTimer() const { return m_hideTimer; }

private slots:
    void onTimerTimedOut();

private:
    enum class Kind { Information, Warning };
    void showText(const QString& text, Kind kind);

    QTimer* m_hideTimer;
    int m_headerHeight = 0;
};
