/*
 * Answers message boxes, file dialogs and popup menus for tests whose next step opens one. Each
 * helper hands whenReady a condition and an action and returns at once, so it is called before the
 * step that opens the window. What happened is passed back through a shared object that stays
 * false until the action has run.
 */
#pragma once

#include "WidgetTesting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>

#include <memory>

namespace kivo::test {

// What a shown message box said, once it was answered with `button`.
struct AnsweredBox
{
    bool shown = false;
    QString title;
    QString text;
};

// Gives the first visible box in no fixed order, so it is meant for one box at a time; null means
// none is showing.
inline QMessageBox* shownMessageBox()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    return nullptr;
}

// Answers the next message box (bounded, see whenReady).
inline std::shared_ptr<AnsweredBox> answerMessageBox(QMessageBox::StandardButton button = QMessageBox::Ok)
{
    // Shared with the waiting action, which may run after the caller has let go of its copy.
    auto answered = std::make_shared<AnsweredBox>();
    whenReady([] { return shownMessageBox() != nullptr; },
              [answered, button] {
                  QMessageBox* box = shownMessageBox();
                  // Everything is copied before the click, since the click closes the box and its
                  // owner may then destroy it. The box has to offer the given button.
                  answered->shown = true;
                  answered->title = box->windowTitle();
                  answered->text = box->text();
                  box->button(button)->click();
              });
    return answered;
}

// Picks the file in the next file dialog; an empty path cancels it.
inline std::shared_ptr<bool> chooseFile(const QString& path)
{
    auto shown = std::make_shared<bool>(false);
    const auto dialog = [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<QFileDialog*>(widget); found && found->isVisible())
                return found;
        // The cast gives both return statements of the lambda the same type, which its deduced
        // return type needs.
        return static_cast<QFileDialog*>(nullptr);
    };
    whenReady([dialog] { return dialog() != nullptr; },
              [dialog, path, shown] {
                  *shown = true;
                  QFileDialog* found = dialog();
                  if (path.isEmpty()) {
                      found->reject();
                      return;
                  }
                  found->selectFile(path);
                  // accept() is protected in QFileDialog but public in QDialog, so it is called
                  // through the base class.
                  static_cast<QDialog*>(found)->accept();
              });
    return shown;
}

// Triggers the entry of the next popup menu.
inline void pickMenuEntry(const QString& text)
{
    whenReady([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; },
              [text] {
                  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                  for (QAction* action : menu->actions())
                      if (action->text() == text)
                          action->trigger();
                  // Triggering an action from code does not close the menu. Without this, a menu
                  // waiting for a choice would stay open, also when no entry matched.
                  menu->close();
              });
}

} // namespace kivo::test
