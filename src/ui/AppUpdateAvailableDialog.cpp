/*
 * Shows a server-supplied version and download address, and opens the address on request.
 * updateText fills the labels and stores the raw address; the slots pass it through openableUrl
 * again at the moment of opening, so the check does not depend on how the link was drawn. An
 * invalid result ends in openUrl with a warning in the log and nothing opened.
 */
#include "ui/AppUpdateAvailableDialog.h"

#include "qslog/QsLog.h"
#include "widget/RichText.h"
#include "widget/WidgetResources.h"

#include "ui_AppUpdateAvailableDialog.h"
#include "widget/LinkOpener.h"

#include <QUrl>

namespace {

// Both values go into one arg() call, which fills the markers in a single pass: an address
// containing "%1F" is not taken for a marker, as it would be with chained calls.
QString anchor(const QString& href, const QString& text)
{
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(RichText::escape(href), RichText::escape(text));
}

void openUrl(QWidget* parent, const QUrl& url)
{
    if (!url.isValid()) {
        // The address came from the server; its text stays out of the log.
        QLOG_WARN() << "Update download address refused: not an https address";
        return;
    }
    LinkOpener::open(parent, url);
}

} // namespace

AppUpdateAvailableDialog::AppUpdateAvailableDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), ui(new Ui_UpdateNotifier)
{
    WidgetResources::ensureRegistered();
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->link->setText(anchor(makerSiteUrl(), QStringLiteral("xxx")));
    connect(ui->pushButton, &QPushButton::clicked, this, &AppUpdateAvailableDialog::onOkClicked);
    connect(ui->pushButton_2, &QPushButton::clicked, this, &AppUpdateAvailableDialog::onDownloadLatestVersion);
    connect(ui->label_2, &QLabel::linkActivated, this, &AppUpdateAvailableDialog::onLinkClicked);
    connect(ui->link, &QLabel::linkActivated, this, &AppUpdateAvailableDialog::onUpdateLinkClicked);
    ui->label_2->setTextFormat(Qt::RichText);
    ui->link->setTextFormat(Qt::RichText);
}

AppUpdateAvailableDialog::~AppUpdateAvailableDialog()
{
    delete ui;
}

QString AppUpdateAvailableDialog::makerSiteUrl()
{
    return QStringLiteral("https://www.kivosoft.com/");
}

QString AppUpdateAvailableDialog::makerSiteDomain()
{
    return QStringLiteral("kivosoft.com");
}

QUrl AppUpdateAvailableDialog::openableUrl(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::TolerantMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return QUrl();
    return url;
}

void AppUpdateAvailableDialog::updateText(const QString& version, const QString& url)
{
    QString text = ui->label_2->text();
    // The first call uses up the placeholder and each call appends the site, so call this once per
    // dialog.
    text.replace(QStringLiteral("<version>"), RichText::escape(version));
    text += QStringLiteral(" <br/>at ") + anchor(makerSiteUrl(), makerSiteDomain());
    ui->label_2->setText(text);
    m_downloadUrl = url;
    // Only an address the dialog would open is offered as a link.
    ui->link->setText(openableUrl(url).isValid() ? anchor(url.trimmed(), url.trimmed()) : RichText::escape(url));
}

void AppUpdateAvailableDialog::onOkClicked()
{
    reject();
}

void AppUpdateAvailableDialog::onDownloadLatestVersion()
{
    // A blank address just closes the dialog, without a warning. The parent is passed on because
    // this dialog closes right afterwards.
    if (!m_downloadUrl.trimmed().isEmpty())
        openUrl(parentWidget(), openableUrl(m_downloadUrl));
    reject();
}

void AppUpdateAvailableDialog::onLinkClicked()
{
    openUrl(this, QUrl(makerSiteUrl()));
}

void AppUpdateAvailableDialog::onUpdateLinkClicked()
{
    openUrl(this, openableUrl(m_downloadUrl));
}
