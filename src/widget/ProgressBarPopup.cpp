/*
 * Puts the form into a popup frame and passes values to its bar, which holds the current value
 * itself.
 */
#include "widget/ProgressBarPopup.h"

#include "widget/WidgetResources.h"

#include "ui_ProgressBarPopup.h"

ProgressBarPopup::ProgressBarPopup(QWidget* parent)
    : QFrame(parent, Qt::Popup), ui(std::make_unique<Ui::ProgressBarPopup>())
{
    WidgetResources::ensureRegistered();
    ui->setupUi(this);
    ui->downloadProgressbar->setRange(0, 100);
    ui->downloadProgressbar->setValue(0);
    connect(ui->closeButton, &QPushButton::clicked, this, &QWidget::close);
}

ProgressBarPopup::~ProgressBarPopup() = default;

void ProgressBarPopup::reset()
{
    ui->downloadProgressbar->setValue(0);
}

void ProgressBarPopup::setAutoHide(bool autoHide)
{
    m_autoHide = autoHide;
}

void ProgressBarPopup::setValue(int value)
{
    ui->downloadProgressbar->setValue(value);
    // The bar's own maximum decides, so a range changed through progressBar() moves the hiding
    // point too: with 0 to 100, 99 stays up and 100 hides.
    if (m_autoHide && value == ui->downloadProgressbar->maximum())
        hide();
}

int ProgressBarPopup::value() const
{
    return ui->downloadProgressbar->value();
}

QProgressBar* ProgressBarPopup::progressBar() const
{
    return ui->downloadProgressbar;
}
