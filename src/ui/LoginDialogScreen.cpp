#include "ui/LoginDialogScreen.h"

#include "ui/LoginDialog.h"

LoginDialogScreen::LoginDialogScreen() : m_dialog(std::make_unique<LoginDialog>()) {}

LoginDialogScreen::~LoginDialogScreen() = default;

QWidget* LoginDialogScreen::window()
{
    return m_dialog.get();
}

void LoginDialogScreen::setUserName(const QString& userName)
{
    m_dialog->setUserName(userName);
}

void LoginDialogScreen::setPassword(const QString& password)
{
    m_dialog->setPassword(password);
}

void LoginDialogScreen::onLoginClicked()
{
    m_dialog->onLoginClicked();
}

void LoginDialogScreen::showLoginDialog()
{
    m_dialog->showLoginDialog();
}

void LoginDialogScreen::setExtraAlert(const QString& text)
{
    m_dialog->setExtraAlert(text);
}

void LoginDialogScreen::setVersionText(const QString& text)
{
    m_dialog->setApplicationVersion(text);
}

void LoginDialogScreen::setProgressText(const QString& text)
{
    m_dialog->setProgressText(text);
}

void LoginDialogScreen::showErrorMessage(const QString& text)
{
    m_dialog->showErrorMessage(text);
}

void LoginDialogScreen::setVerboseWindowTitles(bool verbose)
{
    m_dialog->setVerboseWindowTitles(verbose);
}
