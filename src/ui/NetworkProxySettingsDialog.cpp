/*
 * Carries a NetworkProxySettings value between storage and the form. The constructor loads it and
 * setSettings shows it; on OK, accept checks the fields if the manual kind is chosen, reads them
 * back with settings() and saves them, and the dialog closes only if that worked. The manual radio
 * button drives whether the fields are enabled.
 */
#include "ui/NetworkProxySettingsDialog.h"

#include "qslog/QsLog.h"
#include "ui_NetworkProxySettingsDialog.h"
#include "widget/PopupSheet.h"

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

NetworkProxySettingsDialog::NetworkProxySettingsDialog(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::NetworkProxySettingsDialog>())
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The * lets the field be emptied again; the range is left to validationError. The line edit
    // owns the validator.
    ui->portLineEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^[0-9]*$")), ui->portLineEdit));
    NetworkProxySettings stored;
    stored.load();
    // Runs before toggled is connected, so setSettings sets the enabled state of the fields
    // itself.
    setSettings(stored);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &NetworkProxySettingsDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &NetworkProxySettingsDialog::reject);
    connect(ui->manualProxyRadioButton, &QRadioButton::toggled, this,
            &NetworkProxySettingsDialog::onManualProxyRadioButtonToggled);
}

NetworkProxySettingsDialog::~NetworkProxySettingsDialog() = default;

NetworkProxySettings NetworkProxySettingsDialog::settings() const
{
    NetworkProxySettings value;
    // With no button checked, the system's proxy is taken.
    if (ui->noProxyRadioButton->isChecked())
        value.configType = NetworkProxySettings::NoProxy;
    else if (ui->autoDetectRadioButton->isChecked())
        value.configType = NetworkProxySettings::SystemProxy;
    else if (ui->manualProxyRadioButton->isChecked())
        value.configType = NetworkProxySettings::ManualProxy;
    else
        value.configType = NetworkProxySettings::SystemProxy;
    value.hostName = ui->hostnameLineEdit->text().trimmed();
    // Gives 0 for an empty or overflowing text; setSettings shows 0 as an empty field again.
    value.port = ui->portLineEdit->text().trimmed().toInt(nullptr, 10);
    value.userName = ui->userNameLineEdit->text().trimmed();
    // A password is what was typed: blanks at either end are part of it.
    value.password = ui->passwordLineEdit->text();
    return value;
}

void NetworkProxySettingsDialog::setSettings(const NetworkProxySettings& settings)
{
    switch (settings.configType) {
    case NetworkProxySettings::NoProxy:
        ui->noProxyRadioButton->setChecked(true);
        break;
    case NetworkProxySettings::SystemProxy:
        ui->autoDetectRadioButton->setChecked(true);
        break;
    case NetworkProxySettings::ManualProxy:
        ui->manualProxyRadioButton->setChecked(true);
        break;
    default:
        break;
    }
    ui->hostnameLineEdit->setText(settings.hostName);
    ui->portLineEdit->setText(settings.port < 1 ? QString() : QString::number(settings.port));
    ui->userNameLineEdit->setText(settings.userName);
    ui->passwordLineEdit->setText(settings.password);
    setFormEnabled(settings.configType == NetworkProxySettings::ManualProxy);
}

QString NetworkProxySettingsDialog::validationError() const
{
    if (ui->hostnameLineEdit->text().trimmed().isEmpty())
        return QStringLiteral("A host name is required.");
    bool isNumber = false;
    // An empty or overflowing text clears isNumber. 1 and 65535 pass, 0 and 65536 do not.
    const int port = ui->portLineEdit->text().trimmed().toInt(&isNumber, 10);
    if (!isNumber || port < 1 || port > 65535)
        return QStringLiteral("A valid port number is required.");
    // The comparison is true when exactly one of the two is empty. A password of one blank counts
    // as filled, a user name of one blank as empty.
    if (ui->userNameLineEdit->text().trimmed().isEmpty() != ui->passwordLineEdit->text().isEmpty())
        return QStringLiteral("The user name and password fields must be both filled or both empty.");
    return QString();
}

bool NetworkProxySettingsDialog::validate()
{
    const QString error = validationError();
    if (error.isEmpty())
        return true;
    PopupSheet::execWarning(this, error);
    return false;
}

void NetworkProxySettingsDialog::accept()
{
    // Half-filled fields do not block the other kinds, though settings() hands them to save as
    // well.
    if (ui->manualProxyRadioButton->isChecked() && !validate())
        return;
    QString error;
    // A failed save keeps the dialog open with what was typed, so the user can try again or
    // cancel.
    if (!settings().save(&error)) {
        QLOG_ERROR() << "Cannot save the proxy settings:" << error;
        PopupSheet::execWarning(this, QStringLiteral("The proxy settings could not be saved.\n") + error);
        return;
    }
    QDialog::accept();
}

void NetworkProxySettingsDialog::onManualProxyRadioButtonToggled(bool checked)
{
    setFormEnabled(checked);
}

void NetworkProxySettingsDialog::setFormEnabled(bool enabled)
{
    // The element type is spelled out because the braces hold pointers to different widget
    // classes. Disabled fields keep their text, and settings() still reads it.
    for (QWidget* field : std::initializer_list<QWidget*>{ui->label, ui->label_2, ui->label_3, ui->label_4,
                                                          ui->hostnameLineEdit, ui->portLineEdit,
                                                          ui->userNameLineEdit, ui->passwordLineEdit})
        field->setEnabled(enabled);
}
