// The message input offscreen, on the tests' small dictionary: the typing
// limit, the menu's suggestions, Ignore and Add, the correction, paste (text,
// emoji, pictures, links, HTML) and drop.

#include "SpellingFixture.h"

#include "EmojiFolder.h"
#include "LogCapture.h"
#include "TempHome.h"

#include "core/connect/AttachmentManager.h"
#include "declarative/spellcheck/Highlighter.h"
#include "declarative/spellcheck/SpellTextEdit.h"
#include "util/SettingsHelper.h"
#include "util/platform/PrivateTempDir.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QVBoxLayout>

namespace kivo::test {
namespace {

// One code point outside the basic plane, so it takes two QChars in a QString, while the picture
// that replaces it in the document takes one.
const QString Grin = QString::fromUtf8("\xF0\x9F\x98\x80");
// The character a QTextDocument keeps in its plain text wherever an inline picture stands, so
// expected strings can mark the place of an emoji picture.
const QChar Picture(QChar::ObjectReplacementCharacter);

// Shows one edit in a real window, since the tests need a laid out document for pixel positions,
// mouse events and menus. Beeps are counted instead of sounded, which lets a test tell a refused
// insertion from an accepted one.
class SpellTextEditTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to come before the edit is made: the constructor already looks whether the
        // dictionary files are there.
        SpellingDictionary::overrideSystemDictionaryPath(files.dictionaryPath());
        auto* layout = new QVBoxLayout(&window);
        edit = new SpellTextEdit(&window);
        layout->addWidget(edit);
        window.resize(420, 200);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        edit->setBeep([this] { ++beeps; });
        // The clipboard belongs to the whole process, so what an earlier test left there would
        // otherwise decide whether Paste is enabled.
        QApplication::clipboard()->clear();
    }

    // The path is static and outlives the fixture, so it is changed back before the `files` member
    // removes the dictionary it points to.
    void TearDown() override { SpellingDictionary::overrideSystemDictionaryPath(QString()); }

    // Where the user points at a word: the middle of its first letters.
    QPoint pointAt(const QString& word, int from = 0, int offset = 1) const
    {
        // Finds the first match at or after `from`. The check is an EXPECT because ASSERT macros
        // return without a value and cannot be used in a function that returns one.
        const int position = edit->document()->toPlainText().indexOf(word, from);
        EXPECT_GE(position, 0) << word.toStdString();
        QTextCursor cursor(edit->document());
        cursor.setPosition(position + offset);
        // cursorRect() answers in viewport coordinates, so the point suits both the menu slot and
        // mouse events sent to the viewport. With offset 1 it lies between the first two letters,
        // with offset 3 just behind the last letter of "zat".
        return edit->cursorRect(cursor).center();
    }

    // Calls the slot directly in place of a right click. It returns with the menu still open, so
    // callers can read the entries and then have to hide it or trigger one.
    QMenu* openMenuAt(const QPoint& point)
    {
        edit->onCustomContextMenuRequested(point);
        return edit->contextMenu();
    }

    // The menu's part after "Select All": Ignore and the suggestions.
    QStringList suggestionPart(QMenu* menu) const
    {
        // Hidden actions are left out, so an entry that stays in the menu but is not shown counts
        // as not offered. The flag is raised after the entry is tested, which keeps "Select All"
        // itself out of the list.
        QStringList entries;
        bool after = false;
        for (QAction* action : menu->actions()) {
            if (after && action->isVisible() && !action->isSeparator())
                entries << action->text();
            if (action->text() == QLatin1String("Select All"))
                after = true;
        }
        return entries;
    }

    // Looks at hidden actions too and gives nullptr when no text matches, so a test that is not
    // sure of an entry asserts it before use.
    QAction* entry(QMenu* menu, const QString& text) const
    {
        for (QAction* action : menu->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }

    // The clipboard takes ownership of `data`: it must come from new, and the caller must not
    // delete it.
    void paste(QMimeData* data)
    {
        QApplication::clipboard()->setMimeData(data);
        edit->paste();
    }

    void pasteText(const QString& text)
    {
        auto* data = new QMimeData;
        data->setText(text);
        paste(data);
    }

    // Counts characters and not fragments, because neighbouring pictures of the same format can
    // share one fragment: two equal emoji side by side may be a single fragment of length 2.
    int pictureCount() const
    {
        int count = 0;
        for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isImageFormat())
                    count += it.fragment().length();
        return count;
    }

    // Members are destroyed in reverse order, so the window, and the edit it owns, go before the
    // dictionary files and the temporary home they may still use.
    TempHome home;
    SpellingDictionaryFiles files;
    QWidget window;
    SpellTextEdit* edit = nullptr;
    int beeps = 0;
};

// The beep count runs through the whole test: the refused key makes it 1, the shortened paste 2
// and the refused insertion 3. Accepted input leaves it as it was.
TEST_F(SpellTextEditTest, TypingStopsAtTheLimitAndWhatElseWouldGoPastItIsCut)
{
    EXPECT_EQ(edit->maxLength(), -1);
    edit->setMaxLength(240);
    edit->setPlainText(QString(240, QLatin1Char('a')));
    // setPlainText() leaves the caret at the start, so it is moved before typing at the end.
    edit->moveCursor(QTextCursor::End);

    QTest::keyClick(edit, Qt::Key_B);
    EXPECT_EQ(edit->toPlainText(), QString(240, QLatin1Char('a')));
    EXPECT_EQ(beeps, 1);

    // Backspace leaves 239 letters and Left steps before the last one, so "c" becomes the 239th
    // character and the text is back at 240: 238 times "a", then "ca".
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Left);
    QTest::keyClick(edit, Qt::Key_C);
    EXPECT_EQ(edit->toPlainText(), QString(238, QLatin1Char('a')) + QStringLiteral("ca"));
    EXPECT_EQ(beeps, 1) << "keys without text pass, and so does a letter with room";

    // A paste takes what fits, at the cursor; the rest is left with a beep.
    edit->moveCursor(QTextCursor::End);
    // Two deletions bring the text from 240 to 238, which leaves room for two of the three pasted
    // letters.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Backspace);
    pasteText(QStringLiteral("xyz"));
    EXPECT_EQ(edit->toPlainText(), QString(238, QLatin1Char('a')) + QStringLiteral("xy"));
    EXPECT_EQ(beeps, 2);
    edit->undo();
    EXPECT_EQ(edit->toPlainText(), QString(238, QLatin1Char('a'))) << "the paste goes as it came";

    // A key over a selection replaces it.
    edit->setPlainText(QString(240, QLatin1Char('a')));
    // The text is full, but the selected letter makes way for the new one: 240 - 1 + 1 is still
    // 240, so the key must pass without a beep.
    edit->moveCursor(QTextCursor::End);
    edit->moveCursor(QTextCursor::Left, QTextCursor::KeepAnchor);
    QTest::keyClick(edit, Qt::Key_Z);
    EXPECT_EQ(edit->toPlainText(), QString(239, QLatin1Char('a')) + QStringLiteral("z"));

    // The owner's own insertion is held to the limit too, not the text before it.
    edit->setMaxLength(10);
    // Ten characters fill the limit exactly. An insertion at the start therefore has no room and
    // is dropped whole; it must not push the last digits out.
    edit->setPlainText(QStringLiteral("0123456789"));
    edit->moveCursor(QTextCursor::Start);
    edit->insertPlainText(QStringLiteral("ab"));
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("0123456789"));
    EXPECT_EQ(beeps, 3);

    // A negative limit means no limit and reads back as -1 whatever its value. The ten digits then
    // take an eleventh character silently.
    edit->setMaxLength(-5);
    EXPECT_EQ(edit->maxLength(), -1);
    edit->moveCursor(QTextCursor::End);
    QTest::keyClick(edit, Qt::Key_Q);
    EXPECT_EQ(edit->toPlainText().size(), 11);
    EXPECT_EQ(beeps, 3);
}

TEST_F(SpellTextEditTest, TheMenuOffersIgnoreAndFiveSuggestionsOnlyOverAMisspelledWord)
{
    edit->setPlainText(QStringLiteral("my zat here"));
    QMenu* menu = openMenuAt(pointAt(QStringLiteral("zat")));
    ASSERT_TRUE(menu->isVisible());
    const QStringList offered = suggestionPart(menu);
    // The fixture has nine words one letter away from "zat", more than the menu shows, so this
    // checks the cap as well. The extra one is "Ignore".
    ASSERT_EQ(offered.size(), 1 + SpellTextEdit::MaxSuggestions)
        << offered.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(offered.first(), QStringLiteral("Ignore"));
    // Which five of the nine are chosen, and in what order, is left to the spelling library, so
    // only membership is checked.
    const QStringList nine = {"bat", "cat", "fat", "hat", "mat", "pat", "rat", "sat", "vat"};
    for (const QString& suggestion : offered.mid(1))
        EXPECT_TRUE(nine.contains(suggestion)) << suggestion.toStdString();
    menu->hide();

    // The pointer just after the last letter still names the word.
    menu = openMenuAt(pointAt(QStringLiteral("zat"), 0, 3));
    EXPECT_EQ(suggestionPart(menu).value(0), QStringLiteral("Ignore"));
    menu->hide();

    // "here" is in the dictionary, so nothing may follow "Select All", and Copy is off because
    // opening the menu must not select the word under it.
    menu = openMenuAt(pointAt(QStringLiteral("here")));
    EXPECT_EQ(suggestionPart(menu), QStringList());
    EXPECT_TRUE(entry(menu, QStringLiteral("Clear"))->isEnabled());
    EXPECT_TRUE(entry(menu, QStringLiteral("Select All"))->isEnabled());
    EXPECT_FALSE(entry(menu, QStringLiteral("Copy"))->isEnabled());
    menu->hide();

    // Opening the menu on selected text must keep the selection, or Cut and Copy would have
    // nothing to work on.
    edit->selectAll();
    menu = openMenuAt(pointAt(QStringLiteral("here")));
    EXPECT_TRUE(entry(menu, QStringLiteral("Cut"))->isEnabled());
    EXPECT_TRUE(entry(menu, QStringLiteral("Copy"))->isEnabled());
    menu->hide();

    edit->clear();
    // With an empty document the four editing entries go off together, while Paste follows the
    // clipboard alone: on with text there, off once it is cleared.
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    menu = openMenuAt(QPoint(5, 5));
    for (const char* text : {"Cut", "Copy", "Select All", "Clear"})
        EXPECT_FALSE(entry(menu, QLatin1String(text))->isEnabled()) << text;
    EXPECT_TRUE(entry(menu, QStringLiteral("Paste"))->isEnabled());
    EXPECT_EQ(suggestionPart(menu), QStringList());
    menu->hide();
    QApplication::clipboard()->clear();
    menu = openMenuAt(QPoint(5, 5));
    EXPECT_FALSE(entry(menu, QStringLiteral("Paste"))->isEnabled());
    menu->hide();
}

TEST_F(SpellTextEditTest, ASuggestionReplacesTheWordUnderTheMenuApostrophesIncluded)
{
    edit->setPlainText(QStringLiteral("my zat's toy and zat"));
    // The caret is put far from the word, at the end of another "zat", so a replacement that went
    // by the caret instead of the pointer would change the wrong word.
    edit->moveCursor(QTextCursor::End);
    QMenu* menu = openMenuAt(pointAt(QStringLiteral("zat's")));
    // "cat's" is in the fixture's list, so it can be offered only if the word under the pointer
    // was read as "zat's", with its apostrophe and ending.
    QAction* suggestion = entry(menu, QStringLiteral("cat's"));
    ASSERT_TRUE(suggestion) << suggestionPart(menu).join(QLatin1Char('|')).toStdString();
    suggestion->trigger();
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("my cat's toy and zat"));
    edit->undo();
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("my zat's toy and zat")) << "one step to undo";
}

TEST_F(SpellTextEditTest, IgnoreAndAddLastForTheEditAndReachTheHighlighter)
{
    // Emptied first so that the loop at the end sees only lines logged by this test. What the user
    // writes must not reach the log, not even as an ignored or added word.
    LogCapture::instance().clear();
    edit->setPlainText(QStringLiteral("zat and tset here "));
    EXPECT_EQ(underlinedWords(edit->document()),
              QStringList({QStringLiteral("zat"), QStringLiteral("tset")}));
    QSignalSpy added(edit, &SpellTextEdit::addWord);

    QMenu* menu = openMenuAt(pointAt(QStringLiteral("zat")));
    // Ignore must take effect in three places at once: the underline goes, the word gets no more
    // suggestions, and addWord carries it to the owner.
    entry(menu, QStringLiteral("Ignore"))->trigger();
    EXPECT_EQ(underlinedWords(edit->document()), QStringList{QStringLiteral("tset")});
    EXPECT_EQ(edit->getWordPropositions(QStringLiteral("zat")), QStringList());
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added.at(0).at(0).toString(), QStringLiteral("zat"));

    // slot_addWord() takes no argument and works on the word the last menu was opened over. That
    // word must survive the hiding of the menu, so the menu is opened here only to set it.
    openMenuAt(pointAt(QStringLiteral("tset")))->hide();
    edit->slot_addWord();
    EXPECT_EQ(underlinedWords(edit->document()), QStringList());
    EXPECT_EQ(added.size(), 2);

    // Another edit has a highlighter of its own: the words were this one's.
    SpellTextEdit other;
    other.setPlainText(QStringLiteral("zat "));
    EXPECT_EQ(underlinedWords(other.document()), QStringList{QStringLiteral("zat")});
    for (const CapturedLine& line : LogCapture::instance().lines())
        EXPECT_FALSE(line.text.contains(QLatin1String("zat")) || line.text.contains(QLatin1String("tset")))
            << line.text.toStdString();
}

TEST_F(SpellTextEditTest, ThePromptIsNeverCheckedAndTheTextAlways)
{
    // The prompt holds misspelled words on purpose; if it were checked like text, they would show
    // up as underlined.
    edit->setPlaceholderText(QStringLiteral("Type a fyi mesage here"));
    edit->clearFocus();
    ASSERT_TRUE(edit->isPromptVisible());
    // Lets any queued highlighting run first, so the empty result is not just a check made too
    // early.
    QCoreApplication::processEvents();
    EXPECT_EQ(underlinedWords(edit->document()), QStringList());
    // The typed text must stand alone in the document, without any of the prompt, and be
    // underlined without another round of events.
    QTest::keyClicks(edit, QStringLiteral("Thsi is a tset "));
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("Thsi is a tset "));
    EXPECT_EQ(underlinedWords(edit->document()),
              QStringList({QStringLiteral("Thsi"), QStringLiteral("tset")}));
}

// Loading a dictionary is felt at sign-in, where the composer is made and
// often never typed in: it loads with the edit's first text, not before, and
// that text is underlined at once.
TEST_F(SpellTextEditTest, TheDictionaryLoadsWithTheFirstTextAndNotBefore)
{
    // Files no edit has read yet: the process's dictionaries count them once loaded.
    SpellingDictionaryFiles fresh;
    // The fixture's dictionary may have been loaded by an earlier step, so a path of its own is
    // needed for the count to rise by exactly one.
    SpellingDictionary::overrideSystemDictionaryPath(fresh.dictionaryPath());
    // The count covers the whole process and depends on what ran before, so the test compares with
    // this start value instead of a fixed number.
    const int loaded = SpellingDictionary::loadedCount();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* composer = new SpellTextEdit(&window);
    layout->addWidget(composer);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    composer->setPlaceholderText(QStringLiteral("Type a fyi mesage here"));
    composer->clearFocus();
    ASSERT_TRUE(composer->isPromptVisible());
    // Blanks and line breaks alone do not count as text. Neither they, nor clearing, nor opening
    // the menu may cause the load.
    composer->setPlainText(QStringLiteral("  \n"));
    composer->clear();
    ASSERT_TRUE(composer->isPromptVisible());
    composer->onCustomContextMenuRequested(QPoint(5, 5));
    composer->contextMenu()->hide();
    QCoreApplication::processEvents();
    EXPECT_FALSE(composer->isSpellCheckerLoaded());
    EXPECT_EQ(SpellingDictionary::loadedCount(), loaded) << "no text, no dictionary";

    QTest::keyClicks(composer, QStringLiteral("Thsi "));
    EXPECT_TRUE(composer->isSpellCheckerLoaded());
    EXPECT_EQ(SpellingDictionary::loadedCount(), loaded + 1);
    EXPECT_EQ(underlinedWords(composer->document()), QStringList{QStringLiteral("Thsi")});

    // Text set or pasted is checked at once too, on the dictionary loaded already.
    SpellTextEdit set;
    // Being loaded is a state of each edit, although the dictionary is shared: this edit still
    // says no while the process already holds the files. Its first text then attaches it without
    // raising the count.
    EXPECT_FALSE(set.isSpellCheckerLoaded());
    set.setPlainText(QStringLiteral("a tset "));
    EXPECT_EQ(underlinedWords(set.document()), QStringList{QStringLiteral("tset")});
    SpellTextEdit pasted;
    auto* data = new QMimeData;
    data->setText(QStringLiteral("zat here "));
    QApplication::clipboard()->setMimeData(data);
    pasted.paste();
    EXPECT_EQ(underlinedWords(pasted.document()), QStringList{QStringLiteral("zat")});
    EXPECT_EQ(SpellingDictionary::loadedCount(), loaded + 1) << "one dictionary for every edit";
}

TEST_F(SpellTextEditTest, PastedEmojiBecomePicturesInEscapedTextAndOtherTextStaysPlain)
{
    // The same code point as Grin, so that a picture can be found for it.
    InstalledEmoji emoji({QStringLiteral("1F600")});
    // The cases cover characters that mean something in HTML, line breaks beside a picture, CRLF
    // turned into one line break, and text without emoji, where double spaces and tags stay
    // literally as pasted.
    const struct
    {
        QString pasted;
        QString shown;
        int pictures;
    } cases[] = {
        {QStringLiteral("a < b & c ") + Grin, QStringLiteral("a < b & c ") + Picture, 1},
        {QStringLiteral("first") + Grin + QStringLiteral("\nsecond"),
         QStringLiteral("first") + Picture + QStringLiteral("\nsecond"), 1},
        {QStringLiteral("one\r\ntwo") + Grin, QStringLiteral("one\ntwo") + Picture, 1},
        {QStringLiteral("two  spaces\n<b>kept</b>"), QStringLiteral("two  spaces\n<b>kept</b>"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pasted.toStdString());
        edit->clear();
        pasteText(c.pasted);
        EXPECT_EQ(edit->toPlainText(), c.shown);
        EXPECT_EQ(pictureCount(), c.pictures);
    }

    // Near the limit an emoji goes whole or not at all.
    edit->setMaxLength(3);
    edit->clear();
    // The limit counts the picture as one character: "ab" takes two of the three places and the
    // first emoji the last, although it is two QChars in the clipboard. The second emoji and "cd"
    // are dropped together with a single beep.
    pasteText(QStringLiteral("ab") + Grin + Grin + QStringLiteral("cd"));
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("ab") + Picture);
    EXPECT_EQ(beeps, 1);
    // Lifted again because the HTML below gives 14 characters, which a limit of 3 would cut.
    edit->setMaxLength(-1);

    // Data with HTML alone gives its text.
    edit->clear();
    auto* html = new QMimeData;
    html->setHtml(QStringLiteral("<p>Labs <b>due</b> at 10</p>"));
    paste(html);
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("Labs due at 10"));
}

TEST_F(SpellTextEditTest, APastedPictureBecomesAPrivateJpegToAttachOnlyWhileAttachmentsAreOn)
{
    // The edit is never handed this manager, yet the paste below raises its count, so it has to
    // exist before the picture is pasted.
    core::connect::AttachmentManager manager(nullptr);
    QSignalSpy dropped(edit, &SpellTextEdit::fileDropped);
    QImage picture(40, 30, QImage::Format_ARGB32);
    // Half transparent on purpose: JPEG has no alpha channel, so the conversion has to cope with
    // one.
    picture.fill(QColor(0, 128, 255, 128));

    EXPECT_FALSE(edit->attachmentsEnabled());
    QApplication::clipboard()->setImage(picture);
    // canPaste() and paste() answer differently here: the picture is accepted as pasteable, but
    // with attachments off the paste leaves no signal, no text and no temporary file.
    EXPECT_TRUE(edit->canPaste()) << "a picture is offered, even where it cannot go";
    edit->paste();
    EXPECT_EQ(dropped.size(), 0);
    EXPECT_EQ(edit->toPlainText(), QString());
    EXPECT_EQ(manager.temporaryAttachmentCount(), 0);

    edit->setAttachmentsEnabled(true);
    QApplication::clipboard()->setImage(picture);
    edit->paste();
    ASSERT_EQ(dropped.size(), 1);
    const QFileInfo file(dropped.at(0).at(0).toString());
    EXPECT_EQ(file.absolutePath(), platform::processTempDirPath());
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^clipboard-.{6}\\.jpg$")).match(file.fileName()).hasMatch())
        << file.fileName().toStdString();
    // The mask keeps the owner, user, group and other digits. Read and write for owner and user
    // give 0x6600, so any right for group or others, or any execute bit, fails the comparison.
    EXPECT_EQ(file.permissions() & 0x7777,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    QImageReader reader(file.absoluteFilePath());
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    EXPECT_EQ(reader.size(), QSize(40, 30));
    EXPECT_EQ(edit->toPlainText(), QString()) << "the picture is an attachment, not text";
    EXPECT_EQ(manager.temporaryAttachmentCount(), 1) << "the session's manager keeps the file";

    // A file copied in a file manager is attached the same way.
    auto* files = new QMimeData;
    // The test creates no such file: the signal just hands on the local path, with no copy made
    // under another name.
    files->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/scan.pdf"))});
    paste(files);
    ASSERT_EQ(dropped.size(), 2);
    EXPECT_EQ(dropped.at(1).at(0).toString(), QStringLiteral("/tmp/scan.pdf"));
}

TEST_F(SpellTextEditTest, ADropAttachesOnlyTheFirstFileAndAddsALinksText)
{
    QSignalSpy dropped(edit, &SpellTextEdit::fileDropped);
    // These may live on the stack, unlike clipboard data, because drag and drop events only point
    // to their data and do not own it.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.pdf")),
                   QUrl::fromLocalFile(QStringLiteral("/tmp/b.pdf")),
                   QUrl::fromLocalFile(QStringLiteral("/tmp/c.pdf"))});
    QMimeData text;
    text.setText(QStringLiteral("dragged words"));
    const auto enters = [this](const QMimeData* data) {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        // Cleared beforehand so that isAccepted() afterwards is the edit's own answer and not the
        // state the event started with.
        enter.ignore();
        QApplication::sendEvent(edit->viewport(), &enter);
        return enter.isAccepted();
    };
    // As a drag ends: entered first, which makes the edit the drop's target.
    const auto drop = [this, enters](const QMimeData* data) {
        // A failed ASSERT leaves only this lambda, not the test, so the checks after each call
        // still run.
        ASSERT_TRUE(enters(data));
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit->viewport(), &event);
    };

    EXPECT_FALSE(enters(&files)) << "attachments are off";
    edit->setAttachmentsEnabled(true);
    EXPECT_TRUE(enters(&files));
    EXPECT_FALSE(enters(&text)) << "text is typed, not dragged in";
    drop(&files);
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_EQ(dropped.at(0).at(0).toString(), QStringLiteral("/tmp/a.pdf"));

    QMimeData link;
    // The angle brackets show that the link goes in percent-encoded, as %3Cb%3E, and so cannot be
    // taken for a tag.
    link.setUrls({QUrl(QStringLiteral("https://example.test/labs?id=<b>"))});
    drop(&link);
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("https://example.test/labs?id=%3Cb%3E"));
    // The second link finds text in the edit and starts a line of its own; the first, dropped into
    // an empty edit, got no line break before it.
    drop(&link);
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("https://example.test/labs?id=%3Cb%3E\n"
                                                  "https://example.test/labs?id=%3Cb%3E"));
    // Web links become text only. The count is still the one from the file drop.
    EXPECT_EQ(dropped.size(), 1);
}

// A press on the selected text may start a drag, which the edit runs itself;
// a click there still puts the caret where it was clicked, and a press just
// after a double click still selects the line, as anywhere else.
TEST_F(SpellTextEditTest, AClickOnTheSelectionPlacesTheCaretAndATripleClickSelectsTheLine)
{
    edit->setPlainText(QStringLiteral("alpha beta gamma"));
    const int beta = edit->toPlainText().indexOf(QStringLiteral("beta"));
    QTextCursor selected(edit->document());
    // "beta" begins at 6, so the selection runs from 6 to 10 and the click with offset 2 must
    // leave the caret at 8, inside the old selection.
    selected.setPosition(beta);
    selected.setPosition(beta + 4, QTextCursor::KeepAnchor);
    edit->setTextCursor(selected);

    QTest::mouseClick(edit->viewport(), Qt::LeftButton, Qt::NoModifier,
                      pointAt(QStringLiteral("beta"), 0, 2));
    EXPECT_FALSE(edit->textCursor().hasSelection());
    EXPECT_EQ(edit->textCursor().position(), beta + 2);

    const QPoint at = pointAt(QStringLiteral("beta"), 0, 2);
    QTest::mouseDClick(edit->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(edit->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_EQ(edit->textCursor().selectedText(), QStringLiteral("beta"));
    // Counts as a triple click only if it comes within the double click interval and close to the
    // same point, so `at` is reused and nothing may wait in between. It also lands on selected
    // text, where a drag could begin.
    QTest::mouseClick(edit->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(edit->textCursor().selectedText(), QStringLiteral("alpha beta gamma"));
}

// The user's own word list lives in the program's data folder, where only the
// user writes, and both the underlines and the menu read it.
TEST_F(SpellTextEditTest, TheUsersWordListInTheDataFolderHoldsForTheUnderlinesAndTheMenu)
{
    // The file name is "user_" before the name of the dictionary in use, here fixture.dic, so the
    // path depends on the override made in SetUp().
    const QString list = SpellTextEdit::userWordListPath(SettingsHelper::dataDirPath());
    EXPECT_EQ(QFileInfo(list).fileName(), QStringLiteral("user_fixture.dic"));
    QFile file(list);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The usual layout of a .dic file: the number of words on the first line, then one word on
    // each line.
    file.write("1\nzat\n");
    file.close();

    // Made after the list is written, so the list is there whenever this edit reads it. "tset" is
    // the control: it is in neither list and must still be underlined.
    SpellTextEdit withList;
    withList.setPlainText(QStringLiteral("zat and tset "));
    EXPECT_EQ(underlinedWords(withList.document()), QStringList{QStringLiteral("tset")});
    EXPECT_EQ(withList.getWordPropositions(QStringLiteral("zat")), QStringList());
    EXPECT_FALSE(withList.getWordPropositions(QStringLiteral("tset")).isEmpty());
}

// A plain TEST, because the fixture would point to a working dictionary and build its edit on
// that.
TEST(SpellTextEditWithoutDictionaryTest, WorksUncheckedAndSaysSoInTheLog)
{
    TempHome home;
    LogCapture::instance().clear();
    SpellingDictionary::overrideSystemDictionaryPath(home.filePath(QStringLiteral("missing.dic")));
    SpellTextEdit edit;
    // The path is changed back right after construction: the edit has by then found no files and
    // logged it, and text set later must stay unchecked and without suggestions instead of
    // starting another search.
    SpellingDictionary::overrideSystemDictionaryPath(QString());
    EXPECT_FALSE(edit.highlighter());
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                QStringLiteral("Dictionary files don't exist")));
    edit.setPlainText(QStringLiteral("Thsi is a tset "));
    EXPECT_EQ(underlinedWords(edit.document()), QStringList());
    EXPECT_EQ(edit.getWordPropositions(QStringLiteral("Thsi")), QStringList());
}

} // namespace
} // namespace kivo::test
