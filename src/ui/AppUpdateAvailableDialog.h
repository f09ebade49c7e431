#pragma once

#include <QDialog>
#include <QString>

class Ui_UpdateNotifier;
class QUrl;

// Tells the user that a newer version of the client has been released, with
// its download address; Download hands the address to the desktop's browser,
// Later closes. The version and the address come from the server: both are
// shown as text, and only an https address becomes a link or is opened.
class AppUpdateAvailableDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AppUpdateAvailableDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~AppUpdateAvailableDialog() override;

    // Puts the version into the announcement, adds the maker's site and shows
    // the download address.
    void updateText(const QString& version, const QString& url);
    QString downloadUrl() const { return m_downloadUrl; }

    static QString makerSiteUrl();
    static QString makerSiteDomain();
    // The address as the dialog would open it; invalid unless it is https.
    static QUrl openableUrl(const QString& text);

protected slots:
    void onOkClicked();
    void onDownloadLatestVersion();
    void onLinkClicked();
    void onUpdateLinkClicked();

private:
    Ui_UpdateNotifier* ui;
    QString m_downloadUrl;
};
