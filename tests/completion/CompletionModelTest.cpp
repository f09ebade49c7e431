// The completion model over small sources: which rows each match rule and
// engine lists, the cache read through the source's data() calls, and the
// source's changes.
#include "completion/KexiCompleter.h"
#include "completion/KexiCompletionEngine.h"
#include "completion/KexiCompletionModel.h"
#include "completion/KexiEmptyItemModel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStringListModel>

#include <algorithm>
#include <memory>

namespace {

// Reads each listed row once through the completion model, which in turn reads the source. Tests
// that count reads must allow for one per row listed here.
QStringList listed(const QAbstractItemModel* model)
{
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row)
        names << model->index(row, 0).data().toString();
    return names;
}

// Opens the way to the engine's `currentMatch` and `cache`. The cast is unchecked and holds only
// as long as the completer's completion model is a KexiCompletionModel.
KexiCompletionEngine* engineOf(const KexiCompleter& completer)
{
    return static_cast<KexiCompletionModel*>(completer.completionModel())->completionEngine();
}

// Prefix has no switch of its own: it applies when substring and pattern completion are both off.
enum class Rule { Prefix, Substring, Pattern };

// `sorting` is what the completer is told about the source, while `descending` decides how the
// rows really lie. The binary search is expected only for the prefix rule on a source declared
// sorted; the other combinations scan.
struct EngineCase
{
    const char* name;
    Rule rule;
    KexiCompleter::ModelSorting sorting;
    Qt::CaseSensitivity cs;
    bool descending;
    QString prefix;
    QStringList expected;
};

// "Albert" is not selectable: the scan skips it, the binary search does not.
std::unique_ptr<QStandardItemModel> names(bool descending)
{
    // Every text starts with a capital followed by small letters, so this order is sorted both
    // with and without regard to case, and the same rows serve both kinds of sorted source.
    QStringList texts = {QStringLiteral("Alan"), QStringLiteral("Albert"), QStringLiteral("Bob"),
                         QStringLiteral("Dora"), QStringLiteral("Walter")};
    if (descending)
        std::reverse(texts.begin(), texts.end());
    auto model = std::make_unique<QStandardItemModel>();
    for (const QString& text : texts) {
        auto* item = new QStandardItem(text);
        if (text == QLatin1String("Albert"))
            item->setFlags(Qt::ItemIsEnabled);
        model->appendRow(item);
    }
    return model;
}

class EngineTable : public ::testing::TestWithParam<EngineCase>
{
};

TEST_P(EngineTable, ListsTheRowsItsRuleAndEngineFind)
{
    const EngineCase& c = GetParam();
    const std::unique_ptr<QStandardItemModel> source = names(c.descending);
    KexiCompleter completer(source.get());
    // Attached before the settings are made, so it also watches the model changes that they cause.
    // In Fatal mode a breach of the model rules ends the run at once.
    QAbstractItemModelTester tester(completer.completionModel(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    completer.setCaseSensitivity(c.cs);
    completer.setModelSorting(c.sorting);
    completer.setSubstringCompletion(c.rule == Rule::Substring);
    // This pattern has nothing before %1, so it matches from the beginning of the text only: "al"
    // finds "Alan" but not "Walter".
    completer.setRegExpPattern(QStringLiteral("%1.*"));
    completer.setRegExpCompletion(c.rule == Rule::Pattern);

    completer.setCompletionPrefix(c.prefix);
    EXPECT_EQ(listed(completer.completionModel()), c.expected);
    if (c.prefix.isEmpty()) {
        // An empty prefix lists everything but names no row, so there must be no exact match left
        // over.
        EXPECT_EQ(engineOf(completer)->currentMatch.exactMatchIndex, -1);
    }
}

const auto CI = Qt::CaseInsensitive;
const auto CS = Qt::CaseSensitive;
const auto Unsorted = KexiCompleter::UnsortedModel;
const auto SortedCI = KexiCompleter::CaseInsensitivelySortedModel;
const auto SortedCS = KexiCompleter::CaseSensitivelySortedModel;

// The data and the prefix are mostly the same, so the differences come from rule and engine. "al"
// ignoring case is found inside "Walter" by the substring rule only. The binary search gives the
// adjoining rows "Alan" and "Albert", reversed on the descending source because matches keep
// source order. "c" falls between "Bob" and "Dora" and yields nothing.
INSTANTIATE_TEST_SUITE_P(
    Completion, EngineTable,
    ::testing::Values(
        EngineCase{"SubstringScanIgnoringCase", Rule::Substring, Unsorted, CI, false, "al", {"Alan", "Walter"}},
        EngineCase{"SubstringScanWithCase", Rule::Substring, Unsorted, CS, false, "al", {"Walter"}},
        // A sorted source still gets the scan when the rule is not by prefix.
        EngineCase{"SubstringOnSortedIgnoringCase", Rule::Substring, SortedCI, CI, false, "al", {"Alan", "Walter"}},
        EngineCase{"SubstringOnSortedWithCase", Rule::Substring, SortedCS, CS, false, "al", {"Walter"}},
        EngineCase{"PatternOnSorted", Rule::Pattern, SortedCI, CI, false, "al", {"Alan"}},
        EngineCase{"PrefixScanSkipsUnselectable", Rule::Prefix, Unsorted, CI, false, "al", {"Alan"}},
        EngineCase{"PrefixBinarySearchListsUnselectable", Rule::Prefix, SortedCI, CI, false, "al",
                   {"Alan", "Albert"}},
        EngineCase{"PrefixBinarySearchWithCase", Rule::Prefix, SortedCS, CS, false, "Al", {"Alan", "Albert"}},
        EngineCase{"PrefixBinarySearchWrongCase", Rule::Prefix, SortedCS, CS, false, "al", {}},
        EngineCase{"PrefixBinarySearchDescending", Rule::Prefix, SortedCI, CI, true, "al", {"Albert", "Alan"}},
        EngineCase{"PrefixBinarySearchNothing", Rule::Prefix, SortedCI, CI, false, "c", {}},
        EngineCase{"PrefixBinarySearchPastTheEnd", Rule::Prefix, SortedCI, CI, true, "zz", {}},
        EngineCase{"EmptyPrefixListsEveryRow", Rule::Substring, Unsorted, CI, false, "",
                   {"Alan", "Albert", "Bob", "Dora", "Walter"}},
        EngineCase{"EmptyPrefixSorted", Rule::Prefix, SortedCI, CI, true, "",
                   {"Walter", "Dora", "Bob", "Albert", "Alan"}}),
    [](const ::testing::TestParamInfo<EngineCase>& info) { return std::string(info.param.name); });

// A list model that counts what is read from it.
class CountingModel : public QStringListModel
{
public:
    using QStringListModel::QStringListModel;
    // Counts calls for any role, including those that come from the test's own look at the
    // results.
    QVariant data(const QModelIndex& index, int role) const override
    {
        ++reads;
        return QStringListModel::data(index, role);
    }
    // Mutable because data() is const. Tests set it back to 0 right before the step they measure.
    mutable int reads = 0;
};

// Both passes find the same number of rows for "Ab" and "ab", but for different reasons. Ignoring
// case, the two keys mean the same rows, "Abby" and "abe". With case, "Ab" finds only "Abby" and
// "ab" only "abe", so a shared entry would give the wrong row.
TEST(CompletionCache, KeysDifferingInCaseShareAnEntryOnlyWhenCaseIsIgnored)
{
    for (const Qt::CaseSensitivity cs : {Qt::CaseInsensitive, Qt::CaseSensitive}) {
        SCOPED_TRACE(cs);
        CountingModel source({QStringLiteral("Abby"), QStringLiteral("abe"), QStringLiteral("Carl")});
        KexiCompleter completer(&source);
        completer.setCaseSensitivity(cs);
        completer.setCompletionPrefix(QStringLiteral("Ab"));
        const int found = completer.completionModel()->rowCount();
        EXPECT_EQ(found, cs == Qt::CaseInsensitive ? 2 : 1);

        source.reads = 0;
        completer.setCompletionPrefix(QStringLiteral("ab"));
        // Only the row count is asked for: reading the texts with listed() would call the source's
        // data() and spoil the check for zero reads.
        EXPECT_EQ(completer.completionModel()->rowCount(), found);
        if (cs == Qt::CaseInsensitive)
            EXPECT_EQ(source.reads, 0);
        else
            EXPECT_GT(source.reads, 0);
    }
}

TEST(CompletionCache, ALongerKeyUnderAKnownEmptyOneReadsNothing)
{
    CountingModel source({QStringLiteral("Abby"), QStringLiteral("abe"), QStringLiteral("Carl")});
    KexiCompleter completer(&source);
    // With the substring rule a text that contains "zqx" also contains "zq". Since "zq" is known
    // to match nothing, the longer key needs no look at the source.
    completer.setSubstringCompletion(true);
    completer.setCompletionPrefix(QStringLiteral("zq"));
    EXPECT_EQ(completer.completionModel()->rowCount(), 0);

    source.reads = 0;
    completer.setCompletionPrefix(QStringLiteral("zqx"));
    EXPECT_EQ(completer.completionModel()->rowCount(), 0);
    EXPECT_EQ(source.reads, 0);
    // That proof is not kept as an entry of its own.
    EXPECT_FALSE(engineOf(completer)->cache.value(QModelIndex()).contains(QStringLiteral("zqx")));

    // A longer key under a known one reads only the shorter key's rows.
    completer.setCompletionPrefix(QStringLiteral("b"));
    // "b" is in "Abby" and "abe". Asking for the count here completes the search for the short key
    // before the counter is reset.
    EXPECT_EQ(completer.completionModel()->rowCount(), 2);
    source.reads = 0;
    completer.setCompletionPrefix(QStringLiteral("bb"));
    EXPECT_EQ(listed(completer.completionModel()), QStringList{QStringLiteral("Abby")});
    // At most two reads to test the rows known for "b" against "bb", and one by listed() for the
    // single match. A fresh scan would have to read "Carl" as well.
    EXPECT_LE(source.reads, 2 + 1);
}

TEST(CompletionSource, InsertedRowsAreFilteredAndAnnouncedAndADestroyedSourceEmptiesTheList)
{
    auto source = std::make_unique<QStringListModel>(QStringList{QStringLiteral("Alan"), QStringLiteral("Bob")});
    KexiCompleter completer(source.get());
    QAbstractItemModelTester tester(completer.completionModel(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy added(static_cast<KexiCompletionModel*>(completer.completionModel()), &KexiCompletionModel::rowsAdded);
    completer.setCompletionPrefix(QStringLiteral("A"));
    ASSERT_EQ(listed(completer.completionModel()), QStringList{QStringLiteral("Alan")});

    // The new row is empty at first and does not match "A"; it enters the list only when its text
    // is set. The two source changes together must give one rowsAdded.
    source->insertRows(2, 1);
    source->setData(source->index(2), QStringLiteral("Amy"));
    EXPECT_EQ(added.count(), 1);
    EXPECT_EQ(listed(completer.completionModel()), (QStringList{QStringLiteral("Alan"), QStringLiteral("Amy")}));

    // The completer lives on without its source. The completion model must then answer as empty,
    // and model() gives null, not the shared empty model that a completer created without a source
    // has.
    source.reset();
    EXPECT_EQ(completer.completionModel()->rowCount(), 0);
    EXPECT_EQ(completer.completionModel()->columnCount(), 0);
    EXPECT_EQ(completer.model(), nullptr);
    EXPECT_FALSE(completer.completionModel()->index(0, 0).isValid());
}

TEST(CompletionSource, WithoutAModelTheSharedEmptyOneStandsIn)
{
    KexiCompleter completer;
    EXPECT_EQ(completer.model(), KexiEmptyItemModel::instance());
    completer.setCompletionPrefix(QStringLiteral("a"));
    EXPECT_EQ(completer.completionModel()->rowCount(), 0);

    // A list given to the completer belongs to it and goes when replaced.
    KexiCompleter owning(QStringList{QStringLiteral("Alan")});
    // A QPointer turns null when its object is deleted, which shows that replacing the model
    // destroyed the list the completer had made for itself. `other` was passed in as a model and
    // stays the test's own.
    QPointer<QAbstractItemModel> list = owning.model();
    QStringListModel other;
    owning.setModel(&other);
    EXPECT_TRUE(list.isNull());
}

TEST(CompletionSource, UnfilteredModeListsEveryRowAndFollowsAnEmptySource)
{
    QStringListModel source({QStringLiteral("Alan"), QStringLiteral("Bob"), QStringLiteral("Carl")});
    KexiCompleter completer(&source);
    completer.setCompletionMode(KexiCompleter::UnfilteredPopupCompletion);
    completer.setCompletionPrefix(QStringLiteral("B"));
    EXPECT_EQ(completer.completionModel()->rowCount(), 3);
    // All three rows are listed, yet the prefix still picks the current one: "Bob" in row 1.
    EXPECT_EQ(completer.currentIndex().row(), 1);

    QStringListModel empty;
    // The new source takes effect under the mode and prefix already set; none of the old source's
    // three rows may remain.
    completer.setModel(&empty);
    EXPECT_EQ(completer.completionModel()->rowCount(), 0);
    EXPECT_FALSE(completer.completionModel()->hasChildren());
}

} // namespace

// A completer whose parts are separated by "/": the earlier parts descend by
// their exact match, the last one is matched under the parent reached, and
// root rows that match the whole typed text come first.
class PathCompleter : public KexiCompleter
{
public:
    using KexiCompleter::KexiCompleter;
    // "Ward/A" becomes "Ward" and "A". A text without a slash gives a single part and is matched
    // among the root rows.
    QStringList splitPath(const QString& path) const override { return path.split(QLatin1Char('/')); }
};

TEST(CompletionPaths, EarlierPartsDescendAndRootRowsMatchingTheWholeTextComeFirst)
{
    QStandardItemModel tree;
    auto* ward = new QStandardItem(QStringLiteral("Ward"));
    ward->appendRow(new QStandardItem(QStringLiteral("Ann")));
    ward->appendRow(new QStandardItem(QStringLiteral("Bob")));
    tree.appendRow(ward);
    // A root row whose own text holds the separator. It can be found only by comparing the whole
    // typed text, since the split parts lead to the children of "Ward".
    tree.appendRow(new QStandardItem(QStringLiteral("Ward/Annex")));
    PathCompleter completer(&tree);
    QAbstractItemModelTester tester(completer.completionModel(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);

    completer.setCompletionPrefix(QStringLiteral("Ward/A"));
    // The list joins rows from two levels: "Ward/Annex" matches all of "Ward/A" at the root, and
    // "Ann" matches "A" under "Ward".
    EXPECT_EQ(listed(completer.completionModel()), (QStringList{QStringLiteral("Ward/Annex"), QStringLiteral("Ann")}));
    completer.setCompletionPrefix(QStringLiteral("Ward/B"));
    EXPECT_EQ(listed(completer.completionModel()), QStringList{QStringLiteral("Bob")});
    completer.setCompletionPrefix(QStringLiteral("Clinic/A"));
    // No root row is "Clinic", so there is no parent to descend to. "Ann" must not show up just
    // because the last part, "A", would match it.
    EXPECT_TRUE(listed(completer.completionModel()).isEmpty());
}
