/*
 * Shows an animated spinner and the version, and turns a close into the end of the running event
 * loops.
 */
#include "ui/BusyLoginDialog.h"

#include "ui/ApplicationQuit.h"
#include "ui/UiResources.h"
#include "util/AppVersion.h"

#include "ui_BusyLoginDialog.h"

#include <QCloseEvent>
#include <QMovie>

BusyLoginDialog::BusyLoginDialog(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::BusyLoginDialog>())
{
    // Comes first because the spinner below is loaded from a ":/" resource path.
    UiResources::ensureRegistered();
    m_ui->setupUi(this);
    // As the login window: an ordinary top-level window, not a dialog's frame.
    setWindowFlags(windowFlags() & Qt::WindowMinimizeButtonHint);
    m_ui->versionLabel->setText(AppVersion::text());
    // Owned by the dialog, since setMovie() takes no ownership.
    auto* movie = new QMovie(QStringLiteral(":/gfx/logindialog/spinner.gif"), QByteArray(), this);
    m_ui->spinnerLabel->setMovie(movie);
    movie->start();
}

BusyLoginDialog::~BusyLoginDialog() = default;

void BusyLoginDialog::closeEvent(QCloseEvent* event)
{
    // The base class settles the event before the loops are told to end.
    QDialog::closeEvent(event);
    ApplicationQuit::quitRunningLoops();
}
