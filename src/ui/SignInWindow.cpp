/*
 * Builds the sign-in form in code and passes the user's input on. A click on the button emits
 * loginClicked with the trimmed texts and locks the button; whoever handles the signal ends the
 * attempt with showErrorMessage or showLoginDialog, which both unlock it and clear the progress
 * text. Dismissing the window quits the application.
 */
#include "ui/SignInWindow.h"

#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char loginWindowTitle[] = "Login to riruDODEVAR";

} // namespace

SignInWindow::SignInWindow(QWidget* parent)
    : QDialog(parent), m_userName(new QLineEdit(this)), m_password(new QLineEdit(this)),
      m_loginButton(new QPushButton(tr("Sign me in"), this)), m_progress(new QLabel(this)),
      m_error(new QLabel(this)), m_version(new QLabel(this)), m_extraAlert(new QLabel(this))
{
    setObjectName(QStringLiteral("SignInWindow"));
    setWindowTitle(QStringLiteral("riruDODEVAR"));
    m_userName->setObjectName(QStringLiteral("usernameLineEdit"));
    m_password->setObjectName(QStringLiteral("passwordLineEdit"));
    m_password->setEchoMode(QLineEdit::Password);
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    // Enter in one of the fields now presses this button.
    m_loginButton->setDefault(true);
    m_progress->setObjectName(QStringLiteral("progressLabel"));
    m_error->setObjectName(QStringLiteral("errorLabel"));
    m_error->setWordWrap(true);
    // Shows an error literally; by default QLabel guesses the format and would render text that
    // looks like HTML.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setStyleSheet(QStringLiteral("color: #B00020;"));
    m_error->hide();
    m_version->setObjectName(QStringLiteral("versionLabel"));
    m_version->setAlignment(Qt::AlignRight);
    m_extraAlert->setObjectName(QStringLiteral("extraAlertLabel"));
    m_extraAlert->setStyleSheet(QStringLiteral("color: white; background-color: #EE7623; padding: 6px;"));
    m_extraAlert->setAlignment(Qt::AlignCenter);
    m_extraAlert->setWordWrap(true);
    m_extraAlert->hide();

    auto* form = new QFormLayout;
    form->addRow(tr("Email or Mobile Number"), m_userName);
    form->addRow(tr("Password"), m_password);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_error);
    layout->addWidget(m_loginButton);
    layout->addWidget(m_progress);
    // Takes the spare height, which keeps the version and the alert at the bottom.
    layout->addStretch();
    layout->addWidget(m_version);
    layout->addWidget(m_extraAlert);
    setMinimumWidth(360);

    connect(m_loginButton, &QPushButton::clicked, this, &SignInWindow::onLoginClicked);
}

QString SignInWindow::userName() const
{
    return m_userName->text().trimmed();
}

QString SignInWindow::password() const
{
    return m_password->text().trimmed();
}

void SignInWindow::setUserName(const QString& userName)
{
    m_userName->setText(userName);
}

void SignInWindow::setPassword(const QString& password)
{
    m_password->setText(password);
}

void SignInWindow::onLoginClicked()
{
    // The previous error goes first, and the locked button stops a second click from sending the
    // same login twice.
    m_error->hide();
    m_loginButton->setEnabled(false);
    emit loginClicked(userName(), password());
}

void SignInWindow::showLoginDialog()
{
    // An error already on show stays visible here; the button and the progress text are what is
    // reset.
    m_loginButton->setEnabled(true);
    m_progress->clear();
    if (m_verboseWindowTitles)
        setWindowTitle(QLatin1String(loginWindowTitle));
    show();
}

void SignInWindow::setExtraAlert(const QString& text)
{
    m_extraAlert->setText(text);
    // An empty text hides the banner, so no coloured strip is left behind.
    m_extraAlert->setVisible(!text.isEmpty());
}

void SignInWindow::setVersionText(const QString& text)
{
    m_version->setText(text);
}

void SignInWindow::setProgressText(const QString& text)
{
    m_progress->setText(text);
}

void SignInWindow::showErrorMessage(const QString& text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
    // Unlocks even for an empty text, which hides the label, so an attempt can also be ended
    // without a message.
    m_loginButton->setEnabled(true);
    m_progress->clear();
}

void SignInWindow::setVerboseWindowTitles(bool verbose)
{
    m_verboseWindowTitles = verbose;
    setWindowTitle(verbose ? QLatin1String(loginWindowTitle) : QStringLiteral("riruDODEVAR"));
}

void SignInWindow::reject()
{
    // The dialog is hidden first; quit() then makes the running event loop return.
    QDialog::reject();
    QApplication::quit();
}
