/*
 * Builds a small form for one reading and its condition, and lets it be accepted only when the
 * reading is at least 1. The spin box is the single source of truth: each change of its value goes
 * to updateOkButton(), which switches OK on or off, and accept() tests the same limit again. The
 * caller runs the dialog and, once it was accepted, reads the value and the condition through the
 * getters.
 */
#include "ui/mainwindow/chat/MeasurementDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

MeasurementDialog::MeasurementDialog(QWidget* parent)
    : QDialog(parent), m_value(new QSpinBox(this)), m_condition(new QComboBox(this)),
      m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this))
{
    resize(334, 150);
    setWindowTitle(tr("Measurement"));
    auto* layout = new QVBoxLayout(this);
    auto* stackedWidget = new QStackedWidget(this);
    stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    auto* page = new QWidget(stackedWidget);
    page->setObjectName(QStringLiteral("page"));
    auto* page2 = new QWidget(stackedWidget);
    page2->setObjectName(QStringLiteral("page_2"));
    stackedWidget->addWidget(page);
    stackedWidget->addWidget(page2);
    // The form is built on this first page. The second page gets no widgets and is not switched to
    // here.
    stackedWidget->setCurrentIndex(0);

    auto* formLayout = new QFormLayout(page);
    formLayout->setObjectName(QStringLiteral("formLayout"));
    m_value->setObjectName(QStringLiteral("glucoseSpinBox"));
    // No reading is 0; the lowest one taken is 1.
    m_value->setRange(0, 500);
    m_value->setSingleStep(1);
    m_value->setValue(0);
    auto* valueRow = new QHBoxLayout;
    valueRow->setObjectName(QStringLiteral("horizontalLayout"));
    valueRow->addWidget(m_value);
    auto* unit = new QLabel(tr("mg/dL"), page);
    unit->setObjectName(QStringLiteral("label_2"));
    valueRow->addWidget(unit);
    auto* valueLabel = new QLabel(tr("Measurement:"), page);
    valueLabel->setObjectName(QStringLiteral("label"));
    formLayout->addRow(valueLabel, valueRow);
    m_condition->setObjectName(QStringLiteral("glucoseConditionComboBox"));
    // The condition's text goes into the answer as it stands.
    m_condition->addItems({QStringLiteral("--"), QStringLiteral("Before Meal"), QStringLiteral("After Meal")});
    m_condition->setCurrentIndex(0);
    auto* conditionLabel = new QLabel(tr("Condition:"), page);
    conditionLabel->setObjectName(QStringLiteral("label_3"));
    formLayout->addRow(conditionLabel, m_condition);

    m_buttons->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(stackedWidget);
    layout->addWidget(m_buttons);
    // Goes to this class's own accept(), so that the value is tested before the dialog closes.
    connect(m_buttons, &QDialogButtonBox::accepted, this, &MeasurementDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_value, QOverload<int>::of(&QSpinBox::valueChanged), this, &MeasurementDialog::updateOkButton);
    // The start value was set before the signal was connected, so no change has reached
    // updateOkButton() yet. Without this call OK would be enabled at 0.
    updateOkButton();
}

// Changes the title only; a value or condition already entered stays.
void MeasurementDialog::showGlucoseMeasurement()
{
    setWindowTitle(tr("Glucose Measurement"));
}

int MeasurementDialog::glucoseValue() const
{
    return m_value->value();
}

QString MeasurementDialog::glucoseCondition() const
{
    const QString text = m_condition->currentText();
    // The entry "--" means that no condition was chosen and becomes an empty string. A new
    // condition must not begin with "-", or it would be lost here.
    return text.startsWith(QLatin1Char('-')) ? QString() : text;
}

// Holds even when accept() is reached by another way than the OK button: at 0 the dialog simply
// stays open.
void MeasurementDialog::accept()
{
    if (glucoseValue() < 1)
        return;
    QDialog::accept();
}

void MeasurementDialog::updateOkButton()
{
    // At 0 the button is off, from 1 on it is on. The limit has to match the one in accept(), or
    // an enabled OK would do nothing.
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(glucoseValue() >= 1);
}
