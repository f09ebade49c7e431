// The completer on a line edit in a shown window, offscreen: where its popup
// opens, what the keys do in it, pattern completion and the inline mode.
#include "completion/KexiCompleter.h"
#include "completion/RegExpCompleter.h"

#include "EventLoopWait.h"
#include "QtMessageCapture.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

using kivo::test::processEventsUntil;

// Reads column 0 of the top-level rows through data() with the default display role, so over a
// completion model it gives the matches in the order shown. No rows give an empty list.
QStringList listed(const QAbstractItemModel* model)
{
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row)
        names << model->index(row, 0).data().toString();
    return names;
}

// Fixture with one source model, one window and one completer per test. The window and completer
// come into being in showEdit(), so a test must call it before it touches `edit`, `window` or
// `completer`; the source may be filled before that.
class CompleterTest : public ::testing::Test
{
protected:
    // A window with the line edit and a button after it, at `position`.
    QLineEdit& showEdit(QPoint position, int width = 160)
    {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        edit = new QLineEdit(window.get());
        layout->addWidget(edit);
        layout->addWidget(new QPushButton(QStringLiteral("Next"), window.get()));
        // With no margins or spacing in the layout, the line edit is exactly as wide as the
        // window, so `width` is also the field's width in the geometry checks.
        window->setFixedWidth(width);
        window->move(position);
        window->show();
        QApplication::setActiveWindow(window.get());
        // A widget has the focus only while its window is active, so activation is awaited before
        // setFocus(). These waits use EXPECT and not ASSERT because ASSERT returns from the
        // function without a value, which a function returning a reference does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        edit->setFocus();
        EXPECT_TRUE(processEventsUntil([&] { return edit->hasFocus(); }));
        completer = std::make_unique<KexiCompleter>(&source);
        // The completer is tied to the field with setWidget(), so the tests set the prefix on the
        // completer themselves rather than by typing.
        completer->setWidget(edit);
        return *edit;
    }

    QRect screen() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    // Sets the prefix, asks for completion and waits for the popup. A failed ASSERT in here leaves
    // only this helper; the calling test goes on and meets a popup that is not visible.
    void showCompletions(const QString& prefix)
    {
        completer->setCompletionPrefix(prefix);
        completer->complete();
        ASSERT_TRUE(processEventsUntil([&] { return completer->popup()->isVisible(); }));
    }

    void TearDown() override
    {
        // The completer goes before the window because the line edit it was given as its widget is
        // a child of that window.
        completer.reset();
        window.reset();
    }

    // Declared first and so destroyed last: the completer works on this model through a plain
    // pointer.
    QStandardItemModel source;
    std::unique_ptr<QWidget> window;
    // Owned by the window through Qt's parent relation. It is null until showEdit() has run and
    // must not be used after TearDown() has reset the window.
    QLineEdit* edit = nullptr;
    std::unique_ptr<KexiCompleter> completer;
};

// Appends one row per text, in the given order. The model takes ownership of the items.
void fill(QStandardItemModel& model, const QStringList& texts)
{
    for (const QString& text : texts)
        model.appendRow(new QStandardItem(text));
}

TEST_F(CompleterTest, ThePopupOpensUnderTheFieldWidenedToItsContent)
{
    fill(source, {QStringLiteral("Anne"), QStringLiteral("Annabel Featherstonehaugh-Montgomery of Ward 7")});
    // Forty pixels from the corner leaves room below and to the right, so no screen edge shifts
    // the popup in the first part of the test.
    QLineEdit& e = showEdit(screen().topLeft() + QPoint(40, 40));
    showCompletions(QStringLiteral("Ann"));
    QAbstractItemView* popup = completer->popup();
    // The popup overlaps the field by two pixels: its top is at the field's height minus 2.
    EXPECT_EQ(popup->geometry().topLeft(), e.mapToGlobal(QPoint(0, e.height() - 2)));
    EXPECT_GT(popup->width(), e.width());
    EXPECT_GE(popup->width(), popup->sizeHintForColumn(0));
    // Both names begin with "Ann", so two rows are in view, which is fewer than the limit allows.
    // The height is two row hints plus the same 6 that remains when no row is shown.
    EXPECT_EQ(popup->height(), popup->sizeHintForRow(0) * 2 + 6);

    // No rows in view: the frame alone, or the popup's minimum.
    completer->setMaxVisibleItems(0);
    // The popup is still open here; a second complete() has to lay it out again with the new row
    // limit.
    completer->complete();
    EXPECT_EQ(popup->height(), std::max(6, popup->minimumHeight()));

    // A popup held back by the screen's right edge moves left.
    popup->hide();
    // Puts the field's left edge at the screen's right edge minus its width plus 1, so the field
    // just fits on the screen. The popup is wider than the field and has no room if it starts at
    // the same x.
    window->move(screen().right() - e.width() + 1, screen().top() + 40);
    // With the default width of 160 the field starts 159 pixels left of the screen's last column,
    // which is past the 200 pixel mark awaited here. The popup's place is worked out from the
    // field's global position, so the move must have arrived first.
    ASSERT_TRUE(processEventsUntil([&] { return e.mapToGlobal(QPoint(0, 0)).x() > screen().right() - 200; }));
    completer->setMaxVisibleItems(7);
    completer->complete();
    // The popup ends on the last column of the screen, and since it is wider than the field, it
    // must start further left than the field does.
    EXPECT_EQ(popup->geometry().right(), screen().right());
    EXPECT_LT(popup->x(), e.mapToGlobal(QPoint(0, 0)).x());
}

TEST_F(CompleterTest, NearTheBottomThePopupOpensAboveTheField)
{
    QStringList many;
    for (int i = 0; i < 30; ++i)
        many << QStringLiteral("Name %1").arg(i, 2, 10, QLatin1Char('0'));
    // The numbers are padded to two digits, "Name 00" to "Name 29", and all thirty match the
    // prefix, so the row limit alone decides how many are in view.
    fill(source, many);
    QLineEdit& e = showEdit(screen().topLeft());
    // Only ten pixels remain under the window, far too few for ten rows below the field.
    window->move(screen().left() + 20, screen().bottom() - window->height() - 10);
    ASSERT_TRUE(processEventsUntil([&] { return e.mapToGlobal(QPoint(0, 0)).y() > screen().bottom() - 200; }));
    completer->setMaxVisibleItems(10);
    showCompletions(QStringLiteral("Name"));
    QAbstractItemView* popup = completer->popup();
    const int fieldTop = e.mapToGlobal(QPoint(0, 0)).y();
    // The popup may touch the field's top line but not reach below it, so the typed text stays in
    // sight.
    EXPECT_LE(popup->geometry().bottom(), fieldTop);
    // Thirty rows match and ten are in view: opening upwards keeps the full height that the row
    // limit gives.
    EXPECT_EQ(popup->height(), completer->popup()->sizeHintForRow(0) * 10 + 6);
}

// One key press and its outcome. `currentAfter` is compared only when the popup stays open, so its
// -1 in the rows that close the popup is not checked.
struct KeyCase
{
    // Becomes part of the test's name, so it must be unique within the table and hold only
    // letters, digits and underscores.
    const char* name;
    int currentBefore; // -1: no current row
    bool wrap;
    Qt::Key key;
    int currentAfter;
    bool visibleAfter;
    QString activated; // empty: nothing emitted
};

class CompleterKeys : public CompleterTest, public ::testing::WithParamInterface<KeyCase>
{
};

TEST_P(CompleterKeys, ActAsTheTableSays)
{
    const KeyCase& c = GetParam();
    fill(source, {QStringLiteral("Ada"), QStringLiteral("Alan"), QStringLiteral("Alma")});
    // The third row stays selectable, so it is still listed and can be current, but it cannot be
    // picked.
    source.item(2)->setFlags(Qt::ItemIsSelectable); // not enabled
    showEdit(screen().topLeft() + QPoint(40, 40));
    completer->setWrapAround(c.wrap);
    showCompletions(QStringLiteral("A"));
    QAbstractItemView* popup = completer->popup();
    // Through the selection model: the view refuses a disabled row.
    if (c.currentBefore >= 0)
        popup->selectionModel()->setCurrentIndex(popup->model()->index(c.currentBefore, 0),
                                                 QItemSelectionModel::ClearAndSelect);
    // Created after the current row has been set, so it counts only what the key press causes. The
    // overload has to be named because activated() exists with a text and with an index.
    QSignalSpy activated(completer.get(), qOverload<const QString&>(&KexiCompleter::activated));

    // The key goes to the popup, not to the line edit, since the popup is what gets the keys while
    // it is open.
    QTest::keyClick(popup, c.key);
    EXPECT_EQ(popup->isVisible(), c.visibleAfter);
    if (c.visibleAfter) {
        EXPECT_EQ(popup->currentIndex().row(), c.currentAfter);
    }
    if (c.activated.isEmpty()) {
        EXPECT_EQ(activated.count(), 0);
    } else {
        // ASSERT, because first() on an empty list is not allowed.
        ASSERT_EQ(activated.count(), 1);
        EXPECT_EQ(activated.first().first().toString(), c.activated);
    }
}

// Wrapping passes through a state without a current row. With rows 0 to 2, Up on row 0 gives -1
// and the next Up gives 2; Down on row 2 gives -1 and the next Down gives 0. Without wrapping, Up
// on row 0 stays there. Return closes the popup in each case listed, but emits a text only for a
// current row that is enabled.
INSTANTIATE_TEST_SUITE_P(
    Completion, CompleterKeys,
    ::testing::Values(KeyCase{"UpOnTheFirstRowWraps", 0, true, Qt::Key_Up, -1, true, {}},
                      KeyCase{"UpOnTheFirstRowStaysWithoutWrap", 0, false, Qt::Key_Up, 0, true, {}},
                      KeyCase{"DownWithoutCurrentRowTakesTheFirst", -1, true, Qt::Key_Down, 0, true, {}},
                      KeyCase{"UpWithoutCurrentRowTakesTheLast", -1, true, Qt::Key_Up, 2, true, {}},
                      KeyCase{"DownOnTheLastRowWraps", 2, true, Qt::Key_Down, -1, true, {}},
                      KeyCase{"DownMovesOn", 0, true, Qt::Key_Down, 1, true, {}},
                      KeyCase{"ReturnPicksTheCurrentRow", 1, true, Qt::Key_Return, -1, false, "Alan"},
                      KeyCase{"EnterPicksTheCurrentRow", 0, true, Qt::Key_Enter, -1, false, "Ada"},
                      KeyCase{"ReturnWithoutCurrentRowOnlyCloses", -1, true, Qt::Key_Return, -1, false, {}},
                      KeyCase{"ReturnOnADisabledRowOnlyCloses", 2, true, Qt::Key_Return, -1, false, {}},
                      KeyCase{"EscapeCloses", 1, true, Qt::Key_Escape, -1, false, {}},
                      // The line edit takes Tab to move the focus on, and the popup goes with it.
                      KeyCase{"TabMovesTheFocusOn", 1, true, Qt::Key_Tab, -1, false, {}}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(CompleterTest, OtherKeysReachTheFieldWhileThePopupIsOpen)
{
    fill(source, {QStringLiteral("Ada"), QStringLiteral("Alan")});
    QLineEdit& e = showEdit(screen().topLeft() + QPoint(40, 40));
    showCompletions(QStringLiteral("A"));
    QTest::keyClicks(completer->popup(), QStringLiteral("da"));
    // The prefix "A" was set on the completer and not typed, so the field was empty before and now
    // holds only the two forwarded letters, not "Ada".
    EXPECT_EQ(e.text(), QStringLiteral("da"));
    EXPECT_TRUE(completer->popup()->isVisible());
}

// `typed` is handed over as it stands, blanks included; `expected` lists the matches in source
// order.
struct PatternCase
{
    const char* name;
    QString typed;
    KexiCompleter::ModelSorting sorting;
    QStringList expected;
};

// Not based on CompleterTest: the matches are read from the completion model, so no window or line
// edit is needed.
class PatternCompletion : public ::testing::TestWithParam<PatternCase>
{
};

TEST_P(PatternCompletion, MatchesWordBeginningsAndTakesTheTypedTextLiterally)
{
    const PatternCase& c = GetParam();
    QStringListModel source({QStringLiteral("Bjorn"), QStringLiteral("John Smith"), QStringLiteral("Smith, Joan"),
                             QStringLiteral("Smith,Joan"), QStringLiteral("Sam (Jo) Ray")});
    KexiCompleter completer(&source);
    completer.setRegExpCompletion(true);
    // The typed text replaces %1 and the whole row text has to match. For "jo", "John Smith"
    // matches with the optional group left out and "Smith, Joan" with "Smith, " as the group.
    // "Smith,Joan" and "Sam (Jo) Ray" have no blank right before the letters, and "Bjorn" has them
    // inside a word.
    completer.setRegExpPattern(QStringLiteral("(.*\\s+)?%1.*"));
    completer.setCaseSensitivity(Qt::CaseInsensitive);
    completer.setModelSorting(c.sorting);
    completer.setCompletionPrefix(c.typed);
    EXPECT_EQ(listed(completer.completionModel()), c.expected);
}

const auto Unsorted = KexiCompleter::UnsortedModel;
const auto SortedCI = KexiCompleter::CaseInsensitivelySortedModel;

// The cases with special characters tell literal text from pattern syntax: a dot taken as a
// wildcard would list all five names, yet none is expected. "smi" must find "John Smith" by its
// second word, which a search by the beginning of the text would miss.
INSTANTIATE_TEST_SUITE_P(
    Completion, PatternCompletion,
    ::testing::Values(PatternCase{"WordBeginnings", "jo", Unsorted, {"John Smith", "Smith, Joan"}},
                      PatternCase{"BlanksAroundAreTrimmed", "  jo ", Unsorted, {"John Smith", "Smith, Joan"}},
                      // A sorted source does not turn the pattern into a prefix.
                      PatternCase{"OnASortedSource", "smi", SortedCI, {"John Smith", "Smith, Joan", "Smith,Joan"}},
                      PatternCase{"AParenthesisIsLiteral", "jo(", Unsorted, {}},
                      PatternCase{"ALiteralParenthesisMatchesItself", "(jo", Unsorted, {"Sam (Jo) Ray"}},
                      PatternCase{"ADotIsNoWildcard", ".", Unsorted, {}},
                      PatternCase{"NestedQuantifiersAreText", "(a+)+$", Unsorted, {}}),
    [](const ::testing::TestParamInfo<PatternCase>& info) { return std::string(info.param.name); });

TEST(PatternCompletionSwitch, SwitchedOnWithATrailingBlankThenRebuiltTrimmed)
{
    QStringListModel source({QStringLiteral("John Smith"), QStringLiteral("Joe")});
    KexiCompleter completer(&source);
    completer.setRegExpPattern(QStringLiteral("%1"));
    // The prefix is set while pattern completion is still off, so its trailing blank is kept. Set
    // after the switch, it would be trimmed at once and the first check would not see an empty
    // list.
    completer.setCompletionPrefix(QStringLiteral("Joe "));
    completer.setRegExpCompletion(true);
    // The pattern is "%1" with nothing after it, so the row text would have to be "Joe " with its
    // blank, and no row is.
    EXPECT_TRUE(listed(completer.completionModel()).isEmpty());
    // The same text again, now with pattern completion on: it is trimmed to "Joe" and matches that
    // row.
    completer.setCompletionPrefix(QStringLiteral("Joe "));
    EXPECT_EQ(listed(completer.completionModel()), QStringList{QStringLiteral("Joe")});

    // A new pattern text leaves the prefix trimmed.
    completer.setRegExpPattern(QStringLiteral("%1.*"));
    EXPECT_EQ(completer.completionPrefix(), QStringLiteral("Joe"));
}

TEST_F(CompleterTest, InlineModeReportsTheCompletionAndNeverMakesAPopup)
{
    fill(source, {QStringLiteral("Ada"), QStringLiteral("Alan")});
    showEdit(screen().topLeft() + QPoint(40, 40));
    completer->setCompletionMode(KexiCompleter::InlineCompletion);
    // In inline mode popup() answers null instead of creating a popup on request. It is asked
    // again after complete(), which must not create one either.
    EXPECT_EQ(completer->popup(), nullptr);
    QSignalSpy highlighted(completer.get(), qOverload<const QString&>(&KexiCompleter::highlighted));
    completer->setCompletionPrefix(QStringLiteral("Al"));
    completer->complete();
    ASSERT_EQ(highlighted.count(), 1);
    // The signal carries the whole text of the match, "Alan", not just the part missing after
    // "Al".
    EXPECT_EQ(highlighted.first().first().toString(), QStringLiteral("Alan"));
    EXPECT_EQ(completer->popup(), nullptr);
}

TEST_F(CompleterTest, UnfilteredPopupListsEveryRowWithTheMatchCurrentButNotSelected)
{
    fill(source, {QStringLiteral("Ada"), QStringLiteral("Alan"), QStringLiteral("Bob")});
    showEdit(screen().topLeft() + QPoint(40, 40));
    completer->setCompletionMode(KexiCompleter::UnfilteredPopupCompletion);
    showCompletions(QStringLiteral("B"));
    QAbstractItemView* popup = completer->popup();
    // The parentheses around the list are needed: the macro would otherwise split its arguments at
    // the commas inside the braces.
    EXPECT_EQ(listed(popup->model()), (QStringList{QStringLiteral("Ada"), QStringLiteral("Alan"), QStringLiteral("Bob")}));
    // The prefix "B" does not filter in this mode; it only decides which row becomes current, here
    // "Bob" in row 2.
    EXPECT_EQ(popup->currentIndex().row(), 2);
    EXPECT_TRUE(popup->selectionModel()->selectedIndexes().isEmpty());
}

TEST_F(CompleterTest, AClickedRowIsActivatedAndTheCountOfVisibleRowsIsChecked)
{
    fill(source, {QStringLiteral("Ada"), QStringLiteral("Alan")});
    showEdit(screen().topLeft() + QPoint(40, 40));
    showCompletions(QStringLiteral("A"));
    QAbstractItemView* popup = completer->popup();
    QSignalSpy activated(completer.get(), qOverload<const QModelIndex&>(&KexiCompleter::activated));
    // visualRect() answers in viewport coordinates, so the click is sent to the viewport and not
    // to the popup itself.
    QTest::mouseClick(popup->viewport(), Qt::LeftButton, Qt::NoModifier,
                      popup->visualRect(popup->model()->index(1, 0)).center());
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.first().first().toModelIndex().data().toString(), QStringLiteral("Alan"));
    EXPECT_FALSE(popup->isVisible());

    kivo::test::QtMessageCapture messages;
    completer->setMaxVisibleItems(-2);
    // A negative count is refused with a warning and the earlier value stays, here the 7 it had
    // without any setting. Zero is accepted, as the test of the popup's height shows.
    EXPECT_EQ(completer->maxVisibleItems(), 7);
    EXPECT_TRUE(messages.contains(
        QStringLiteral("KexiCompleter::setMaxVisibleItems: Invalid max visible items (-2) must be >= 0")));
}

TEST(RegExpCompleterFacade, KeepsAtLeastOneVisibleRowAndItsPopupOnlyCloses)
{
    QStringListModel source({QStringLiteral("Ada"), QStringLiteral("Alan")});
    RegExpCompleter facade(&source);
    // Unlike KexiCompleter, which takes 0 and refuses negative counts, the facade raises both to
    // 1.
    for (const int count : {0, -3}) {
        facade.setMaxVisibleItems(count);
        EXPECT_EQ(facade.maxVisibleItems(), 1);
    }

    QAbstractItemView* popup = facade.popup();
    ASSERT_NE(popup, nullptr);
    // The popup is shown directly, without complete() or a widget. It must be exposed before the
    // click so that its rows have been laid out.
    popup->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    QSignalSpy activated(&facade, qOverload<const QModelIndex&>(&RegExpCompleter::activated));
    QSignalSpy highlighted(&facade, qOverload<const QModelIndex&>(&RegExpCompleter::highlighted));
    QTest::mouseClick(popup->viewport(), Qt::LeftButton, Qt::NoModifier,
                      popup->visualRect(popup->model()->index(1, 0)).center());
    EXPECT_FALSE(popup->isVisible());
    // Neither count can be negative, so a sum of zero means that neither signal was emitted.
    EXPECT_EQ(activated.count() + highlighted.count(), 0);

    RegExpCompleter inlineFacade(&source);
    inlineFacade.setCompletionMode(QCompleter::InlineCompletion);
    EXPECT_EQ(inlineFacade.popup(), nullptr);
}

} // namespace
