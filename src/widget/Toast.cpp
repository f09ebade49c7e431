/*
 * Shows one text at a time in a label that a single-shot timer hides again. The static calls find
 * the label through g_toast, which the constructor sets and the destructor clears. A text that
 * arrives while another is up replaces it and restarts the timer.
 */
#include "widget/Toast.h"

#include <QApplication>
#include <QThread>
#include <QTimer>

namespace {

Toast* g_toast = nullptr;

std::function<void()>& beepFunction()
{
    // Lives outside any Toast, so a function set here outlasts the banner and can be set before
    // there is one.
    static std::function<void()> beep;
    return beep;
}

void beep()
{
    if (beepFunction())
        beepFunction()();
    else
        QApplication::beep();
}

} // namespace

Toast::Toast(QWidget* parent)
    : QLabel(parent)
    , m_hideTimer(new QTimer(this))
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    // Texts come from servers and other users too: shown as written, never as markup.
    setTextFormat(Qt::PlainText);
    m_hideTimer->setSingleShot(true);
    m_hideTimer->setInterval(3000);
    connect(m_hideTimer, &QTimer::timeout, this, &Toast::onTimerTimedOut);
    // A child that was never hidden explicitly would appear together with its parent.
    hide();
    g_toast = this;
}

Toast::~Toast()
{
    if (g_toast == this)
        g_toast = nullptr;
}

Toast* Toast::instance()
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    return g_toast;
}

void Toast::setMainWindowHeaderHeight(int height)
{
    m_headerHeight = height;
}

void Toast::setBeep(std::function<void()> beep)
{
    beepFunction() = std::move(beep);
}

void Toast::setDuration(int ms)
{
    m_hideTimer->setInterval(ms);
}

void Toast::showInformation(const QString& text)
{
    if (Toast* toast = instance())
        toast->showText(text, Kind::Information);
}

void Toast::showWarning(const QString& text)
{
    if (Toast* toast = instance())
        toast->showText(text, Kind::Warning);
}

void Toast::showText(const QString& text, Kind kind)
{
    beep();
    setStyleSheet(kind == Kind::Information ? QStringLiteral("background-color: white; padding: 9px")
                                            : QStringLiteral("background-color: #EF5450; padding: 9px"));
    setText(text);
    // Asked for only after the style sheet and the text are set, since the padding and the text
    // decide the size.
    const QSize size = sizeHint();
    resize(size);
    const int parentWidth = parentWidget() ? parentWidget()->width() : 0;
    // In a parent 800 wide with a header of 60, a 200 by 36 banner lands at 300, 12.
    move((parentWidth - size.width()) / 2, (m_headerHeight - size.height()) / 2);
    show();
    raise();
    // A new text always gets its full time.
    m_hideTimer->start();
}

void Toast::onTimerTimedOut()
{
    hide();
}
