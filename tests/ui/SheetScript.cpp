/*
 * Polls for an open popup sheet every 5 ms and hands each new one to the next step. The timer also
 * fires inside a sheet's modal loop, which lets a step act while the code that opened the sheet is
 * still waiting.
 */
#include "SheetScript.h"

#include "WidgetTesting.h"

#include "widget/PopupSheet.h"

namespace kivo::test {

SeenSheet seenSheet(const PopupSheet* sheet)
{
    return {sheet->titleText(), sheet->infoText(), sheet->iconSource(), sheet->primaryActionText(),
        sheet->secondaryActionText(), sheet->extraActionText()};
}

SheetScript::SheetScript(QWidget* parent, std::vector<Step> steps)
    : m_parent(parent)
    , m_steps(std::move(steps))
{
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
    m_timer.start();
}

void SheetScript::poll()
{
    if (!m_parent)
        return;
    PopupSheet* sheet = shownPopupSheet(m_parent);
    if (!sheet)
        return;
    // The sheet already had its step and may need some ticks to go away. The pointer clears itself
    // when a sheet is destroyed, so a later sheet at the same address still counts as new.
    if (sheet == m_last.data()) {
        if (m_sinceStep.hasExpired(10000)) {
            ++m_leftOpen;
            sheet->performCloseAction();
        }
        return;
    }
    m_last = sheet;
    m_sinceStep.start();
    if (m_next == m_steps.size()) {
        ++m_unexpected;
        sheet->performCloseAction();
        return;
    }
    m_seen.push_back(seenSheet(sheet));
    // This timer does not fire while a step runs: a step that opens another
    // sheet posts that call rather than making it.
    const Step step = m_steps[m_next++];
    step(sheet);
}

SheetScript::Step SheetScript::click(const char* objectName)
{
    return [objectName](PopupSheet* sheet) { clickPageItem(sheet, QString::fromLatin1(objectName)); };
}

SheetScript::Step SheetScript::key(int key)
{
    return [key](PopupSheet* sheet) { pressKey(sheet, key); };
}

} // namespace kivo::test
