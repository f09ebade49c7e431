/*
 * Runs the dialog for failed secure connections for real, with a timer clicking through its
 * message boxes while the modal call blocks. A test passes the button texts to run(), which sets
 * up the clicker, makes the call and keeps what the boxes showed in the fixture's seen list. Web
 * pages the dialog opens land in a recorder registered for http, and log lines are read from a
 * capture shared by the whole process, so both need clearing between runs. The last test needs no
 * box: it compares the HTML built for the details text directly.
 */
#include "ui/helpers/SslErrorUiHelper.h"

#include "LogCapture.h"
#include "TempHome.h"

#include "widget/MessageBox.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

namespace kivo::test {
namespace {

// The pages handed to the desktop, in place of a browser.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
    // The desktop service calls this by its name through the meta-object system, so it has to stay
    // invokable and keep the name given in SetUp().
    Q_INVOKABLE void open(const QUrl& url) { urls << url; }
};

// What a box showed when it was answered.
struct SeenBox
{
    QString objectName;
    QString text;
    QString detailsHtml;
    // Stays false, and the two fields below stay empty, for a box without a details browser.
    bool certificateThere = false;
    QFile::Permissions certificatePermissions;
    QString certificatePem;
};

// Answers each message box that shows over the window by clicking the
// button with the next text; a box beyond the answers is left to the time-out.
class BoxAnswers
{
public:
    // Create this before the blocking call: the timer then fires inside the event loop of the
    // modal box. The window is not owned and has to outlive this object.
    BoxAnswers(QWidget* window, QStringList answers) : m_window(window), m_answers(std::move(answers))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start(5);
    }

    QList<SeenBox> seen;

private:
    // Finds boxes at any depth below the window; a box with another parent would go unanswered.
    void poll()
    {
        for (MessageBox* box : m_window->findChildren<MessageBox*>()) {
            if (!box->isVisible() || box == m_last || m_answers.isEmpty())
                continue;
            // Set before the click, so that a box still visible at the next tick does not use up
            // the answer meant for its successor.
            m_last = box;
            SeenBox shown;
            shown.objectName = box->objectName();
            shown.text = box->text();
            if (QTextBrowser* details = box->detailsBrowser()) {
                shown.detailsHtml = box->detailedText();
                const QUrl link(details->toHtml().section(QStringLiteral("href=\""), 1).section('"', 0, 0));
                const QString path = link.toLocalFile();
                // The file has to be examined now, while the box is open, since it is gone once
                // the dialog has returned.
                shown.certificateThere = QFileInfo::exists(path);
                shown.certificatePermissions = QFileInfo(path).permissions();
                QFile file(path);
                if (file.open(QIODevice::ReadOnly))
                    shown.certificatePem = QString::fromLatin1(file.readAll());
            }
            seen << shown;
            // The answer is used up even if no button carries the text; the box then stays open,
            // as m_last rules out a second try.
            const QString answer = m_answers.takeFirst();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == answer)
                    button->click();
        }
    }

    QWidget* m_window;
    QStringList m_answers;
    // Becomes null when the box is deleted, so a new box at the same address is not taken for the
    // old one.
    QPointer<MessageBox> m_last;
    QTimer m_timer;
};

const QByteArray pem = "-----BEGIN CERTIFICATE-----\nMIIB<&>\n-----END CERTIFICATE-----\n";

class SslErrorUiHelperTest : public TempHomeTest
{
protected:
    void SetUp() override
    {
        window.resize(600, 500);
        window.show();
        // The registration holds for the whole process, hence its removal in TearDown().
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
        LogCapture::instance().clear();
    }
    void TearDown() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }

    bool run(const QStringList& answers)
    {
        BoxAnswers boxes(&window, answers);
        const bool result = SslErrorUiHelper::modalErrorDialog(&window, pem, details);
        seen = boxes.seen;
        return result;
    }

    QWidget window;
    UrlRecorder browser;
    const QString details = QStringLiteral("SSL error for url: https://web.test/services/login\n<b>self signed</b>");
    QList<SeenBox> seen;
};

// The certificate lies in the private temporary folder, for the user only,
// while the first box is open, and goes with it; its path is linked.
TEST_F(SslErrorUiHelperTest, AbortInTheFirstBoxEndsWithoutALogLineOrTheCertificate)
{
    EXPECT_FALSE(run({QStringLiteral("Abort")}));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].objectName, QStringLiteral("sslErrorBox"));
    EXPECT_TRUE(seen[0].text.startsWith(QStringLiteral("Secure Connection to Kivo failed due to WiFi Hotspot")));
    EXPECT_TRUE(seen[0].certificateThere);
    // Qt reports the owner's rights and the current user's separately, so a file of mode 0600
    // owned by the user shows both pairs. Comparing for equality also rules out group and other
    // rights.
    EXPECT_EQ(seen[0].certificatePermissions, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    EXPECT_EQ(seen[0].certificatePem.toLatin1(), pem);
    EXPECT_TRUE(browser.urls.isEmpty());
    const QString path = QUrl(seen[0].detailsHtml.section(QStringLiteral("href='"), 1).section('\'', 0, 0)).toLocalFile();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("hotspot")));
}

// "Goto Hotspot Site" opens a plain http page; the second box decides.
TEST_F(SslErrorUiHelperTest, TheHotspotPageThenContinueOrAbort)
{
    const struct
    {
        const char* answer;
        bool result;
        bool errorLine;
    } rows[] = {{"Continue", true, false}, {"Abort", false, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer);
        // Both rows share the recorder and the log; without clearing, the second row would count
        // two pages.
        browser.urls.clear();
        LogCapture::instance().clear();
        EXPECT_EQ(run({QStringLiteral("Goto Hotspot Site"), QLatin1String(row.answer)}), row.result);
        ASSERT_EQ(seen.size(), 2);
        EXPECT_EQ(seen[1].objectName, QStringLiteral("hotspotContinueBox"));
        EXPECT_EQ(seen[1].text,
                  QStringLiteral("Please login on the hotspot website using your web browser and then click 'Continue'."));
        ASSERT_EQ(browser.urls.size(), 1);
        EXPECT_EQ(browser.urls[0].scheme(), QStringLiteral("http"));
        EXPECT_EQ(browser.urls[0], QUrl(QLatin1String(SslErrorUiHelper::HotspotProbeUrl)));
        EXPECT_EQ(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                  QStringLiteral("User clicked 'Abort' for continue after hotspot login")),
                  row.errorLine);
    }
}

// Line feeds become breaks, every text is escaped, the link is the file's
// URL and the path is shown as it is on this system.
TEST_F(SslErrorUiHelperTest, TheDetailsLinkTheCertificateAndEscapeEveryText)
{
    // The ampersand has to come out escaped both in the link and in the visible path. Only the
    // string matters; the test creates no such file.
    const QString path = QStringLiteral("/tmp/kivo-1000/riruDODEVAR-certificate-a&b.crt");
    EXPECT_EQ(SslErrorUiHelper::detailsHtml(QStringLiteral("line 1\n<b>line 2</b>"), path),
              QStringLiteral("<html>line 1<br>&lt;b&gt;line 2&lt;/b&gt;<br><br><a "
                             "href='file:///tmp/kivo-1000/riruDODEVAR-certificate-a&amp;b.crt'>View received "
                             "certificate</a>. It was also saved as:<br>/tmp/kivo-1000/riruDODEVAR-certificate-a&amp;b.crt</html>"));
}

} // namespace
} // namespace kivo::test

#include "SslErrorUiHelperTest.moc"
