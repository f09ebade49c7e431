#pragma once

#include "util/NetworkProxySettings.h"

#include <QDialog>

#include <memory>

namespace Ui {
class NetworkProxySettingsDialog;
}

// How the client finds its proxy: the system's settings, none, or a proxy
// given by host, port and optional credentials. Opens on the stored
// configuration; OK checks a manual one and stores it before it closes,
// Cancel stores nothing. Passwords are taken as typed, blanks included.
class NetworkProxySettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit NetworkProxySettingsDialog(QWidget* parent = nullptr);
    ~NetworkProxySettingsDialog() override;

    // What the form shows; the fields also for the kinds that do not use them.
    NetworkProxySettings settings() const;
    void setSettings(const NetworkProxySettings& settings);

    // Why a manual configuration is refused; empty when it is fine.
    QString validationError() const;

public slots:
    void accept() override;
    void onManualProxyRadioButtonToggled(bool checked);

private:
    bool validate();
    void setFormEnabled(bool enabled);

    std::unique_ptr<Ui::NetworkProxySettingsDialog> ui;
};
