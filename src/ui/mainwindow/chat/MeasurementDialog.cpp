#include "ui/mainwindow/chat/MeasurementDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>

MeasurementDialog::MeasurementDialog(QWidget* parent)
    : QDialog(parent), m_value(new QSpinBox(this)), m_condition(new QComboBox(this))
{
    auto* layout = new QFormLayout(this);
    layout->addRow(tr("Value:"), m_value);
    layout->addRow(tr("Condition:"), m_condition);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void MeasurementDialog::showGlucoseMeasurement()
{
    setWindowTitle(tr("Glucose Measurement"));
    // Readings outside this range are meter errors rather than values.
    m_value->setRange(10, 1000);
    m_value->setValue(100);
    m_value->setSuffix(tr(" mg/dL"));
    m_condition->clear();
    m_condition->addItem(QString());
    m_condition->addItem(tr("Before Meal"), QStringLiteral("Before Meal"));
    m_condition->addItem(tr("After Meal"), QStringLiteral("After Meal"));
}

int MeasurementDialog::glucoseValue() const
{
    return m_value->value();
}

QString MeasurementDialog::glucoseCondition() const
{
    return m_condition->currentData().toString();
}
