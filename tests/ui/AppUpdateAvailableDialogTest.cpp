// The update announcement: the version and the address from the server shown
// as text, the maker's site added, and only an https address opened.
#include "ui/AppUpdateAvailableDialog.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// The pages the dialog hands to the desktop, in place of a browser.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Takes over the schemes the dialog must refuse as well as https, so a wrongly opened address
    // is recorded here and does not reach the desktop. Qt calls open() by its name, which is why
    // it has to be invokable.
    UrlRecorder()
    {
        for (const char* scheme : {"http", "https", "file", "javascript"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    // The handlers belong to the whole process, so they are taken back before this object goes.
    ~UrlRecorder() override
    {
        for (const char* scheme : {"http", "https", "file", "javascript"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    QList<QUrl> urls;
    Q_INVOKABLE void open(const QUrl& url) { urls << url; }
};

// Looks the label up by its object name, so renaming it in the dialog breaks these tests.
QLabel* label(AppUpdateAvailableDialog& d, const char* name)
{
    return d.findChild<QLabel*>(QLatin1String(name));
}

TEST(AppUpdateAvailableDialogTest, TheVersionAndAddressAreTextAndDownloadOpensThemOnlyOverHttps)
{
    // The version is escaped for the label, and an address is linked and opened when it is https.
    // The address with a quote and an img tag checks that it cannot end the href attribute and add
    // markup of its own.
    const struct
    {
        const char* version;
        const char* url;
        const char* shownVersion; // as it stands in the label's markup
        bool link;
        bool opened;
    } rows[] = {
        {"3.0", "https://h.test/x.deb", "Version 3.0 is available", true, true},
        {"<b>3.0</b>", "https://h.test/x.deb", "Version &lt;b&gt;3.0&lt;/b&gt; is available", true, true},
        {"3.1", "http://h.test/x.deb", "Version 3.1 is available", false, false},
        {"3.2", "javascript:alert(1)", "Version 3.2 is available", false, false},
        {"3.3", "https://h.test/\"><img src=x>", "Version 3.3 is available", true, true},
        {"3.4", "", "Version 3.4 is available", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        // A fresh recorder for each row keeps one row's addresses out of the next row's count.
        UrlRecorder recorder;
        AppUpdateAvailableDialog dialog;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("An update is available"));
        dialog.updateText(QString::fromUtf8(row.version), QString::fromUtf8(row.url));
        const QString announcement = label(dialog, "label_2")->text();
        EXPECT_TRUE(announcement.contains(QString::fromUtf8(row.shownVersion))) << announcement.toStdString();
        EXPECT_EQ(announcement.count(QStringLiteral(">kivosoft.com</a>")), 1);
        EXPECT_FALSE(announcement.contains(QStringLiteral("<version>")));
        const QString link = label(dialog, "link")->text();
        EXPECT_EQ(link.startsWith(QStringLiteral("<a href=")), row.link) << link.toStdString();
        EXPECT_FALSE(link.contains(QStringLiteral("<img"))) << link.toStdString();
        // The address is kept as given, even when it is neither linked nor opened.
        EXPECT_EQ(dialog.downloadUrl(), QString::fromUtf8(row.url));

        dialog.show();
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("pushButton_2")), Qt::LeftButton);
        EXPECT_FALSE(dialog.isVisible());
        // Download ends the dialog as Rejected too, so the result does not tell which button was
        // pressed.
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        if (row.opened) {
            ASSERT_EQ(recorder.urls.size(), 1);
            // The expected address is parsed tolerantly, so the quote and the angle brackets in
            // the fifth row are encoded and not rejected.
            EXPECT_EQ(recorder.urls[0], QUrl(QString::fromUtf8(row.url), QUrl::TolerantMode));
        } else {
            EXPECT_TRUE(recorder.urls.isEmpty());
        }
    }
}

TEST(AppUpdateAvailableDialogTest, LaterOpensNothingAndTheSiteLineFollowsEachUpdate)
{
    UrlRecorder recorder;
    AppUpdateAvailableDialog dialog;
    dialog.updateText(QStringLiteral("3.0"), QStringLiteral("https://h.test/x.deb"));
    // A second call works on the changed text: the site line once more.
    dialog.updateText(QStringLiteral("4.0"), QStringLiteral("https://h.test/y.deb"));
    const QString announcement = label(dialog, "label_2")->text();
    // The first call used up the version's placeholder, so the second leaves 3.0 in the text, yet
    // it replaces the address and adds the site line again.
    EXPECT_TRUE(announcement.contains(QStringLiteral("Version 3.0 is available")));
    EXPECT_EQ(announcement.count(QStringLiteral(">kivosoft.com</a>")), 2);
    EXPECT_EQ(dialog.downloadUrl(), QStringLiteral("https://h.test/y.deb"));

    // The links of the labels: the maker's site, and the download address.
    emit label(dialog, "label_2")->linkActivated(QStringLiteral("https://elsewhere.test/"));
    emit label(dialog, "link")->linkActivated(QStringLiteral("https://elsewhere.test/"));
    // The address carried by the signal is ignored: each label opens what the dialog itself holds.
    EXPECT_EQ(recorder.urls, (QList<QUrl>{QUrl(AppUpdateAvailableDialog::makerSiteUrl()),
                                          QUrl(QStringLiteral("https://h.test/y.deb"))}));

    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("pushButton")), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Still the two addresses from the links above: Later added none.
    EXPECT_EQ(recorder.urls.size(), 2);
}

} // namespace

#include "AppUpdateAvailableDialogTest.moc"
