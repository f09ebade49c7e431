#pragma once

#include "widget/PopupSheet.h"

#include <QApplication>
#include <QStringList>
#include <QTimer>

namespace kivo::test {

// Ends every popup sheet as soon as it shows, keeping its title and text: the
// warnings of a form under test, answered as a user who reads and dismisses them.
class SheetRecorder
{
public:
    SheetRecorder()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* sheet = qobject_cast<PopupSheet*>(widget);
                if (sheet && sheet->isVisible()) {
                    titles << sheet->titleText();
                    texts << sheet->infoText();
                    markup << sheet->infoTextIsMarkup();
                    sheet->done(0);
                }
            }
        });
        m_timer.start(5);
    }

    QStringList titles;
    QStringList texts;
    // Whether each text was rendered as markup.
    QList<bool> markup;

private:
    QTimer m_timer;
};

} // namespace kivo::test
