/*
 * Drives PopupSheet through real windows and checks what a user or caller would notice: exit
 * codes, actions run, texts, log lines, focus, geometry and the picture behind the sheet. The
 * common path is to hand whenPopupSheetReady a callback and then enter a blocking exec() or static
 * helper. The callback inspects the page and has to answer the sheet, since the blocking call
 * returns only once the sheet is answered. Fixture tests share one exposed parent window. The
 * PopupSheetOnXvfb tests need the xcb platform, so they start this same program again under a
 * private X server and do their work in that child.
 */
#include "LogCapture.h"
#include "VerboseLogs.h"
#include "VirtualDisplay.h"
#include "WidgetTesting.h"

#include "widget/PopupSheet.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSGTexture>
#include <QSGTextureProvider>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <map>

namespace kivo::test {
namespace {

// GoogleTest builds a new fixture for each test, so nothing here carries over between tests. It
// does carry over between the rows of a table inside one test, which is why loops reset it
// themselves.
class PopupSheetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(800, 600);
        window.show();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test works on a
        // window that was never exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // A sheet with all three buttons whose actions count their runs and note
    // whether the sheet was still to be seen.
    PopupSheet* makeThreeWaySheet()
    {
        auto* sheet = new PopupSheet(&window);
        sheet->setInfoText(QStringLiteral("Create a new conversation or modify the existing one?"));
        sheet->setSecondaryActionText(QStringLiteral("Cancel"));
        sheet->setPrimaryActionText(QStringLiteral("Create New"));
        sheet->setExtraActionText(QStringLiteral("Modify Existing"));
        // Builds one action per name. The inner lambda copies its captures because record is gone
        // by the time the sheet runs the action; name may stay a bare pointer since the callers
        // pass string literals.
        const auto record = [this, sheet](const char* name) {
            return [this, sheet, name] {
                // operator[] creates a missing count as 0 first, so the map holds only the names
                // of actions that ran. That lets a test compare the whole map at once.
                ++runs[name];
                visibleWhileRunning = sheet->isVisible();
            };
        };
        sheet->setPrimaryAction(record("primary"));
        sheet->setSecondaryAction(record("secondary"));
        sheet->setExtraAction(record("extra"));
        sheet->setCloseAction(record("close"));
        return sheet;
    }

    QWidget window;
    std::map<std::string, int> runs;
    // Starts as true so that an action that never ran cannot pass for one that ran after the sheet
    // had gone.
    bool visibleWhileRunning = true;
};

// One row of the answer table: answer is carried out on the shown sheet, and the code is expected
// both from exec() and from finished().
struct Answer
{
    const char* how;
    std::function<void(PopupSheet*)> answer;
    int code;
    const char* action; // the one action that runs, or null
};

// Every way to answer a sheet ends exec() with its code, runs its action once
// (after the sheet disappeared) and tells finished() once.
TEST_F(PopupSheetTest, EachAnswerEndsExecWithItsCodeAndRunsItsActionOnce)
{
    const auto click = [](const char* item) { return [item](PopupSheet* s) { clickPageItem(s, item); }; };
    // Takes the sequence by value and copies it into the returned function, which runs later from
    // inside exec(), long after the braced list in the table has gone.
    const auto keys = [](std::vector<int> sequence) {
        return [sequence](PopupSheet* s) {
            for (int key : sequence)
                pressKey(s, key);
        };
    };
    // Focus starts on the primary button, so Return alone gives 1, Right or Tab first gives 2, and
    // Left first gives 0. Escape shares code 0 with the secondary button but runs no action, so
    // the code alone does not tell the two apart.
    const std::vector<Answer> answers = {
        {"primary clicked", click("primaryOptionButton"), 1, "primary"},
        {"secondary clicked", click("secondaryOptionButton"), 0, "secondary"},
        {"extra clicked", click("extraOptionButton"), 2, "extra"},
        {"close icon clicked", click("popupCloseIcon"), -1, "close"},
        {"Return on the focused primary", keys({Qt::Key_Return}), 1, "primary"},
        {"Enter on the focused primary", keys({Qt::Key_Enter}), 1, "primary"},
        {"Right, then Return", keys({Qt::Key_Right, Qt::Key_Return}), 2, "extra"},
        {"Tab, then Enter", keys({Qt::Key_Tab, Qt::Key_Enter}), 2, "extra"},
        {"Left, then Return", keys({Qt::Key_Left, Qt::Key_Return}), 0, "secondary"},
        {"Escape", keys({Qt::Key_Escape}), 0, nullptr},
    };
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.how);
        // The counts and the flag belong to the fixture, so without this reset a row would also
        // see the runs of the rows before it.
        runs.clear();
        visibleWhileRunning = true;
        QPointer<PopupSheet> sheet = makeThreeWaySheet();
        QSignalSpy finished(sheet.data(), &QDialog::finished);
        // Has to be set up before exec(), which blocks in its own event loop; after that call
        // there is no chance left to answer the sheet.
        whenPopupSheetReady(&window, answer.answer);

        EXPECT_EQ(sheet->exec(), answer.code);

        ASSERT_EQ(finished.count(), 1);
        // The outer at(0) picks the first emission, the inner one its first argument, which is the
        // result code.
        EXPECT_EQ(finished.at(0).at(0).toInt(), answer.code);
        // Comparing whole maps also catches a second action or a second run. For "Tab, then Enter"
        // the expected map is extra with 1; for Escape it is empty.
        std::map<std::string, int> expected;
        if (answer.action)
            expected[answer.action] = 1;
        EXPECT_EQ(runs, expected);
        // With Escape no action runs and the flag keeps its initial true, so it says nothing
        // there.
        if (answer.action) {
            EXPECT_FALSE(visibleWhileRunning);
        }
        EXPECT_FALSE(sheet->isVisible());
        delete sheet;
    }
}

TEST_F(PopupSheetTest, ExecQuestionIsTrueOnlyForYes)
{
    // The close icon is the telling row: it ends a sheet with -1, which a plain conversion of the
    // code to bool would turn into true.
    const std::vector<std::pair<std::function<void(PopupSheet*)>, bool>> cases = {
        {[](PopupSheet* s) { clickPageItem(s, "primaryOptionButton"); }, true},
        {[](PopupSheet* s) { pressKey(s, Qt::Key_Return); }, true},
        {[](PopupSheet* s) { clickPageItem(s, "secondaryOptionButton"); }, false},
        {[](PopupSheet* s) { pressKey(s, Qt::Key_Escape); }, false},
        {[](PopupSheet* s) { clickPageItem(s, "popupCloseIcon"); }, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        whenPopupSheetReady(&window, cases[i].first);
        EXPECT_EQ(PopupSheet::execQuestion(&window, QStringLiteral("Delete conversation?")), cases[i].second);
        // Searches the window's whole tree of children, so a sheet that outlived its call would be
        // found here.
        EXPECT_TRUE(window.findChildren<PopupSheet*>().isEmpty()) << "the helper destroys its sheet";
    }
}

// A sheet's text never reaches the log, which quotes on every line (shown,
// opened, closed, destroyed) the caller's fixed description, or a fixed text
// when the caller gave none; every helper passes the description on.
TEST_F(PopupSheetTest, TheLogQuotesTheDescriptionOrAFixedTextNeverTheText)
{
    // The quoted name occurs in this text and not in either description, so a log line that holds
    // it can only have got it from the text.
    const QString text = QStringLiteral("Delete the quick message \"Mr Doe, bed 7\"?");
    // The null string stands for a caller that gave no description and has to bring out the fixed
    // text.
    for (const QString& description :
         {QStringLiteral("Delete quick message? (text not logged)"), QString()}) {
        const QString quoted = description.isEmpty() ? QStringLiteral("text not logged") : description;
        const std::vector<std::pair<const char*, std::function<void()>>> helpers = {
            {"execQuestion", [&] { PopupSheet::execQuestion(&window, text, description); }},
            {"execWarning", [&] { PopupSheet::execWarning(&window, QString(), text, description); }},
            {"execInformation", [&] { PopupSheet::execInformation(&window, QString(), text, description); }},
        };
        for (const auto& [helper, run] : helpers) {
            SCOPED_TRACE(std::string(helper) + " " + description.toStdString());
            VerboseLogs verbose;
            // The capture is one shared instance. Clearing it keeps lines from the window and from
            // earlier helpers out of the count below.
            LogCapture::instance().clear();
            whenPopupSheetReady(&window, [](PopupSheet* s) { pressKey(s, Qt::Key_Escape); });
            run();
            int quoting = 0;
            for (const CapturedLine& line : LogCapture::instance().lines()) {
                EXPECT_FALSE(line.text.contains(QStringLiteral("Doe"))) << line.text.toStdString();
                // The quote marks are part of the match. The first description also contains the
                // words "text not logged", but not right after a quote mark, so the two cases
                // cannot be mistaken for each other. A line counts once however often it quotes.
                quoting += line.text.contains(QStringLiteral("'") + quoted + QStringLiteral("'")) ? 1 : 0;
            }
            // A lower bound, so that further log lines about the sheet do not break the test.
            EXPECT_GE(quoting, 3) << "showing, closing and destroying the sheet are logged";
        }
    }
}

// What each helper shows: which elements of the card are there.
TEST_F(PopupSheetTest, HelpersShowTheirIconTitleAndButtons)
{
    // One helper call and what its card should show. The buttons are captions in the order
    // secondary, primary, extra, so a question gives "No" before "Yes".
    struct Case
    {
        const char* name;
        std::function<void()> run;
        bool title;
        QString icon;
        QStringList buttons;
    };
    const std::vector<Case> cases = {
        {"information without a title", [this] { PopupSheet::execInformation(&window, QString(), "Saved."); }, false,
            "qrc:///gfx/widgets/info.png", {"OK"}},
        {"warning with a title", [this] { PopupSheet::execWarning(&window, "Login failed", "Wrong password."); }, true,
            "qrc:///gfx/widgets/alert.png", {"OK"}},
        {"warning", [this] { PopupSheet::execWarning(&window, "No connection."); }, false,
            "qrc:///gfx/widgets/alert.png", {"OK"}},
        {"question", [this] { PopupSheet::execQuestion(&window, "Leave the group?"); }, false,
            "qrc:///gfx/widgets/question.png", {"No", "Yes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expectations sit in a callback. Were it never called, none of them would be
        // evaluated and the case would pass unseen; this flag turns that into a failure.
        bool checked = false;
        whenPopupSheetReady(&window, [&](PopupSheet* sheet) {
            EXPECT_EQ(pageItem(sheet, "titleText")->isVisible(), c.title);
            EXPECT_TRUE(pageItem(sheet, "messageText")->isVisible());
            EXPECT_TRUE(pageItem(sheet, "icon")->isVisible());
            EXPECT_EQ(pageItem(sheet, "icon")->property("source").toUrl().toString(), c.icon);
            EXPECT_TRUE(pageItem(sheet, "popupCloseIcon")->isVisible());
            QStringList shown;
            // The three button items exist on the page even when unused, so visibility decides
            // which ones count. The order of the resulting list comes from this loop and not from
            // where the buttons stand on the card.
            for (const char* name : {"secondaryOptionButton", "primaryOptionButton", "extraOptionButton"}) {
                QQuickItem* button = pageItem(sheet, name);
                if (button->isVisible())
                    shown << button->property("textItem").value<QObject*>()->property("text").toString();
            }
            EXPECT_EQ(shown, c.buttons);
            checked = true;
            // Ends the helper's blocking call; without an answer c.run() would not return.
            pressKey(sheet, Qt::Key_Escape);
        });
        c.run();
        EXPECT_TRUE(checked);
    }
}

// A sheet's title and text are shown as written, whatever markup they hold;
// only markup a caller built and asked for is rendered.
TEST_F(PopupSheetTest, TextsAreShownAsWrittenUnlessTheCallerAsksForMarkup)
{
    // Holds a formatting tag, a bare ampersand, a script and a remote image, so reading it as
    // markup would visibly differ from showing it as written.
    const QString hostile = QStringLiteral("<b>Down</b> & <script>window.x=1</script> <img src=\"http://x.invalid/a.png\">");
    struct Case
    {
        const char* name;
        std::function<void()> run;
        QString text;
        bool markup;
    };
    const std::vector<Case> cases = {
        {"information", [&] { PopupSheet::execInformation(&window, hostile, hostile); }, hostile, false},
        {"warning", [&] { PopupSheet::execWarning(&window, hostile, hostile); }, hostile, false},
        {"short warning", [&] { PopupSheet::execWarning(&window, hostile); }, hostile, false},
        {"question", [&] { PopupSheet::execQuestion(&window, hostile); }, hostile, false},
        {"built markup",
         [&] {
             // Text from elsewhere is escaped before it goes between the caller's own tags: "<b>"
             // becomes "&lt;b&gt;", so of all the tags only the strong pair acts as markup.
             PopupSheet::execWarning(&window, PopupSheet::Text::markup(QStringLiteral("Leave <strong>") +
                                                                      hostile.toHtmlEscaped() +
                                                                      QStringLiteral("</strong>?")));
         },
         QStringLiteral("Leave <strong>") + hostile.toHtmlEscaped() + QStringLiteral("</strong>?"), true},
    };
    // QML's Text.PlainText and Text.StyledText.
    constexpr int plainFormat = 0;
    constexpr int styledFormat = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool checked = false;
        whenPopupSheetReady(&window, [&](PopupSheet* sheet) {
            QQuickItem* message = pageItem(sheet, "messageText");
            EXPECT_EQ(message->property("text").toString(), c.text);
            // The text property gives back the string that was set whether or not it is rendered,
            // so the format is what shows how the page treats it.
            EXPECT_EQ(message->property("textFormat").toInt(), c.markup ? styledFormat : plainFormat);
            EXPECT_EQ(sheet->infoTextIsMarkup(), c.markup);
            QQuickItem* title = pageItem(sheet, "titleText");
            // The title is expected to be plain in every row, the one with a markup message
            // included.
            EXPECT_EQ(title->property("textFormat").toInt(), plainFormat);
            checked = true;
            pressKey(sheet, Qt::Key_Escape);
        });
        c.run();
        EXPECT_TRUE(checked);
    }
    // A plain text after markup is plain again.
    PopupSheet sheet(&window);
    sheet.setInfoText(PopupSheet::Text::markup(QStringLiteral("<b>a</b>")));
    // Attached after the markup text was set, so it counts only the change back to plain.
    QSignalSpy formats(&sheet, &PopupSheet::infoTextIsMarkupChanged);
    sheet.setInfoText(hostile);
    EXPECT_FALSE(sheet.infoTextIsMarkup());
    EXPECT_EQ(formats.count(), 1);
}

TEST_F(PopupSheetTest, SettingAValueItAlreadyHasEmitsNoChange)
{
    PopupSheet sheet(&window);
    QSignalSpy infoChanged(&sheet, &PopupSheet::infoTextChanged);
    QSignalSpy equalChanged(&sheet, &PopupSheet::areButtonsEqualChanged);

    sheet.setInfoText(QStringLiteral("Saved."));
    sheet.setInfoText(QStringLiteral("Saved."));
    // Expected to emit nothing, which rests on false being the initial value. The calls false,
    // true, true then make one change, as the count of 1 below demands.
    sheet.setAreButtonsEqual(false);
    sheet.setAreButtonsEqual(true);
    sheet.setAreButtonsEqual(true);

    EXPECT_EQ(infoChanged.count(), 1);
    EXPECT_EQ(equalChanged.count(), 1);
}

// The card is as wide as the wrapped message + 80, never narrower than 300.
TEST_F(PopupSheetTest, CardWidthFollowsTheWrappedMessage)
{
    const QString longMessage = QStringLiteral(
        "The server could not be reached. Check the network connection of this computer, "
        "then try again; if it keeps failing, ask your administrator.");
    for (const QString& message : {QStringLiteral("Saved."), longMessage}) {
        SCOPED_TRACE(message.toStdString());
        // Measures inside the callback because the wrapped width is known only once the page has
        // laid out its text.
        whenPopupSheetReady(&window, [&](PopupSheet* sheet) {
            QQuickItem* text = pageItem(sheet, "messageText");
            const qreal wrapped = text->property("contentWidth").toReal();
            const qreal card = pageItem(sheet, "popupBackground")->width();
            // For example, a message 100 wide gives 180 and is raised to 300, while one 340 wide
            // gives 420. The comparison is exact, so the page has to use this very sum.
            EXPECT_EQ(card, std::max(wrapped + 80, 300.0));
            if (message == longMessage) {
                EXPECT_GT(text->property("lineCount").toInt(), 1);
                EXPECT_GT(card, 300);
                // The message wraps at 350 at the latest, so with the 80 added the card cannot
                // pass 430.
                EXPECT_LE(card, 350 + 80);
            }
            pressKey(sheet, Qt::Key_Escape);
        });
        PopupSheet::execInformation(&window, QString(), message);
    }
}

TEST_F(PopupSheetTest, HiddenButtonsAreSkippedByLeftRightAndTab)
{
    // An empty caption hides its button. Each row starts from the focused primary button, presses
    // one key and names the button that should then have the focus.
    struct Case
    {
        const char* name;
        QStringList captions; // secondary, primary, extra
        int key;
        const char* focusedAfter;
    };
    // Movement goes round in the order secondary, primary, extra and passes over hidden buttons.
    // With no extra, Right from primary goes past the end and lands on secondary; with no
    // secondary, Left from primary lands on extra; a lone primary keeps the focus.
    const std::vector<Case> cases = {
        {"only primary: Right", {"", "OK", ""}, Qt::Key_Right, "primaryOptionButton"},
        {"only primary: Left", {"", "OK", ""}, Qt::Key_Left, "primaryOptionButton"},
        {"only primary: Tab", {"", "OK", ""}, Qt::Key_Tab, "primaryOptionButton"},
        {"no extra: Right from primary", {"No", "Yes", ""}, Qt::Key_Right, "secondaryOptionButton"},
        {"no extra: Tab from primary", {"No", "Yes", ""}, Qt::Key_Tab, "secondaryOptionButton"},
        {"no secondary: Left from primary", {"", "Yes", "Later"}, Qt::Key_Left, "extraOptionButton"},
        {"all three: Left from primary", {"No", "Yes", "Later"}, Qt::Key_Left, "secondaryOptionButton"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PopupSheet sheet(&window);
        sheet.setInfoText(QStringLiteral("Choose."));
        sheet.setSecondaryActionText(c.captions[0]);
        sheet.setPrimaryActionText(c.captions[1]);
        sheet.setExtraActionText(c.captions[2]);
        whenPopupSheetReady(&window, [&](PopupSheet* shown) {
            // The starting point is checked as well, since a row that expects the focus to stay on
            // primary would otherwise prove little.
            EXPECT_EQ(activeFocusItem(shown), pageItem(shown, "primaryOptionButton"));
            pressKey(shown, c.key);
            EXPECT_EQ(activeFocusItem(shown), pageItem(shown, c.focusedAfter));
            pressKey(shown, Qt::Key_Escape);
        });
        // Escape gives 0 in every row, also in those where no secondary button is shown.
        EXPECT_EQ(sheet.exec(), 0);
    }
}

TEST_F(PopupSheetTest, SheetWithoutButtonsIsLeftByTheCloseIconOrEscape)
{
    // Key 0 stands for a click on the close icon, which ends with -1; Escape ends with 0 even
    // though there is no secondary button to match it.
    for (const auto& [key, code] : {std::pair<int, int>{0, -1}, {Qt::Key_Escape, 0}}) {
        PopupSheet sheet(&window);
        sheet.setInfoText(QStringLiteral("Working…"));
        // Before C++20 a lambda cannot capture a structured binding by its name, so the value is
        // copied into a capture of its own.
        whenPopupSheetReady(&window, [key = key](PopupSheet* shown) {
            for (const char* name : {"secondaryOptionButton", "primaryOptionButton", "extraOptionButton"})
                EXPECT_FALSE(pageItem(shown, name)->isVisible()) << name;
            if (key)
                pressKey(shown, key);
            else
                clickPageItem(shown, "popupCloseIcon");
        });
        EXPECT_EQ(sheet.exec(), code);
    }
}

// Shown without blocking and deleted on close: the caller hears one answer
// and the sheet goes.
TEST_F(PopupSheetTest, NonBlockingSheetTellsOneAnswerAndDeletesItself)
{
    // The QPointer turns null when the sheet is destroyed, which is how the test notices the
    // deletion further down.
    QPointer<PopupSheet> sheet = PopupSheet::questionPopup(&window, QStringLiteral("Join the group?"));
    sheet->setModal(true);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The spy lives on the stack and keeps what it recorded after its sender is gone, so the
    // answer can still be read once the sheet has deleted itself.
    QSignalSpy finished(sheet.data(), &QDialog::finished);
    sheet->show();

    // show() returns at once, so the test has to run the event loop until the page can be clicked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownPopupSheet(&window) == sheet; }, 5000));
    clickPageItem(sheet, "primaryOptionButton");

    // Deletion on close is deferred to the event loop, so it has to be waited for. From here on
    // the sheet must not be touched.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 5000));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 1);
}

// Without "Segoe UI" the page takes "Verdana", but for the secondary caption.
TEST_F(PopupSheetTest, FallsBackToVerdanaWithoutSegoeUi)
{
    // Where the font is installed no fallback takes place, so there would be nothing to observe.
    if (QFontDatabase().families().contains(QStringLiteral("Segoe UI")))
        GTEST_SKIP() << "this machine has Segoe UI";
    const auto family = [](QQuickItem* item) { return item->property("font").value<QFont>().family(); };
    // A button's caption is an item of its own, reached through the textItem property; the font is
    // read from there and not from the button.
    const auto captionFamily = [&family](QQuickItem* button) {
        return family(qobject_cast<QQuickItem*>(button->property("textItem").value<QObject*>()));
    };
    whenPopupSheetReady(&window, [&](PopupSheet* sheet) {
        EXPECT_EQ(family(pageItem(sheet, "messageText")), "Verdana");
        EXPECT_EQ(family(pageItem(sheet, "titleText")), "Verdana");
        EXPECT_EQ(captionFamily(pageItem(sheet, "primaryOptionButton")), "Verdana");
        EXPECT_NE(captionFamily(pageItem(sheet, "secondaryOptionButton")), "Verdana");
        pressKey(sheet, Qt::Key_Escape);
    });
    // The callback above is tied to the parent window and not to a sheet, so the sheet may be made
    // after it, as long as that happens before exec().
    PopupSheet sheet(&window);
    sheet.setTitleText(QStringLiteral("Sign in"));
    sheet.setInfoText(QStringLiteral("Stay signed in?"));
    sheet.setPrimaryActionText(QStringLiteral("Yes"));
    sheet.setSecondaryActionText(QStringLiteral("No"));
    sheet.exec();
}

TEST_F(PopupSheetTest, CoversTheParentsClientArea)
{
    // Moves the window off the screen's origin so that local and global coordinates differ. At (0,
    // 0) a sheet placed by local coordinates would pass as well.
    window.move(130, 70);
    PopupSheet sheet(&window);
    sheet.setInfoText(QStringLiteral("Saved."));
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // mapToGlobal of (0, 0) gives the corner of the client area, so a window frame is left out of
    // the expected rectangle.
    EXPECT_EQ(sheet.geometry(), QRect(window.mapToGlobal(QPoint(0, 0)), window.size()));
    EXPECT_TRUE(sheet.windowFlags() & Qt::FramelessWindowHint);
    sheet.hide();
}

// Two sheets open at once show the same pictures (the close icon, and here
// the same icon); the one closed first still frees what its view made of
// them, which Qt Quick's software renderer otherwise keeps for the life of
// the process (a leak at exit under AddressSanitizer).
TEST_F(PopupSheetTest, ASheetFreesItsPicturesWhileAnotherSheetStillShowsThem)
{
    QPointer<PopupSheet> first = PopupSheet::infoPopup(&window, QString(), QStringLiteral("Check your email."));
    // Destroyed at the end of the test body, before the fixture's window. The first sheet is
    // deleted by hand midway instead, because the moment of its deletion is what is tested.
    const std::unique_ptr<PopupSheet> second(
        PopupSheet::infoPopup(&window, QString(), QStringLiteral("Please check your email.")));
    first->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return isPageReady(first); }, 5000));
    // The texture of each picture in the first sheet's view, as it drew them.
    first->quickWidget()->grabFramebuffer();
    // QSGTexture is a QObject, so a QPointer to it becomes null when the texture is destroyed.
    // That is the only sign of the freeing this test relies on.
    std::map<std::string, QPointer<QSGTexture>> textures;
    for (const char* name : {"popupCloseIcon", "icon"}) {
        QQuickItem* picture = pageItem(first, QLatin1String(name));
        ASSERT_TRUE(picture && picture->property("status").toInt() == 1) << name; // Image.Ready
        textures[name] = picture->textureProvider()->texture();
        ASSERT_TRUE(textures[name]) << name;
    }
    // The second sheet has to be up before the first one goes; otherwise the pictures would have
    // no other user while they are freed.
    second->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return isPageReady(second.get()); }, 5000));

    first->hide();
    delete first;
    for (const auto& [name, texture] : textures)
        EXPECT_FALSE(texture) << name << " is kept after its sheet";
    second->hide();
}

// Where the desktop composes windows, the sheet's see-through page dims its
// parent; where nothing does, see-through parts would show black over the
// whole parent, so the page draws the parent there, as it was, unveiled.
TEST_F(PopupSheetTest, DimsItsParentOnlyWhereTheDesktopComposesWindows)
{
    const QColor parentColour(200, 220, 240);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, parentColour);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    // The first expected colour is the veil: black with alpha 0x40, or 64 of 255, about a quarter.
    // Black has no colour part to lose when alpha is multiplied in, so it can be compared exactly.
    const struct
    {
        const char* name;
        bool composites;
        QColor awayFromTheCard;
    } cases[] = {{"a compositing desktop", true, QColor(0, 0, 0, 0x40)}, {"no compositor", false, parentColour}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The probe is static and thus shared by all sheets, so it is set before the sheet is
        // made. It refers to the loop's row and must not outlive it.
        PopupSheet::setCompositingProbe([&c] { return c.composites; });
        // Puts the default back even when an ASSERT leaves the test early. The sheet is declared
        // later and is therefore destroyed first, while the probe is still in place.
        const auto restore = qScopeGuard([] { PopupSheet::setCompositingProbe({}); });
        PopupSheet sheet(&window);
        sheet.setInfoText(QStringLiteral("Saved."));
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        EXPECT_EQ(sheet.isVeiled(), c.composites);
        EXPECT_EQ(sheet.backdropSource().isEmpty(), c.composites) << "the parent is on the screen";
        ASSERT_TRUE(QTest::qWaitFor([&] { return isPageReady(&sheet); }, 5000));
        QQuickItem* backdrop = pageItem(&sheet, QStringLiteral("backdrop"));
        ASSERT_TRUE(backdrop);
        EXPECT_EQ(backdrop->isVisible(), !c.composites);
        // The picture may load after the page is ready, so its status is awaited before grabbing.
        // With compositing there is no picture to wait for.
        if (!c.composites)
            ASSERT_TRUE(QTest::qWaitFor([&] { return backdrop->property("status").toInt() == 1; }, 5000));
        // The page as drawn, away from the card in the middle: the veil, or
        // the parent as it is.
        const QImage page = sheet.quickWidget()->grabFramebuffer();
        // Opposite corners, 5 pixels in: on a page of 800 by 600 these are (5, 5) and (795, 595).
        for (const QPoint at : {QPoint(5, 5), QPoint(page.width() - 5, page.height() - 5)})
            EXPECT_EQ(page.pixelColor(at), c.awayFromTheCard) << at.x() << "," << at.y();
        sheet.hide();
    }
}

// A sheet asked for as its window opens, before the window is on the
// screen, still stands over the window as it is about to show, not over
// the page's bare light ground.
TEST_F(PopupSheetTest, ASheetOverAWindowNotYetOnTheScreenShowsTheWindowBehindIt)
{
    const QColor parentColour(200, 220, 240);
    // A window of its own, because the fixture's has already been exposed in SetUp.
    QWidget opening;
    opening.resize(400, 300);
    QPalette palette = opening.palette();
    palette.setColor(QPalette::Window, parentColour);
    opening.setPalette(palette);
    opening.setAutoFillBackground(true);
    PopupSheet::setCompositingProbe([] { return false; });
    const auto restore = qScopeGuard([] { PopupSheet::setCompositingProbe({}); });
    // There is deliberately no wait between this and the sheet. Waiting for exposure here would
    // take away the very state under test.
    opening.show();
    PopupSheet sheet(&opening);
    sheet.setInfoText(QStringLiteral("Saved."));
    sheet.show();
    // Asked right after show(), before the test runs the event loop again, so the picture has to
    // be taken by then.
    EXPECT_FALSE(sheet.backdropSource().isEmpty());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    ASSERT_TRUE(QTest::qWaitFor([&] { return isPageReady(&sheet); }, 5000));
    QQuickItem* backdrop = pageItem(&sheet, QStringLiteral("backdrop"));
    ASSERT_TRUE(backdrop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return backdrop->property("status").toInt() == 1; }, 5000));
    const QImage page = sheet.quickWidget()->grabFramebuffer();
    // A card of the least width, 300, leaves 50 pixels on each side of this window of 400, so (5,
    // 5) lies on the backdrop.
    EXPECT_EQ(page.pixelColor(5, 5), parentColour);
    sheet.hide();
}

// Runs the one test named again as a child of this program, on an Xvfb of
// its own with no window manager, since the platform is chosen at start.
// The child sees KIVO_SHEET_ON_XVFB and runs the test's body.
void runOnXvfb(const QString& test)
{
    // Declared before the child process, so it is destroyed after it and the display outlasts the
    // program drawing on it.
    VirtualDisplay xvfb;
    const QString display = xvfb.start(20000, "1024x768x24");
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // This variable keeps the child from starting a child in turn: with it set, the test skips the
    // call to this function.
    environment.insert(QStringLiteral("KIVO_SHEET_ON_XVFB"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    environment.insert(QStringLiteral("DISPLAY"), display);
    // A shard's share would leave the one test named here out.
    environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    child.setProcessEnvironment(environment);
    // Joins error output to standard output, so that readAll() below can put both into the failure
    // message.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter is the full name of suite and test, so renaming a test means changing the string
    // it passes here as well.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + test});
    // If the time runs out the assertion leaves the function, and the QProcess destructor then
    // kills the child.
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
}

// On an X server without a window manager, which gives a new window no
// keyboard, a sheet opened while a field of its window has the focus (a
// link clicked in the chat page) takes the keyboard itself: Escape and
// Return reach the sheet.
TEST(PopupSheetOnXvfb, TakesTheKeyboardFromTheWidgetThatOpenedIt)
{
    // Reached twice: in the normal run the test only starts the child and reports its result, and
    // in the child it goes on to the body. It is a plain TEST because the fixture would open a
    // window on the outer platform first.
    if (!qEnvironmentVariableIsSet("KIVO_SHEET_ON_XVFB")) {
        runOnXvfb(QStringLiteral("PopupSheetOnXvfb.TakesTheKeyboardFromTheWidgetThatOpenedIt"));
        return;
    }
    // Confirms that the child really runs on the platform asked for; the focus checks would mean
    // something else on another one.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QWidget window;
    window.resize(600, 400);
    auto* field = new QLineEdit(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
    window.activateWindow();
    field->setFocus();
    // The window must hold the keyboard first. Otherwise the last check would not show that the
    // sheet took it over from the window.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == window.windowHandle(); }, 10000));
    PopupSheet sheet(&window);
    sheet.setInfoText(QStringLiteral("No program is set to open this link."));
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet, 10000));
    // The change of focus comes back from the X server as an event, so it is waited for and not
    // read at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == sheet.windowHandle(); }, 5000))
        << "the keyboard stays with "
        << (QGuiApplication::focusWindow() == window.windowHandle() ? "the window" : "another");
}

// A widget that paints all of itself, in its palette's window colour.
class OpaqueGround : public QWidget
{
public:
    // The attribute tells Qt not to fill the background beforehand, so paintEvent has to cover the
    // whole rectangle or old pixels would stay. The colour comes from the palette inherited from
    // the window.
    explicit OpaqueGround(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), palette().window()); }
};

// A sheet opened from a menu's item (the program's context menus do so)
// shows its window behind it as the window is, without the menu that was
// over it a moment before, whatever paints the window where the menu was.
TEST(PopupSheetOnXvfb, ItsPictureOfTheWindowHoldsNoMenuThatOpenedIt)
{
    if (!qEnvironmentVariableIsSet("KIVO_SHEET_ON_XVFB")) {
        runOnXvfb(QStringLiteral("PopupSheetOnXvfb.ItsPictureOfTheWindowHoldsNoMenuThatOpenedIt"));
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QColor windowColour(200, 220, 240);
    const QColor menuColour(255, 0, 255);
    // Each row makes the widget that covers the window, or returns null to leave the window's own
    // background in sight.
    const struct
    {
        const char* name;
        std::function<QWidget*(QWidget*)> make;
    } grounds[] = {
        {"the window's own", [](QWidget*) { return nullptr; }},
        {"a child that paints all of itself, as the chat page does",
         [](QWidget* window) { return new OpaqueGround(window); }},
        {"a child with a window system window of its own",
         [](QWidget* window) {
             // With a native window of its own, this child's pixels belong to a separate window on
             // the X server, apart from those of the window it lies in.
             auto* native = new QWidget(window);
             native->setAttribute(Qt::WA_NativeWindow);
             native->setAutoFillBackground(true);
             return native;
         }},
    };
    for (const auto& ground : grounds) {
        SCOPED_TRACE(ground.name);
        QWidget window;
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, windowColour);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        window.resize(600, 400);
        auto* layout = new QVBoxLayout(&window);
        // Without margins the child covers the window fully, so the menu opens over the child and
        // not over a strip of the window.
        layout->setContentsMargins(0, 0, 0, 0);
        if (QWidget* child = ground.make(&window))
            layout->addWidget(child);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));

        QMenu menu(&window);
        // The hex value is menuColour, 255, 0, 255, and the two must stay alike. Text and
        // background share it so that the caption does not disturb the probe at the menu's centre.
        menu.setStyleSheet(QStringLiteral("QMenu { background: #ff00ff; color: #ff00ff; }"));
        QAction* open = menu.addAction(QStringLiteral("Delete Message"));
        QPixmap backdrop;
        // Opens the sheet straight from the menu's action, while the menu has only just gone. The
        // picture is copied out because the sheet is destroyed when the handler ends.
        QObject::connect(open, &QAction::triggered, &window, [&] {
            PopupSheet sheet(&window);
            sheet.setInfoText(QStringLiteral("Delete this message?"));
            sheet.show();
            backdrop = sheet.backdrop();
            sheet.hide();
        });
        menu.popup(window.mapToGlobal(QPoint(40, 40)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu, 10000));
        // On the screen as drawn, before the hand reaches it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Grabs from the screen and not from the widget, so that the menu lying over the
                // window is included. The menu's centre is turned into window coordinates, as the
                // grabbed picture starts at the window's corner.
                const QImage shown = window.screen()->grabWindow(window.winId()).toImage();
                return shown.pixelColor(window.mapFromGlobal(menu.geometry().center())) == menuColour;
            },
            5000));
        const QPoint item = menu.actionGeometry(open).center();
        // The move comes first so that the menu has the item under the pointer as its current one
        // when the click arrives.
        QTest::mouseMove(&menu, item);
        QTest::mouseClick(&menu, Qt::LeftButton, Qt::NoModifier, item);

        // Also fails when the click never triggered the action, since the pixmap then stays null.
        ASSERT_FALSE(backdrop.isNull()) << "the sheet took no picture";
        const QImage picture = backdrop.toImage();
        int others = 0;
        // Compares each pixel of the picture, and every differing one adds 1. A remnant of the
        // menu is thus found wherever it lies, and the count can be held against the menu's size
        // in the message.
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                others += picture.pixelColor(x, y) != windowColour;
        EXPECT_EQ(others, 0) << "pixels not the window's colour; the menu covered " << menu.width() << "x"
                             << menu.height();
    }
}

} // namespace
} // namespace kivo::test
