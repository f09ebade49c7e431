/*
 * Lets a test act inside a modal exec(), which blocks the test function itself. A timer polls a
 * condition from the running event loop and runs the step once it holds; for popup sheets the
 * condition is a loaded, laid out and focused QML page. The remaining helpers find items in that
 * page and send it clicks and keys, so they need a sheet that is already ready.
 */
#include "WidgetTesting.h"

#include "SheetEnding.h"

#include "widget/PopupSheet.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

namespace kivo::test {

void whenReady(std::function<bool()> ready, std::function<void()> step, int timeoutMs)
{
    // The application owns it: its deleteLater() may come from inside the
    // exec() it ends, after which no loop runs to carry it out.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(5);
    const QDeadlineTimer deadline(timeoutMs);
    QObject::connect(timer, &QTimer::timeout, [timer, deadline, ready = std::move(ready), step = std::move(step)] {
        if (ready()) {
            // The timer stops before the step runs, because a step that opens an event loop of its
            // own would otherwise be started again at the next tick.
            timer->stop();
            timer->deleteLater();
            step();
        } else if (deadline.hasExpired()) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "the widget under test never became ready";
            // Recording the failure does not leave the modal loop, so the sheets are ended as well
            // and the blocked exec() can return.
            endEverySheet();
        }
    });
    timer->start();
}

bool isPageReady(const PopupSheet* sheet)
{
    if (!sheet || !sheet->isVisible())
        return false;
    QQuickWidget* view = sheet->quickWidget();
    if (!view || view->status() != QQuickWidget::Ready || !view->rootObject())
        return false;
    // Laid out over the whole sheet, and the page has the keyboard.
    return view->size() == sheet->size() && view->rootObject()->width() == sheet->width() && view->hasFocus();
}

PopupSheet* shownPopupSheet(QWidget* parent)
{
    for (PopupSheet* sheet : parent->findChildren<PopupSheet*>()) {
        if (isPageReady(sheet))
            return sheet;
    }
    return nullptr;
}

QQuickItem* pageItem(const PopupSheet* sheet, const QString& objectName)
{
    // The root object is used without a check, so the page must be loaded. An unknown name gives
    // null.
    return sheet->quickWidget()->rootObject()->findChild<QQuickItem*>(objectName);
}

QQuickItem* activeFocusItem(const PopupSheet* sheet)
{
    return sheet->quickWidget()->quickWindow()->activeFocusItem();
}

void clickPageItem(PopupSheet* sheet, const QString& objectName)
{
    QQuickItem* item = pageItem(sheet, objectName);
    // The ASSERT leaves this function alone; the calling test goes on after the failure.
    ASSERT_TRUE(item) << objectName.toStdString();
    // The root fills the widget, so scene coordinates serve as widget coordinates for the click.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(sheet->quickWidget(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

void pressKey(PopupSheet* sheet, int key)
{
    QTest::keyClick(sheet->quickWidget(), static_cast<Qt::Key>(key));
}

void whenPopupSheetReady(QWidget* parent, std::function<void(PopupSheet*)> step)
{
    // The parent may be destroyed while the timer is waiting. The guard then turns null, the
    // condition stays false and the wait ends in the timeout.
    QPointer<QWidget> guarded(parent);
    whenReady([guarded] { return guarded && shownPopupSheet(guarded); },
        [guarded, step = std::move(step)] { step(shownPopupSheet(guarded)); });
}

} // namespace kivo::test
