#pragma once

#include <QFrame>
#include <QStringList>
#include <QVector>

class QToolButton;

// The step bar at the top of the wizard-like dialogs: one tool button per
// step, the step's round number (WizardStepIcon) over its name, the last one
// the finish mark that cannot be chosen. The dialog connects the buttons and
// decides what a click means; the bar only shows which step is current.
class WizardStepBar : public QFrame
{
    Q_OBJECT

public:
    // `steps` are the button texts; the last step is the finish mark.
    explicit WizardStepBar(const QStringList& steps, QWidget* parent = nullptr);

    const QVector<QToolButton*>& buttons() const { return m_buttons; }
    // Checks the current step's button and redraws every icon to match.
    void setCurrentStep(int index);

    // The bar's look inside a dialog's style sheet, for `#objectName`.
    static QString styleSheet(const QString& objectName);

private:
    QVector<QToolButton*> m_buttons;
};
