// The JSON tree: its rows, values, pictures and colours, and the key and
// value search with its marks, under Qt's model checker.
#include "debug/json/JsonModel.h"

#include "debug/json/DebugJsonResources.h"
#include "debug/json/JsonSyntaxHighlighter.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QIcon>
#include <QImage>
#include <QSignalSpy>

#include <memory>

namespace kivo::test {
namespace {

// Runs each test with Qt's model tester attached to the model, so every parse and search is also
// checked against the item model rules. In Fatal mode a broken rule aborts the run instead of
// being logged.
class JsonModelTest : public ::testing::Test
{
protected:
    JsonModelTest() : tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal) {}

    // Declared before the tester, which receives its address on construction. Members are
    // destroyed in reverse order, so the tester goes first and never watches a dead model.
    JsonModel model;
    QAbstractItemModelTester tester;
};

// "dot", "square" or "two" for the picture of column 0; "?" for another.
std::string iconName(const QModelIndex& index)
{
    // The pictures are read from resource paths, so the resources have to be registered before the
    // first icon is loaded.
    DebugJsonResources::ensureRegistered();
    // QIcon has no equality operator, so the shown icon and the candidates are both rendered at 16
    // pixels and compared as images.
    const QImage shown = index.data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage();
    const struct
    {
        const char* name;
        const char* path;
    } icons[] = {{"dot", ":/gfx/json/BlueDot.png"},
                 {"square", ":/gfx/json/BlueSquare.png"},
                 {"two", ":/gfx/json/TwoSquare.png"}};
    for (const auto& icon : icons) {
        // A row without an icon gives a null image, and so would a picture that failed to load.
        // Two null images compare equal, so without this test such a row would pass as "dot".
        if (!shown.isNull() && shown == QIcon(QLatin1String(icon.path)).pixmap(16).toImage())
            return icon.name;
    }
    return "?";
}

// One line per row, depth-first: indentation, key, "=", the value's text and the picture.
void dump(const QAbstractItemModel& model, const QModelIndex& parent, int depth, std::string& out)
{
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex key = model.index(row, 0, parent);
        const QModelIndex value = model.index(row, 1, parent);
        // A row at depth 1 with key "[0]", value 1 and the dot becomes " [0]=1 dot" and a newline,
        // which is the form of the expected trees below.
        out += std::string(size_t(depth), ' ') + key.data().toString().toStdString() + "=" +
               value.data().toString().toStdString() + " " + iconName(key) + "\n";
        // Children are asked for under the column 0 index, since by Qt's convention only the first
        // column has children.
        dump(model, key, depth + 1, out);
    }
}

std::string dump(const QAbstractItemModel& model)
{
    std::string out;
    dump(model, QModelIndex(), 0, out);
    return out;
}

// The rows whose cell in `column` has the found background, as "key" paths.
void marked(const QAbstractItemModel& model, const QModelIndex& parent, int column, QStringList& out)
{
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex key = model.index(row, 0, parent);
        const QVariant background = model.index(row, column, parent).data(Qt::BackgroundRole);
        if (background.isValid()) {
            // A marked cell must also be yellow. As this sits in the helper, each test that
            // collects marks checks the colour along the way.
            EXPECT_EQ(background.value<QBrush>().color(), QColor(Qt::yellow));
            out << key.data().toString();
        }
        // Descends even when the row itself is unmarked, so a match deep in the tree is found. The
        // result is in depth-first row order and holds bare keys, not full paths.
        marked(model, key, column, out);
    }
}

QStringList marked(const QAbstractItemModel& model, int column)
{
    QStringList out;
    marked(model, QModelIndex(), column, out);
    return out;
}

QColor foreground(const QModelIndex& index)
{
    // A cell without a brush gives an invalid QColor, which equals none of the highlighter's
    // colours, so a missing colour fails the comparison.
    const QVariant brush = index.data(Qt::ForegroundRole);
    return brush.isValid() ? brush.value<QBrush>().color() : QColor();
}

TEST_F(JsonModelTest, BuildsTheTreeOfEachKindOfDocument)
{
    const struct
    {
        QString json;
        const char* tree;
    } cases[] = {
        {QStringLiteral("[1,2]"), "(root value)=[array of 2 items] square\n [0]=1 dot\n [1]=2 dot\n"},
        {QStringLiteral("5"), "(root value)=5 dot\n"},
        {QStringLiteral("null"), "(root value)= dot\n"},
        {QStringLiteral("[[1]]"), "(root value)=[array of 1 items] square\n [0]= square\n  [0]=1 dot\n"},
        // Sorted by key, upper case first; not in the document's order.
        {QStringLiteral(R"({"b":1,"a":2,"B":3})"), "B=3 dot\na=2 dot\nb=1 dot\n"},
        {QStringLiteral(R"({"o":{"x":true,"n":null},"s":"t","e":[]})"),
         "e=[array of 0 items] square\no= two\n n= dot\n x=true dot\ns=t dot\n"},
        {QStringLiteral(R"([{"k":"v"}])"), "(root value)=[array of 1 items] square\n [0]= two\n  k=v dot\n"},
        {QStringLiteral("{}"), ""},
        {QStringLiteral("not json"), ""},
        {QStringLiteral("{\"a\":"), ""},
        {QLatin1String(""), ""},
        // A null text reads as an empty document.
        {QString(), "(root value)= dot\n"},
    };
    // One model parses all the cases in turn, so each expected tree also proves that nothing is
    // left of the tree before it.
    for (const auto& c : cases) {
        model.parse(c.json);
        EXPECT_EQ(dump(model), c.tree) << c.json.toStdString();
    }
}

TEST_F(JsonModelTest, NumbersKeepTheirValueAndColour)
{
    // The timestamp does not fit in 32 bits, so reading it back whole shows that the value was not
    // squeezed through an int.
    model.parse(QStringLiteral(
        R"({"timestamp":1734180000123,"exponent":1.5e3,"negative":-7,"ratio":0.25,"flag":false,"name":"x","none":null})"));
    // Looks the value cells up by key, because rows are sorted by name and not in the order
    // written. The stored indexes stay usable only as long as the model is not parsed again.
    QMap<QString, QModelIndex> values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.insert(model.index(row, 0).data().toString(), model.index(row, 1));

    EXPECT_EQ(values["timestamp"].data().toLongLong(), 1734180000123LL);
    EXPECT_EQ(values["exponent"].data().toDouble(), 1500.0);
    EXPECT_EQ(values["negative"].data().toInt(), -7);
    EXPECT_EQ(values["ratio"].data().toDouble(), 0.25);
    for (const char* number : {"timestamp", "exponent", "negative", "ratio"})
        EXPECT_EQ(foreground(values[number]), JsonSyntaxHighlighter::numberColor()) << number;
    EXPECT_EQ(foreground(values["flag"]), JsonSyntaxHighlighter::booleanColor());
    EXPECT_EQ(foreground(values["name"]), JsonSyntaxHighlighter::stringColor());
    EXPECT_FALSE(values["none"].data(Qt::ForegroundRole).isValid());
    // Row 0 is "exponent" after sorting. Its value is coloured as a number, but the key beside it
    // has no colour of its own.
    EXPECT_FALSE(model.index(0, 0).data(Qt::ForegroundRole).isValid());
}

TEST_F(JsonModelTest, ArraysAndObjectsHaveNoValueColour)
{
    model.parse(QStringLiteral(R"({"list":[1],"object":{}})"));
    EXPECT_FALSE(model.index(0, 1).data(Qt::ForegroundRole).isValid());
    EXPECT_FALSE(model.index(1, 1).data(Qt::ForegroundRole).isValid());
}

TEST_F(JsonModelTest, ShowsTheHeadersAndNeverEdits)
{
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Value"));
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    model.parse(QStringLiteral(R"({"a":1})"));
    // Compared for equality, so an added flag such as Qt::ItemIsEditable would fail here.
    EXPECT_EQ(model.flags(model.index(0, 1)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);
    // The document gives one row and two columns, so row 1 and column 2 are the first positions
    // out of range.
    EXPECT_FALSE(model.index(1, 0).isValid());
    EXPECT_FALSE(model.index(0, 2).isValid());
}

TEST_F(JsonModelTest, ValueSearchMarksValuesThatBeginWithTheTextInAnyCase)
{
    model.parse(QStringLiteral(
        R"({"a":true,"b":"Trace","c":"xtr","d":false,"e":["tr1",true,[2]],"f":{"g":"TRUE"},"n":null})"));
    // The five are a, b, the first two elements of e, and g inside f. "xtr" holds the text but
    // does not begin with it, and booleans match through their text, "true".
    EXPECT_EQ(model.findValue(QStringLiteral("TR")), 5);
    EXPECT_EQ(marked(model, 1), (QStringList{"a", "b", "[0]", "[1]", "g"}));
    // Only the value column is marked for a value search.
    EXPECT_TRUE(marked(model, 0).isEmpty());

    // Array members of objects by their item count; objects and arrays in arrays never.
    model.parse(QStringLiteral(R"({"x":[1],"y":{"z":[]},"w":[[1]]})"));
    // w, x and z show "[array of 1 items]" or "[array of 0 items]" and match. The inner array of w
    // and the object y have an empty value text, so they do not.
    EXPECT_EQ(model.findValue(QStringLiteral("[ar")), 3);
    EXPECT_EQ(marked(model, 1), (QStringList{"w", "x", "z"}));
}

TEST_F(JsonModelTest, KeySearchMarksArrayElementsByTheirIndexText)
{
    QStringList elements;
    for (int i = 0; i < 21; ++i)
        elements << QString::number(i);
    model.parse(QLatin1Char('[') + elements.join(QLatin1Char(',')) + QLatin1Char(']'));
    // Elements 0 to 20 have the keys "[0]" to "[20]". "[1" begins "[1]" and the ten from "[10]" to
    // "[19]", which makes 11; "(root value)" does not match.
    EXPECT_EQ(model.findKey(QStringLiteral("[1")), 11);
    EXPECT_EQ(marked(model, 0),
              (QStringList{"[1]", "[10]", "[11]", "[12]", "[13]", "[14]", "[15]", "[16]", "[17]", "[18]", "[19]"}));
    EXPECT_TRUE(marked(model, 1).isEmpty());
}

TEST_F(JsonModelTest, AnEmptyKeySearchMarksTheVisibleRowsOnly)
{
    model.parse(QStringLiteral(R"({"a":{"b":1},"c":2})"));
    // The invisible root is no row: three rows, three marks.
    EXPECT_EQ(model.findKey(QLatin1String("")), 3);
}

TEST_F(JsonModelTest, AnActiveSearchMarksEachNewTree)
{
    model.parse(QStringLiteral(R"({"id":1})"));
    EXPECT_EQ(model.findKey(QStringLiteral("ID")), 1);

    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.parse(QStringLiteral(R"({"identity":"x","other":{"id":2},"name":"id"})"));
    // The new tree and its marks arrive in a single reset, so a view never shows the tree without
    // them.
    EXPECT_EQ(resets.count(), 1);
    // "ID" is matched in any case against "identity" and the nested "id". The member "name" has
    // the value "id", but a key search does not look at values.
    EXPECT_EQ(marked(model, 0), (QStringList{"identity", "id"}));
    // No text is passed, so the count comes from the search text kept since findKey.
    EXPECT_EQ(model.search(JsonModel::Key, false), 2);

    // Text that is no JSON: no rows, the search stays.
    model.parse(QStringLiteral("<html>"));
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.searchType(), JsonModel::Key);
    EXPECT_EQ(model.search(JsonModel::Key, true), 0);
}

TEST_F(JsonModelTest, TheViewIsResetOnlyWhenTheMarksChange)
{
    model.parse(QStringLiteral(R"({"alpha":1,"beta":2})"));
    // Created after the parse, so that only resets caused by searching are counted.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    EXPECT_EQ(model.findKey(QStringLiteral("al")), 1);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model.findKey(QStringLiteral("al")), 1);
    EXPECT_EQ(resets.count(), 1);
    // The same marks under another type still repaint: the column changes.
    EXPECT_EQ(model.findValue(QStringLiteral("1")), 1);
    EXPECT_EQ(resets.count(), 2);
    // Still one match, but the mark moves from alpha to beta. Comparing only the number of matches
    // would miss this change and leave the old row marked in the view.
    EXPECT_EQ(model.findValue(QStringLiteral("2")), 1);
    EXPECT_EQ(resets.count(), 3);

    model.clearSearch();
    EXPECT_EQ(resets.count(), 4);
    EXPECT_EQ(model.searchType(), JsonModel::None);
    EXPECT_TRUE(model.searchText().isNull());
    EXPECT_TRUE(marked(model, 1).isEmpty());
    // Nothing is marked any more, so clearing again must not reset the view. A needless reset
    // would cost an attached view its selection and expanded rows.
    model.clearSearch();
    EXPECT_EQ(resets.count(), 4);
}

TEST_F(JsonModelTest, PathSearchMarksNothing)
{
    model.parse(QStringLiteral(R"({"a":{"b":1}})"));
    // Leaves a mark on "a" first, so the checks below also show that switching to a path search
    // takes old marks away.
    model.findKey(QStringLiteral("a"));
    EXPECT_EQ(model.findPath(QStringLiteral("$.a.b")), 0);
    EXPECT_EQ(model.searchType(), JsonModel::Path);
    EXPECT_TRUE(marked(model, 0).isEmpty());
    EXPECT_TRUE(marked(model, 1).isEmpty());
}

} // namespace
} // namespace kivo::test
