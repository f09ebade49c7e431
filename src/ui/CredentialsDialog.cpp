/*
 * Wraps a form whose button box accepts or rejects the dialog; the getters read the fields
 * directly, so the opener must fetch the values before destroying it.
 */
#include "ui/CredentialsDialog.h"

#include "ui_CredentialsDialog.h"

CredentialsDialog::CredentialsDialog(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::CredentialsDialog>())
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Defined here because unique_ptr needs the complete Ui type to delete it, and the header only
// declares it.
CredentialsDialog::~CredentialsDialog() = default;

void CredentialsDialog::setMessage(const QString& message)
{
    ui->messageLabel->setText(message);
}

QString CredentialsDialog::message() const
{
    return ui->messageLabel->text();
}

QString CredentialsDialog::userName() const
{
    return ui->userNameLineEdit->text().trimmed();
}

QString CredentialsDialog::password() const
{
    return ui->passwordLineEdit->text();
}
