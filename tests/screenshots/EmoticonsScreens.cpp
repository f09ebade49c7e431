// The emoji picker over the shipped catalogue and pictures: each category,
// a search, the switch off, and the picker as the chat pane's emoticon button
// opens it.

#include "Screenshots.h"

#include "ChatPaneScreen.h"

#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "ui/mainwindow/emoticons/EmoticonsModel.h"
#include "ui/mainwindow/emoticons/EmoticonsPopup.h"
#include "ui/mainwindow/emoticons/EmoticonsTableView.h"
#include "widget/SearchLineEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QHoverEvent>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <functional>

using kivo::screenshots::Stage;

namespace {

QImage grabPicker(Stage& stage, const std::function<void(EmoticonsPopup&)>& arrange)
{
    QWidget* window = stage.blankWindow(QSize(755, 506));
    auto* picker = new EmoticonsPopup(window);
    picker->populate();
    picker->move(window->mapToGlobal(QPoint(20, 20)));
    picker->show();
    stage.waitFor([picker] { return picker->isVisible(); });
    arrange(*picker);
    return stage.grab(window);
}

QImage grabCategory(Stage& stage, const char* button)
{
    return grabPicker(stage, [button](EmoticonsPopup& picker) {
        QTest::mouseClick(picker.findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
    });
}

// The mouse over the grid's cell, as the window system tells the view.
void hover(EmoticonsTableView* view, int row, int column)
{
    const QPoint over = view->visualRect(view->model()->index(row, column)).center();
    QCursor::setPos(view->viewport()->mapToGlobal(over));
    QHoverEvent event(QEvent::HoverMove, over, QPoint(-1, -1));
    QApplication::sendEvent(view->viewport(), &event);
    view->viewport()->update();
}

} // namespace

// The favourites first, the mouse over one of them.
KIVO_SCREENSHOT("emoji-picker-smileys")
{
    return grabPicker(stage, [](EmoticonsPopup& picker) { hover(picker.tableView(), 1, 2); });
}

KIVO_SCREENSHOT("emoji-picker-people")
{
    return grabCategory(stage, "peopleBodyButton");
}

KIVO_SCREENSHOT("emoji-picker-animals")
{
    return grabCategory(stage, "animalsNatureButton");
}

KIVO_SCREENSHOT("emoji-picker-food")
{
    return grabCategory(stage, "foodDrinkButton");
}

KIVO_SCREENSHOT("emoji-picker-travel")
{
    return grabCategory(stage, "travelPlacesButton");
}

KIVO_SCREENSHOT("emoji-picker-activities")
{
    return grabCategory(stage, "activitiesButton");
}

KIVO_SCREENSHOT("emoji-picker-objects")
{
    return grabCategory(stage, "objectsButton");
}

KIVO_SCREENSHOT("emoji-picker-symbols")
{
    return grabCategory(stage, "symbolsButton");
}

KIVO_SCREENSHOT("emoji-picker-flags")
{
    return grabCategory(stage, "flagsButton");
}

// Search results: no category checked.
KIVO_SCREENSHOT("emoji-picker-search")
{
    return grabPicker(stage, [](EmoticonsPopup& picker) {
        QTest::keyClicks(picker.findChild<SearchLineEdit*>(QStringLiteral("searchLineEdit")),
                         QStringLiteral("cat"));
    });
}

// Emoji pictures switched off: the grid is disabled and shows no hover.
KIVO_SCREENSHOT("emoji-picker-switched-off")
{
    return grabPicker(stage, [](EmoticonsPopup& picker) {
        picker.findChild<QCheckBox*>(QStringLiteral("enableCheckBox"))->click();
        hover(picker.tableView(), 0, 0);
    });
}

// The chat pane's emoticon button opens the picker over the window.
KIVO_SCREENSHOT("chat-pane-emoji-picker")
{
    using kivo::screenshots::chat::ChatPaneScreen;
    ChatPaneScreen screen(stage);
    screen.openJoanConversation();
    screen.window->activateWindow();
    stage.waitFor([&screen] { return QApplication::activeWindow() == screen.window; }, 2000);
    QTest::mouseClick(screen.pane->form()->emoticonButton, Qt::LeftButton);
    EmoticonsPopup* picker = screen.pane->emoticonsPopup();
    if (!picker || !stage.waitFor([picker] { return picker->isVisible(); }))
        return QImage();
    QImage image = screen.grab(stage);
    // The picker is a window of its own (it has no parent): painted where it is.
    QPainter painter(&image);
    painter.drawImage(picker->mapToGlobal(QPoint(0, 0)) - screen.window->mapToGlobal(QPoint(0, 0)),
                      picker->grab().toImage());
    return image;
}
