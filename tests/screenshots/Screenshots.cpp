/*
 * Provides windows for screens, waits until Qt has laid them out, and composes pictures of a
 * window together with the top-level widgets that belong to it. A Stage owns the windows it hands
 * out and collects the faults it finds in them. Its waits run the event loop, so timers and queued
 * calls can fire inside them. grab() settles, checks and then paints, while grabWhileModal()
 * reaches grab() from a timer during a blocking call. Registry holds the named render functions in
 * one list for the process.
 */
#include "Screenshots.h"

#include "SheetEnding.h"

#include "widget/PopupSheet.h"
#include "widget/WindowPlacement.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QScreen>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <thread>

namespace kivo::screenshots {

namespace {

// Through its parents' windows, or as the window it was placed over, as a
// dialog kept out of the window's style is.
bool belongsTo(const QWidget* widget, const QWidget* window)
{
    // The walk starts at the widget's owner, not at the widget, and ends with false once a window
    // has no owner.
    for (const QWidget* w = WindowPlacement::ownerWindow(widget); w; w = WindowPlacement::ownerWindow(w)) {
        if (w == window)
            return true;
    }
    return false;
}

// A top-level widget as shown. A QML view that stacks on top is composed by
// the window system, not painted by grab(): its frame is put in explicitly,
// replacing what grab() left there.
QImage grabTopLevel(QWidget* widget)
{
    QImage image = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // Source mode overwrites the pixels, alpha included. The default mode would blend a
    // translucent QML frame with what grab() painted there.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (QQuickWidget* view : widget->findChildren<QQuickWidget*>()) {
        // findChildren() also descends into child dialogs that are windows themselves. Their views
        // are left out here because grab() draws those dialogs separately.
        if (view->isVisible() && view->window() == widget)
            painter.drawImage(view->mapTo(widget, QPoint(0, 0)), view->grabFramebuffer());
    }
    return image;
}

} // namespace

PopupSheet* shownPopupSheet(QWidget* window)
{
    for (PopupSheet* sheet : window->findChildren<PopupSheet*>()) {
        QQuickWidget* view = sheet->quickWidget();
        // A visible sheet is not enough: its QML must have loaded and its root item must have
        // taken the sheet's width, or the picture could show a half-finished layout.
        if (sheet->isVisible() && view && view->status() == QQuickWidget::Ready && view->rootObject()
            && view->rootObject()->width() == sheet->width())
            return sheet;
    }
    return nullptr;
}

Stage::Stage() = default;

Stage::~Stage()
{
    // The windows are deleted first, so that events posted by their destruction are handled here
    // and not during the next screen.
    m_windows.clear();
    QCoreApplication::processEvents();
}

QWidget* Stage::blankWindow(QSize size)
{
    // The Stage keeps ownership: the returned pointer is valid until the Stage is destroyed, and
    // callers must not delete it.
    m_windows.push_back(std::make_unique<QWidget>());
    QWidget* window = m_windows.back().get();
    window->setWindowTitle(QStringLiteral("riruDODEVAR"));
    window->resize(size);
    window->move(40, 40);
    window->show();
    waitFor([window] { return window->isVisible(); });
    return window;
}

QWidget* Stage::window(QSize size)
{
    QWidget* window = blankWindow(size);
    window->setAutoFillBackground(true);
    // The selector names one object, which keeps this background off the label and the list, as
    // they are QWidgets too.
    window->setStyleSheet(QStringLiteral("QWidget#fixtureWindow { background: #f4f6f8; }"));
    window->setObjectName(QStringLiteral("fixtureWindow"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("  riruDODEVAR · fixture window"), window);
    title->setFixedHeight(44);
    title->setStyleSheet(QStringLiteral("background: #0069a6; color: white; font-weight: bold;"));
    layout->addWidget(title);
    auto* list = new QListWidget(window);
    list->addItems({QStringLiteral("Dr. Alice Moreau — Rounds at 9, please confirm"),
        QStringLiteral("Cardiology on-call — Patient in bed 12 stable"), QStringLiteral("Ward 3 nurses — Shift handover"),
        QStringLiteral("Bob Tran — Lab results are in"), QStringLiteral("Radiology — CT slot moved to 14:30")});
    list->setStyleSheet(QStringLiteral("QListWidget { border: none; font-size: 14px; } "
                                       "QListWidget::item { padding: 12px; border-bottom: 1px solid #dde3e8; }"));
    layout->addWidget(list);
    settle();
    return window;
}

bool Stage::waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        // The last round of events may have met the condition just as time ran out, so it is asked
        // once more.
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents() returns at once when nothing is pending. The short sleep keeps the loop
        // from spinning and gives other threads time to run.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void Stage::settle(int ms)
{
    if (ms <= 0) {
        // A zero timer fires once the events queued before it are handled;
        // handling them (layouts, polish, queued calls) queues more, so a
        // few rounds.
        for (int round = 0; round < 3; ++round) {
            QEventLoop idle;
            QTimer::singleShot(0, &idle, &QEventLoop::quit);
            idle.exec();
        }
        return;
    }
    const QDeadlineTimer deadline(ms);
    // The condition is the deadline itself, so events are handled for the whole time asked. With
    // 200 ms the wait ends after about 200, well before its own limit of 1200.
    waitFor([&deadline] { return deadline.hasExpired(); }, ms + 1000);
}

void Stage::checkWindows()
{
    // What the form designer names a new form: a window showing it has not
    // been given its own title.
    static const QStringList placeholders{QStringLiteral("Form"), QStringLiteral("Dialog"), QStringLiteral("Frame"),
                                          QStringLiteral("MainWindow"), QStringLiteral("Widget"),
                                          QStringLiteral("Wizard")};
    for (QWidget* top : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = top->windowType();
        // Only visible, framed windows and dialogs are checked, so popups and tooltips are passed
        // over.
        if (!top->isVisible() || (type != Qt::Window && type != Qt::Dialog) ||
            top->windowFlags().testFlag(Qt::FramelessWindowHint))
            continue;
        const QString name = QString::fromLatin1(top->metaObject()->className());
        if (placeholders.contains(top->windowTitle()))
            m_faults << QStringLiteral("%1 is titled \"%2\"").arg(name, top->windowTitle());
        const QScreen* screen = top->screen();
        // The frame counts too, title bar included. A 380x720 window at 40,40 on a screen starting
        // at 0,0 needs at least 420x760 available, plus its frame.
        if (screen && !screen->availableGeometry().contains(top->frameGeometry()))
            m_faults << QStringLiteral("%1 at %2,%3 %4x%5 is not all on the screen")
                            .arg(name)
                            .arg(top->frameGeometry().x())
                            .arg(top->frameGeometry().y())
                            .arg(top->frameGeometry().width())
                            .arg(top->frameGeometry().height());
    }
    // The check runs for each picture and the faults add up over the Stage's life, so the same
    // window would otherwise be listed repeatedly.
    m_faults.removeDuplicates();
}

QImage Stage::grab(QWidget* window)
{
    settle();
    checkWindows();
    QImage image = grabTopLevel(window);
    QPainter painter(&image);
    // Screen position of the picture's top left corner. With the origin at 40,60, a dialog whose
    // contents start at 140,160 is drawn at 100,100, and whatever falls outside the window's area
    // is cut off.
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    // The modal window in front goes last, above the dialog it answers, as
    // the window system stacks it.
    QWidget* front = QApplication::activeModalWidget();
    QList<QWidget*> tops;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top != window && top != front && top->isVisible() && belongsTo(top, window))
            tops << top;
    }
    if (front && front != window && front->isVisible() && belongsTo(front, window))
        tops << front;
    for (QWidget* top : tops)
        painter.drawImage(top->mapToGlobal(QPoint(0, 0)) - origin, grabTopLevel(top));
    return image;
}

QImage Stage::grabWhileModal(QWidget* window, const std::function<void()>& modal, const std::function<bool()>& ready)
{
    QImage shot;
    bool ended = false;
    QTimer poll;
    const QDeadlineTimer deadline(15000);
    // Fires in the event loop that modal() runs. Capturing locals by reference works because the
    // timer is itself a local and dies with them.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!ready() && !deadline.hasExpired())
            return;
        // Must stop before grab(), which runs the event loop while settling: a timer still active
        // would enter this handler again.
        poll.stop();
        // False here means the 15 seconds passed. The picture stays null, but the sheets are still
        // ended so that modal() can return.
        if (ready())
            shot = grab(window);
        ended = true;
        kivo::test::endEverySheet();
    });
    poll.start(10);
    modal();
    if (!ended) { // the modal call returned by itself: nothing was there to grab
        poll.stop();
        return QImage();
    }
    return shot;
}

bool Registry::add(const char* name, Render render)
{
    list().push_back({QString::fromUtf8(name), std::move(render)});
    return true;
}

const std::vector<Screen>& Registry::screens()
{
    return list();
}

std::vector<Screen>& Registry::list()
{
    // Created on first use, so add() also works from static initialisers in other files, whatever
    // order they run in.
    static std::vector<Screen> screens;
    return screens;
}

} // namespace kivo::screenshots
