#pragma once

#include <QApplication>
#include <QString>
#include <QTest>
#include <QWidget>

namespace kivo::test {

// Where a key goes as the user types: to the open popup, else to the focused
// widget. Offscreen, a closed popup's window keeps the window focus, so the
// tests pick the widget themselves rather than leave it to the window.
inline QWidget* keyTarget()
{
    QWidget* popup = QApplication::activePopupWidget();
    return popup ? popup : QApplication::focusWidget();
}

inline void type(const QString& text)
{
    for (const QChar c : text)
        QTest::keyClick(keyTarget(), c.toLatin1());
}

inline void press(Qt::Key key)
{
    QTest::keyClick(keyTarget(), key);
}

} // namespace kivo::test
