#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QSpinBox;

// Where the user enters a measurement a colleague asked for. Only glucose is
// taken: a value in mg/dL and whether it was measured before or after a meal.
class MeasurementDialog : public QDialog
{
    Q_OBJECT

public:
    explicit MeasurementDialog(QWidget* parent = nullptr);

    void showGlucoseMeasurement();
    int glucoseValue() const;
    // "Before Meal", "After Meal" or empty.
    QString glucoseCondition() const;

    QSpinBox* valueBox() const { return m_value; }
    QComboBox* conditionBox() const { return m_condition; }

private:
    QSpinBox* m_value;
    QComboBox* m_condition;
};
