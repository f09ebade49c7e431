#pragma once

#include "util/NestedLoop.h"
#include "widget/PopupSheet.h"

#include <QApplication>
#include <QStringList>
#include <QTimer>

namespace kivo::test {

// Records every warning or question the pane shows and ends it: questions
// are answered with `answer`, or with the third button when `extra` is set,
// or closed as an ending closes them when `ending` is.
// Only popup sheets are touched, so a dialog the test drives itself stays
// open.
class SheetRecorder
{
public:
    SheetRecorder()
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            auto* sheet = qobject_cast<PopupSheet*>(QApplication::activeModalWidget());
            if (!sheet)
                return;
            texts << sheet->property("infoText").toString();
            markup << sheet->infoTextIsMarkup();
            if (ending)
                NestedLoop::closeAll();
            else if (extra)
                sheet->performExtraAction();
            else if (answer)
                sheet->performPrimaryAction();
            else
                sheet->reject();
        });
        m_poll.start(5);
    }

    QStringList texts;
    // Whether each text was rendered as markup.
    QList<bool> markup;
    bool answer = false;
    // Chooses the third button instead (over `answer`).
    bool extra = false;
    // Closes it as a logout, lock or quit does (over the others).
    bool ending = false;

private:
    QTimer m_poll;
};

} // namespace kivo::test
