/*
 * Polls for the active modal sheet from a timer, which keeps firing inside the event loop a modal
 * sheet runs.
 */
#pragma once

#include "widget/PopupSheet.h"

#include <QApplication>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace kivo::test {

// Answers every popup sheet with `answer` and records its text.
class SheetAnswers
{
public:
    explicit SheetAnswers(std::function<void(PopupSheet*)> answer) : m_answer(std::move(answer))
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            auto* sheet = qobject_cast<PopupSheet*>(QApplication::activeModalWidget());
            if (!sheet || sheet == m_last)
                return;
            // Set before the answer runs, because the answer may process events and let the timer
            // meet the same sheet again.
            m_last = sheet;
            texts << sheet->property("infoText").toString();
            m_answer(sheet);
        });
        m_poll.start(5);
    }

    QStringList texts;

private:
    std::function<void(PopupSheet*)> m_answer;
    QTimer m_poll;
    // Becomes null when the sheet is deleted, so a later sheet at the same address counts as new.
    QPointer<PopupSheet> m_last;
};

} // namespace kivo::test
