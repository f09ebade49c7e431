// The query statistics viewer: its sort rules, the switch, and the export as
// CSV read back by a strict reader.

#include "ViewerTesting.h"

#include "debug/dbview/DatabasePerformanceViewer.h"

#include "EventLoopWait.h"
#include "TempHome.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>

namespace {

using kivo::test::answerMessageBox;
using kivo::test::chooseFile;
using kx::DatabaseBenchmark;

// RFC 4180 records: quoted fields may hold the separator, doubled quotes and
// line breaks; false on anything malformed.
bool readCsv(const QString& text, QChar separator, QList<QStringList>* records)
{
    QStringList record;
    QString field;
    // quoted is true only between an opening quote and its closing one. wasQuoted stays true from
    // the opening quote to the end of the field, so text after the closing quote can be told from
    // an unquoted field.
    bool quoted = false;
    bool wasQuoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // A quote inside a quoted field needs one character of lookahead: in "a""b" the
                // second and third quotes add a single quote and the field becomes a"b. The size
                // check covers a quote that is the last character of the text.
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            // A quote may only open a field, so ab"c is malformed.
            if (!field.isEmpty() || wasQuoted)
                return false;
            quoted = wasQuoted = true;
        } else if (c == separator) {
            record << field;
            field.clear();
            wasQuoted = false;
        } else if (c == QLatin1Char('\n')) {
            // Only a line break outside quotes gets here; one inside quotes was added to the field
            // above.
            record << field;
            *records << record;
            record.clear();
            field.clear();
            wasQuoted = false;
        } else if (c == QLatin1Char('\r') || wasQuoted) {
            // After a closing quote only the separator or a line break may follow: "a"b fails at
            // b. A carriage return is accepted only inside quotes.
            return false;
        } else {
            field += c;
        }
    }
    // Records are appended at line breaks only. A last line without one, such as a;b, leaves b in
    // field and a in record, and the result is false. Empty text is valid and gives no records.
    return !quoted && field.isEmpty() && record.isEmpty();
}

// The statistics and the switch are static state of DatabaseBenchmark, shared by the tests of the
// process. They are therefore cleared before and after each test, and collection is left off at
// the end.
class DatabasePerformanceViewerTest : public kivo::test::TempHomeTest
{
protected:
    void SetUp() override
    {
        DatabaseBenchmark::clearPerformanceStats();
        DatabaseBenchmark::setEnabled(true);
    }
    void TearDown() override
    {
        DatabaseBenchmark::setEnabled(false);
        DatabaseBenchmark::clearPerformanceStats();
    }

    // Display texts of one column from top to bottom, so a comparison checks the row order as well
    // as the values.
    static QStringList column(const QAbstractItemModel* model, int column)
    {
        QStringList texts;
        for (int row = 0; row < model->rowCount(); ++row)
            texts << model->index(row, column).data().toString();
        return texts;
    }

    // The file choice is prepared before the click, because click() runs the export before it
    // returns. The file is read without QIODevice::Text, which would turn CRLF into LF and hide
    // carriage returns from the caller. A file that can't be opened gives an empty string.
    QString exportTo(DatabasePerformanceViewer* viewer, const QString& path)
    {
        const auto chosen = chooseFile(path);
        viewer->findChild<QPushButton*>(QStringLiteral("exportButton"))->click();
        EXPECT_TRUE(*chosen);
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

TEST_F(DatabasePerformanceViewerTest, SortsItsCopyByTheChosenKey)
{
    // Shapes "SELECT :removed FROM q|r": the full texts sort the other way round.
    DatabaseBenchmark::registerInvocation(QStringLiteral("SELECT 'b' FROM q"), 1.0);
    // Run twice, so that total (6.0), average (3.0) and count (2) all differ.
    DatabaseBenchmark::registerInvocation(QStringLiteral("SELECT 'a' FROM r"), 3.0);
    DatabaseBenchmark::registerInvocation(QStringLiteral("SELECT 'a' FROM r"), 3.0);
    DatabaseBenchmark::registerInvocation(QStringLiteral("SELECT x FROM s"), 2.0);

    DatabasePerformanceViewer viewer;
    auto* model = viewer.model();
    // Checks the model's consistency as it changes; in Warning mode a violation is logged and
    // doesn't fail the test.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(model->rowCount(), 0); // until the first reload
    viewer.reload();
    // The first reload sorts by total time, largest first.
    EXPECT_EQ(column(model, 1), (QStringList{"6.000", "2.000", "1.000"}));
    EXPECT_EQ(column(model, 2), (QStringList{"3.000", "2.000", "1.000"}));
    EXPECT_EQ(column(model, 3), (QStringList{"2", "1", "1"}));

    model->sort(5, Qt::AscendingOrder);
    EXPECT_EQ(column(model, 4), (QStringList{"SELECT :removed FROM q", "SELECT :removed FROM r", "SELECT x FROM s"}));
    EXPECT_EQ(column(model, 5), (QStringList{"SELECT 'b' FROM q", "SELECT 'a' FROM r", "SELECT x FROM s"}));

    model->sort(0, Qt::DescendingOrder); // the latest run first
    EXPECT_EQ(column(model, 4), (QStringList{"SELECT x FROM s", "SELECT :removed FROM r", "SELECT :removed FROM q"}));

    // The same column and order again: nothing is sorted.
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    // The spy was made after the earlier sorts, so even one reset here would show.
    model->sort(0, Qt::DescendingOrder);
    EXPECT_EQ(resets.count(), 0);
    // Reload always sorts again, by what is stored.
    DatabaseBenchmark::registerInvocation(QStringLiteral("SELECT y FROM t"), 0.5);
    viewer.reload();
    EXPECT_EQ(resets.count(), 1);
    // The reload kept column 0, descending: the query registered last comes first.
    EXPECT_EQ(column(model, 4).first(), QStringLiteral("SELECT y FROM t"));

    // An unknown column sorts by total time ascending, whatever the order.
    model->sort(9, Qt::DescendingOrder);
    // Descending order would have put 6.000 first.
    EXPECT_EQ(column(model, 1), (QStringList{"0.500", "1.000", "2.000", "6.000"}));

    EXPECT_EQ(model->headerData(5, Qt::Horizontal).toString(), QStringLiteral("Query with arguments"));
    EXPECT_FALSE(model->headerData(0, Qt::Vertical).isValid());
    // A flat table: a valid index has no child rows.
    EXPECT_EQ(model->rowCount(model->index(0, 0)), 0);
}

TEST_F(DatabasePerformanceViewerTest, ClearEmptiesAndTheBoxSwitchesCollection)
{
    // Switched off before the viewer is made, because the box takes its state from the switch at
    // that time.
    DatabaseBenchmark::setEnabled(false);
    DatabasePerformanceViewer viewer;
    auto* box = viewer.findChild<QCheckBox*>(QStringLiteral("enableStatsCheckBox"));
    EXPECT_FALSE(box->isChecked());
    box->click();
    EXPECT_TRUE(DatabaseBenchmark::isEnabled());
    DatabaseBenchmark::registerInvocation(QStringLiteral("SELECT 1"), 0.25);
    box->click();
    EXPECT_FALSE(DatabaseBenchmark::isEnabled());
    DatabaseBenchmark::registerInvocation(QStringLiteral("SELECT 2"), 0.25); // not collected

    viewer.findChild<QPushButton*>(QStringLiteral("reloadButton"))->click();
    // One row only: what was registered while the switch was off is missing. The number stays in
    // the query text, unlike the quoted literals of the sort test.
    EXPECT_EQ(column(viewer.model(), 4), QStringList{"SELECT 1"});
    viewer.findChild<QPushButton*>(QStringLiteral("resetButton"))->click();
    // The reset empties the table without a reload, and the shared statistics with it.
    EXPECT_EQ(viewer.model()->rowCount(), 0);
    EXPECT_FALSE(DatabaseBenchmark::hasPerformanceStats());
}

TEST_F(DatabasePerformanceViewerTest, ExportsValidCsv)
{
    DatabasePerformanceViewer viewer;
    viewer.show();
    const QString header = QStringLiteral("Total Time;Average Time;Invocation Count;Query\n");
    EXPECT_EQ(exportTo(&viewer, home.filePath(QStringLiteral("empty.csv"))), header);

    // Holds the separator, quotes, a line break and a non-ASCII letter, so the export must quote
    // the field, double its quotes and write UTF-8.
    const QString awkward = QStringLiteral("SELECT \"a;b\" FROM t\nWHERE ü = 1");
    DatabaseBenchmark::registerInvocation(QStringLiteral("SELECT 1"), 1.0 / 3.0);
    DatabaseBenchmark::registerInvocation(awkward, 2.0);
    DatabaseBenchmark::registerInvocation(awkward, 0.5);
    // No reload is clicked after the registrations; the export is expected to contain them all the
    // same.
    const QString text = exportTo(&viewer, home.filePath(QStringLiteral("stats.csv")));
    EXPECT_FALSE(text.contains(QLatin1Char('\r')));
    QList<QStringList> records;
    ASSERT_TRUE(readCsv(text, QLatin1Char(';'), &records)) << text.toStdString();
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0], (QStringList{"Total Time", "Average Time", "Invocation Count", "Query"}));
    // 2.0 + 0.5 = 2.5 over two runs gives 1.25. The larger total comes first, and the file has up
    // to six significant digits where the table shows three decimals.
    EXPECT_EQ(records[1], (QStringList{"2.5", "1.25", "2", awkward}));
    EXPECT_EQ(records[2], (QStringList{"0.333333", "0.333333", "1", "SELECT 1"}));
}

TEST_F(DatabasePerformanceViewerTest, AFileThatCannotBeOpenedIsReported)
{
    DatabasePerformanceViewer viewer;
    viewer.show();
    // The folder doesn't exist, so opening the file fails after the choice was made. Both answers
    // are prepared before the click, which runs through the file choice and the message box.
    const auto chosen = chooseFile(QStringLiteral("/nonexistent-folder/stats.csv"));
    const auto box = answerMessageBox();
    viewer.findChild<QPushButton*>(QStringLiteral("exportButton"))->click();
    ASSERT_TRUE(*chosen);
    // The text and title mean something only if the box was shown, so the test stops here
    // otherwise.
    ASSERT_TRUE(box->shown);
    EXPECT_EQ(box->text, QStringLiteral("Cannot open file for writing"));
    EXPECT_EQ(box->title, QStringLiteral("riruDODEVAR"));
}

} // namespace
