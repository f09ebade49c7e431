#pragma once

#include "debug/dashboard/MessagingStressTestWidget.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/roster/RecentItemRole.h"
#include "ui/mainwindow/roster/RecentListWidget.h"
#include "ui/mainwindow/roster/RosterWidget.h"
#include "ui/mainwindow/roster/ContactListView.h"
#include "widget/NewMessagePopup.h"
#include "ui/settings/SettingsWidget.h"
#include "widget/PopupSheet.h"

#include "EventLoopWait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace kivo::test {

// What a signed-in program's windows show, read the same way by a test in
// the program's process and by the GUI driver that runs a second program.

// The first conversation row of the recent list (the others are "Show earlier" and headers).
inline QListWidgetItem* conversationRow(RosterWidget* roster)
{
    RecentListWidget* list = roster->recentList();
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->data(ConversationIdRole).toInt() > 0)
            return list->item(i);
    return nullptr;
}

// The rows of the new-message popups that are shown, top first.
inline QList<QListWidgetItem*> shownPopupRows()
{
    QList<QListWidgetItem*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* popup = qobject_cast<NewMessagePopup*>(widget);
        auto* rows = popup ? popup->findChild<QListWidget*>() : nullptr;
        if (!rows || !popup->isVisible())
            continue;
        for (int i = 0; i < rows->count(); ++i)
            shown << rows->item(i);
    }
    return shown;
}

// When the shown new-message popup put up its row from the sender; -1 while none shows.
inline qint64 popupRowFrom(const QString& kivoId)
{
    for (QListWidgetItem* row : shownPopupRows())
        if (row->data(NewMessagePopup::KivoIdRole).toString() == kivoId)
            return row->data(NewMessagePopup::InsertedAtSteadyRole).toLongLong();
    return -1;
}

// The texts the shown new-message popup's rows read.
inline QStringList shownPopupTexts()
{
    QStringList texts;
    for (QListWidgetItem* row : shownPopupRows())
        texts << row->data(NewMessagePopup::TextRole).toString();
    return texts;
}

// The row of a user in the roster's contact list; invalid while it is not listed.
inline QModelIndex contactRow(RosterWidget* roster, const QString& kivoId)
{
    auto* view = roster->findChild<ContactListView*>(QStringLiteral("listView"));
    QAbstractItemModel* model = view ? view->model() : nullptr;
    if (!model)
        return {};
    for (int i = 0; i < model->rowCount(); ++i) {
        const QModelIndex index = model->index(i, 0);
        if (index.data(Qt::UserRole).toString() == kivoId)
            return index;
    }
    return {};
}

// The entry of the shown popup menu with that text; null while none shows.
inline QAction* shownMenuEntry(const QString& text)
{
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || !menu->isVisible())
        return nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == text && action->isVisible() && action->isEnabled())
            return action;
    return nullptr;
}

// Clicks the entry once a popup menu offering it shows (menus run an event
// loop of their own, so this is armed before the click that opens one);
// `shown` runs first, with the menu open. Bounded: a menu that never offers
// the entry is closed after the time. The flag tells whether it was picked.
inline std::shared_ptr<bool> pickFromMenuWhenShown(const QString& text, std::function<void()> shown = {},
                                                   int timeoutMs = 30000)
{
    auto picked = std::make_shared<bool>(false);
    auto* timer = new QTimer(qApp);
    auto deadline = std::make_shared<QDeadlineTimer>(waitMs(timeoutMs));
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, deadline, text, picked, shown] {
        QAction* entry = shownMenuEntry(text);
        if (entry) {
            timer->stop();
            timer->deleteLater();
            if (shown)
                shown();
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            *picked = true;
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(entry).center());
        } else if (deadline->hasExpired()) {
            timer->stop();
            timer->deleteLater();
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
        }
    });
    timer->start();
    return picked;
}

// The roster's main menu, opened with its button, the entry picked as a user would.
inline bool chooseFromMainMenu(RosterWidget* roster, const QString& text)
{
    auto* button = roster->findChild<QPushButton*>(QStringLiteral("menuButton"));
    if (!button)
        return false;
    const std::shared_ptr<bool> picked = pickFromMenuWhenShown(text);
    // The button's menu runs inside its press; the entry may end the window
    // the button stands in ("Logout", "Quit"), and then no release reaches it.
    const QPointer<QPushButton> alive(button);
    QTest::mousePress(button, Qt::LeftButton);
    if (alive)
        QTest::mouseRelease(button, Qt::LeftButton);
    return *picked;
}

// The shown popup sheet whose text holds `text`; null while none shows.
inline PopupSheet* shownSheetSaying(const QString& text)
{
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* sheet = qobject_cast<PopupSheet*>(widget);
            sheet && sheet->isVisible() && sheet->infoText().contains(text))
            return sheet;
    return nullptr;
}

// Closes the sheet saying the text once it shows (bounded); the flag tells it did.
inline std::shared_ptr<bool> closeSheetWhenShown(const QString& text)
{
    auto seen = std::make_shared<bool>(false);
    auto* timer = new QTimer(qApp);
    auto deadline = std::make_shared<QDeadlineTimer>(waitMs(30000));
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, deadline, text, seen] {
        if (PopupSheet* sheet = shownSheetSaying(text)) {
            *seen = true;
            timer->deleteLater();
            sheet->done(0);
        } else if (deadline->hasExpired()) {
            timer->deleteLater();
        }
    });
    timer->start();
    return seen;
}

// Where the user's key goes while typing into a recipient field's line: to
// the open completion popup, else to the line.
inline QWidget* recipientKeyTarget(QWidget* line)
{
    QWidget* popup = QApplication::activePopupWidget();
    return popup ? popup : line;
}

// Focuses a recipient field's line and types the text into it key by key as
// the user does; false when the line took no focus.
inline bool typeIntoRecipientLine(QWidget* line, const QString& text)
{
    line->activateWindow();
    line->setFocus();
    if (!processEventsUntil([&] { return line->hasFocus(); }, 10000))
        return false;
    for (const QChar c : text)
        QTest::keyClick(recipientKeyTarget(line), c.toLatin1());
    return true;
}

// Runs `act` on the first shown widget of the type for which `ready` holds
// (bounded); the flag tells whether it ran.
template <typename T>
std::shared_ptr<bool> whenShown(std::function<void(T*)> act, std::function<bool(T*)> ready = {})
{
    auto done = std::make_shared<bool>(false);
    auto* timer = new QTimer(qApp);
    auto deadline = std::make_shared<QDeadlineTimer>(waitMs(30000));
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, deadline, act, ready, done] {
        for (QWidget* widget : QApplication::allWidgets()) {
            auto* found = qobject_cast<T*>(widget);
            if (found && found->isVisible() && (!ready || ready(found))) {
                *done = true;
                // Stopped at once: inside a nested loop the deletion waits
                // for that loop's end, and a later dialog would be acted on too.
                timer->stop();
                timer->deleteLater();
                act(found);
                return;
            }
        }
        if (deadline->hasExpired()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return done;
}

// Picks the file in the file dialog that shows next (bounded); the flag
// tells whether one showed.
inline std::shared_ptr<bool> chooseInFileDialog(const QString& path)
{
    auto chosen = std::make_shared<bool>(false);
    auto* timer = new QTimer(qApp);
    auto deadline = std::make_shared<QDeadlineTimer>(waitMs(30000));
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, deadline, path, chosen] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (dialog && dialog->isVisible()) {
                *chosen = true;
                timer->deleteLater();
                dialog->selectFile(path);
                static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it
                return;
            }
        }
        if (deadline->hasExpired())
            timer->deleteLater();
    });
    timer->start();
    return chosen;
}

// The Quit entry of the tray icon's menu; null when there is none.
inline QAction* trayQuitAction(const QSystemTrayIcon* tray)
{
    if (!tray || !tray->contextMenu())
        return nullptr;
    for (QAction* action : tray->contextMenu()->actions())
        if (action->text() == QLatin1String("Quit"))
            return action;
    return nullptr;
}

// The stress test window of a signed-in tester's program, opened as a user
// does: "Settings" from the main menu, the Expert page, the dashboard's
// button; null when a step is not there.
inline msgtest::MessagingStressTestWidget* openStressTest(MainWindow* window)
{
    auto* roster = window->findChild<RosterWidget*>(QStringLiteral("rosterFrame"));
    if (!roster || !chooseFromMainMenu(roster, QStringLiteral("Settings")))
        return nullptr;
    SettingsWidget* settings = window->settingsWidget();
    auto* list = settings ? settings->findChild<QListWidget*>(QStringLiteral("categoryListWidget")) : nullptr;
    QListWidgetItem* expert = list ? list->item(SettingsWidget::Expert) : nullptr;
    if (!expert || expert->isHidden())
        return nullptr;
    // Each step once the one before it shows: a list just shown lays its
    // rows out later (a click at an empty rectangle picks nothing), and a
    // busy machine shows a page a few turns after it was chosen.
    QPointer<QListWidget> categories(list);
    if (!processEventsUntil([&] { return categories && !categories->visualItemRect(expert).isEmpty(); }, 10000))
        return nullptr;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(expert).center());
    QPointer<QPushButton> button(settings->findChild<QPushButton*>(QStringLiteral("messagingStressTestButton")));
    if (!processEventsUntil([&] { return button && button->isVisible() && button->isEnabled(); }, 10000))
        return nullptr;
    QTest::mouseClick(button, Qt::LeftButton);
    msgtest::MessagingStressTestWidget* shown = nullptr;
    processEventsUntil(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* found = qobject_cast<msgtest::MessagingStressTestWidget*>(widget); found && found->isVisible())
                    shown = found;
            return shown != nullptr;
        },
        10000);
    return shown;
}

// The stress test's four count labels, "sent wfr received delivered".
inline QString stressTestCounts(const msgtest::MessagingStressTestWidget* window)
{
    QStringList counts;
    for (const char* name : {"sentCountLabel", "wfrCountLabel", "receivedCountLabel", "deliveredCountLabel"}) {
        auto* label = window->findChild<QLabel*>(QLatin1String(name));
        counts << (label ? label->text() : QString());
    }
    return counts.join(QLatin1Char(' '));
}

} // namespace kivo::test
