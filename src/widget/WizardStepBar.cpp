/*
 * Builds a row of tool buttons, one per step text, and marks progress by checking one of them.
 * setCurrentStep() also draws the icons, so the constructor ends with a call to it; without that
 * the buttons would have none.
 */
#include "widget/WizardStepBar.h"

#include "widget/WizardStepIcon.h"

#include <QHBoxLayout>
#include <QToolButton>

WizardStepBar::WizardStepBar(const QStringList& steps, QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Raised);
    auto* layout = new QHBoxLayout(this);
    for (int i = 0; i < steps.size(); ++i) {
        auto* button = new QToolButton(this);
        button->setText(steps.at(i));
        button->setIconSize(QSize(31, 31));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        // The finish mark is where the flow ends, not a step to stand on.
        button->setCheckable(i + 1 < steps.size());
        layout->addWidget(button);
        m_buttons.append(button);
    }
    setCurrentStep(0);
}

void WizardStepBar::setCurrentStep(int index)
{
    for (int i = 0; i < m_buttons.size(); ++i) {
        QToolButton* button = m_buttons.at(i);
        // Has no effect on the last button, which is not checkable, so the icon below asks
        // isChecked() and not the index. An index outside the row leaves no button checked.
        button->setChecked(i == index);
        // The last button draws the tick whatever its number.
        const int number = i + 1 == m_buttons.size() ? 4 : i + 1;
        // With three steps the numbers are 1, 2 and 4.
        button->setIcon(WizardStepIcon::generateIcon(number, button->isChecked()));
    }
}

QString WizardStepBar::styleSheet(const QString& objectName)
{
    // The name must be the one set on the bar with setObjectName(), or neither rule matches; arg()
    // fills in both places.
    return QStringLiteral("#%1 { max-height: 85px; border-top: 1px solid #D1D2D4; border-bottom: 1px solid #D1D2D4; "
                          "background: qlineargradient(spread:reflect, x1:0, y1:0, x2:0, y2:0.5, "
                          "stop:0 rgba(237, 237, 238, 255), stop:1 rgba(255, 255, 255, 255)); } "
                          "#%1 QToolButton { border: none; } ")
        .arg(objectName);
}
