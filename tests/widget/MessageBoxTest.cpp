/*
 * Checks a message box that shows HTML details in a text browser laid over the plain details field
 * of QMessageBox. The tests set the HTML, open the details with the box's own button and then look
 * at the browser: its content, its place and what a click on a link does. For the link test a
 * recorder is registered as the handler of a made-up scheme, so no real program is started.
 */
#include "widget/MessageBox.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>

namespace kivo::test {
namespace {

// Receives the links that the desktop would open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls the handler by the name given as a string, so this has to remain a
    // slot that takes one QUrl.
    void open(const QUrl& url) { opened.append(url); }
};

QTextEdit* coveredEdit(MessageBox& box)
{
    for (QTextEdit* edit : box.findChildren<QTextEdit*>()) {
        // QTextBrowser derives from QTextEdit, so the search returns the browser too, and it has
        // to be skipped to reach the field beneath it.
        if (!qobject_cast<QTextBrowser*>(edit))
            return edit;
    }
    return nullptr;
}

QAbstractButton* detailsButton(MessageBox& box)
{
    for (QAbstractButton* button : box.buttons()) {
        // QMessageBox adds its button for the details with ActionRole, while a standard button
        // such as OK has another role. A second button of that role would make this choice depend
        // on the order.
        if (box.buttonRole(button) == QMessageBox::ActionRole)
            return button;
    }
    return nullptr;
}

const QString certificateHtml = QStringLiteral(
    "<p>Issued to: <b>files.example.test</b></p>"
    "<p>Saved as <a href=\"kivo-test:/certificates/files.pem\">files.pem</a></p>");

TEST(MessageBoxTest, SecondHtmlReplacesTheFirstInTheSameBrowser)
{
    MessageBox box;
    box.setText(QStringLiteral("The certificate of the server is not trusted."));
    box.setDetailedHtml(QStringLiteral("<p>first</p>"));
    QTextBrowser* browser = box.detailsBrowser();
    box.setDetailedHtml(certificateHtml);

    EXPECT_EQ(box.findChildren<QTextBrowser*>().size(), 1);
    EXPECT_EQ(box.detailsBrowser(), browser);
    EXPECT_TRUE(browser->toPlainText().contains("Issued to: files.example.test"));
    EXPECT_FALSE(browser->toPlainText().contains("first"));
}

// A link click goes to the desktop's handler; the details keep their page.
TEST(MessageBoxTest, LinkClickReachesTheUrlHandlerAndTheDetailsStay)
{
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("kivo-test"), &recorder, "open");
    MessageBox box;
    box.setText(QStringLiteral("The certificate of the server is not trusted."));
    box.setDetailedHtml(certificateHtml);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QTest::mouseClick(detailsButton(box), Qt::LeftButton);
    QTextBrowser* browser = box.detailsBrowser();
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->isVisible(); }, 5000));
    const QString before = browser->toHtml();

    QTextCursor cursor = browser->document()->find(QStringLiteral("files.pem"));
    ASSERT_FALSE(cursor.isNull());
    // The search selects the link's text, and two characters in is surely inside it rather than at
    // its edge. cursorRect gives viewport coordinates, which is why the click goes to the
    // viewport.
    cursor.setPosition(cursor.selectionStart() + 2);
    const QPoint onLink = browser->cursorRect(cursor).center();
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier, onLink);

    // Nothing waits between the click and this line, so the link must reach the recorder while the
    // click is being handled.
    QDesktopServices::unsetUrlHandler(QStringLiteral("kivo-test"));
    ASSERT_EQ(recorder.opened.size(), 1);
    EXPECT_EQ(recorder.opened.at(0), QUrl(QStringLiteral("kivo-test:/certificates/files.pem")));
    EXPECT_EQ(browser->toHtml(), before);
    EXPECT_TRUE(browser->source().isEmpty());
}

TEST(MessageBoxTest, BrowserStaysExactlyOverTheDetailsWhenExpandedAndCollapsed)
{
    MessageBox box;
    box.setText(QStringLiteral("The certificate of the server is not trusted."));
    box.setDetailedHtml(certificateHtml);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QTextEdit* edit = coveredEdit(box);
    ASSERT_TRUE(edit);
    QTextBrowser* browser = box.detailsBrowser();
    // With a common parent both geometries use the same coordinates and can be compared directly
    // below.
    EXPECT_EQ(browser->parentWidget(), edit->parentWidget());

    // The details open, close and open again, so even rounds expect them expanded. The place is
    // compared in the collapsed round as well, and events are processed first so that a pending
    // layout is done.
    for (int toggle = 0; toggle < 3; ++toggle) {
        SCOPED_TRACE(toggle);
        QTest::mouseClick(detailsButton(box), Qt::LeftButton);
        QCoreApplication::processEvents();
        const bool expanded = toggle % 2 == 0;
        EXPECT_EQ(browser->isVisible(), expanded);
        EXPECT_EQ(browser->geometry(), edit->geometry());
    }
}

} // namespace
} // namespace kivo::test

#include "MessageBoxTest.moc"
