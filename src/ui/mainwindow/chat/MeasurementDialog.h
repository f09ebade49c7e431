#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QDialogButtonBox;
class QSpinBox;

// Where the user enters a measurement a colleague asked for. Only glucose is
// taken: a value in mg/dL (1 to 500) and whether it was measured before or
// after a meal. A clinical reading is never made up: the dialog starts with
// no value (0) and cannot be accepted until one is entered.
class MeasurementDialog : public QDialog
{
    Q_OBJECT

public:
    explicit MeasurementDialog(QWidget* parent = nullptr);

    void showGlucoseMeasurement();
    // 0 while nothing was entered.
    int glucoseValue() const;
    // "Before Meal", "After Meal" or empty.
    QString glucoseCondition() const;

    QSpinBox* valueBox() const { return m_value; }
    QComboBox* conditionBox() const { return m_condition; }

    // Closes as accepted only with a value.
    void accept() override;

private:
    void updateOkButton();

    QSpinBox* m_value;
    QComboBox* m_condition;
    QDialogButtonBox* m_buttons;
};
