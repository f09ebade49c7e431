#pragma once

#include "WidgetTesting.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

// Driving a log viewer as a user does: files dragged and dropped onto it,
// its key prompt and its error box answered from inside their modal loops.
namespace kivo::test {

template<typename T>
T* shownTopLevel()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<T*>(widget); found && found->isVisible())
            return found;
    return nullptr;
}

inline bool dragEnter(QWidget* target, const QUrl& url)
{
    QMimeData data;
    data.setUrls({url});
    QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
}

// As a user's drop arrives: the drag enters first, and Qt hands the drop only
// to the widget that accepted the drag.
inline void drop(QWidget* target, const QString& path)
{
    const QUrl url = QUrl::fromLocalFile(path);
    if (!dragEnter(target, url))
        return;
    QMimeData data;
    data.setUrls({url});
    QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// What the key prompt showed; it is answered with `key` (or cancelled when null).
struct KeyPrompt
{
    bool shown = false;
    QString title;
    QString label;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
};

inline void answerKeyPrompt(KeyPrompt* seen, const QString& key)
{
    kivo::test::whenReady([] { return shownTopLevel<QInputDialog>() != nullptr; },
                          [seen, key] {
                              QInputDialog* prompt = shownTopLevel<QInputDialog>();
                              seen->shown = true;
                              seen->title = prompt->windowTitle();
                              seen->label = prompt->labelText();
                              seen->echo = prompt->textEchoMode();
                              if (key.isNull()) {
                                  prompt->reject();
                              } else {
                                  prompt->setTextValue(key);
                                  prompt->accept();
                              }
                          });
}

struct ErrorBox
{
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

inline void answerErrorBox(ErrorBox* seen)
{
    kivo::test::whenReady([] { return shownTopLevel<QMessageBox>() != nullptr; },
                          [seen] {
                              QMessageBox* box = shownTopLevel<QMessageBox>();
                              seen->shown = true;
                              seen->title = box->windowTitle();
                              seen->text = box->text();
                              seen->icon = box->icon();
                              box->button(QMessageBox::Ok)->click();
                          });
}

} // namespace kivo::test
