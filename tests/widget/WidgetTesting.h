#pragma once

#include <QPoint>
#include <QString>

#include <functional>

class PopupSheet;
class QQuickItem;
class QWidget;

namespace kivo::test {

// Runs `step` from the event loop once `ready` holds, so a test can drive a
// modal exec() from inside it. Bounded: when `ready` never holds, the test
// fails and every sheet and dialog is ended, so exec() returns.
void whenReady(std::function<bool()> ready, std::function<void()> step, int timeoutMs = 5000);

// The popup sheet shown on the parent, once its page is loaded, laid out and focused.
PopupSheet* shownPopupSheet(QWidget* parent);
bool isPageReady(const PopupSheet* sheet);
QQuickItem* pageItem(const PopupSheet* sheet, const QString& objectName);
QQuickItem* activeFocusItem(const PopupSheet* sheet);
void clickPageItem(PopupSheet* sheet, const QString& objectName);
void pressKey(PopupSheet* sheet, int key);

// Runs `step` on the popup sheet of `parent` once it is ready.
void whenPopupSheetReady(QWidget* parent, std::function<void(PopupSheet*)> step);

} // namespace kivo::test
