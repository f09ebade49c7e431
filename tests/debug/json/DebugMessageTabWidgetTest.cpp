// The detail pane of the log viewers: headers of HTTP and SIP texts, the JSON
// part of a body, the lazy filling of its tabs and the find bar of the tree.
#include "debug/json/DebugMessageTabWidget.h"

#include "debug/json/JsonModel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>

#include <utility>
#include <vector>

namespace kivo::test {
namespace {

using Rows = std::vector<std::pair<QString, QString>>;

// The headers are neither sorted nor in one letter case, and an empty line parts them from a JSON
// body.
const QString loginRequest = QStringLiteral("POST /services/login HTTP/1.1\n"
                                            "User-Agent: kivo 2.0.0\n"
                                            "content-type: application/json\n"
                                            "Authorization: Basic a2V5\n"
                                            "Accept: */*\n"
                                            "\n"
                                            R"({"Message":{"Type":"request","Data":{"username":"alice"}}})");

// Each test works on a pane of its own. The pane fills a tab only when it is shown, so tests
// switch tabs before they read a text edit or the tree, while headerRows() needs no switch.
class DebugMessageTabWidgetTest : public ::testing::Test
{
protected:
    // Takes the tree out of the pane and the model out of the tree, so the pane must set its
    // JsonModel on the view while it is being built. The tester then watches the model throughout
    // every test and aborts on the first broken model rule.
    DebugMessageTabWidgetTest()
        : tree(*pane.findChild<QTreeView*>(QStringLiteral("jsonTreeView"))),
          model(*static_cast<JsonModel*>(tree.model())),
          tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal)
    {
    }

    template <typename T> T& child(const char* name)
    {
        T* widget = pane.findChild<T*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return *widget;
    }

    QWidget& tab(const char* name) { return child<QWidget>(name); }

    Rows headerRows()
    {
        Rows rows;
        QTableWidget* table = pane.headersTable();
        for (int row = 0; row < table->rowCount(); ++row) {
            rows.emplace_back(table->item(row, 0) ? table->item(row, 0)->text() : QStringLiteral("<none>"),
                              table->item(row, 1) ? table->item(row, 1)->text() : QStringLiteral("<none>"));
        }
        return rows;
    }

    QString findCount() { return child<QLabel>("jsonFindResultCountLabel").text(); }

    // Sends key presses, so the edit emits the signals of real typing, including textEdited, which
    // setText() does not emit. The old text is cleared first.
    void typeFindText(const QString& text)
    {
        QLineEdit& edit = child<QLineEdit>("jsonFindLineEdit");
        edit.clear();
        QTest::keyClicks(&edit, text);
    }

    // Members are initialised in this order, and tree, model and tester each depend on the one
    // before, so the pane has to stay first.
    DebugMessageTabWidget pane;
    QTreeView& tree;
    JsonModel& model;
    QAbstractItemModelTester tester;
};

TEST_F(DebugMessageTabWidgetTest, HasItsFourTabsWithRawFirst)
{
    ASSERT_EQ(pane.count(), 4);
    EXPECT_EQ(pane.tabText(0), QStringLiteral("Raw"));
    EXPECT_EQ(pane.tabText(1), QStringLiteral("Headers"));
    EXPECT_EQ(pane.tabText(2), QStringLiteral("JSON"));
    EXPECT_EQ(pane.tabText(3), QStringLiteral("JSON Tree"));
    EXPECT_EQ(pane.currentWidget(), &tab("rawTab"));
    EXPECT_EQ(pane.tabPosition(), QTabWidget::South);
    // Dashes on both sides mean that no search is active, unlike "-/0", which is a search without
    // a match.
    EXPECT_EQ(findCount(), QStringLiteral("-/-"));
    EXPECT_TRUE(child<QRadioButton>("jsonFindValueRadioButton").isChecked());
    EXPECT_EQ(tree.columnWidth(0), 300);
}

TEST_F(DebugMessageTabWidgetTest, AnHttpRequestLineComesFirstAndTheHeadersSortWithoutCase)
{
    pane.setRawData(loginRequest);
    // The request line is split at its first blank and stays on top. The rest is sorted without
    // regard to case: content-type comes before User-Agent, while a comparison by character code
    // would put it last.
    EXPECT_EQ(headerRows(), (Rows{{"POST", "/services/login HTTP/1.1"},
                                  {"Accept", "*/*"},
                                  {"Authorization", "Basic a2V5"},
                                  {"content-type", "application/json"},
                                  {"User-Agent", "kivo 2.0.0"}}));

    // Showing the tab is what fills it. The text is indented by four blanks and keeps the order of
    // the source, with Type before Data.
    pane.setCurrentWidget(&tab("jsonTab"));
    EXPECT_EQ(child<QPlainTextEdit>("jsonTextEdit").toPlainText(), QStringLiteral("{\n"
                                                                                  "    \"Message\": {\n"
                                                                                  "        \"Type\": \"request\",\n"
                                                                                  "        \"Data\": {\n"
                                                                                  "            \"username\": \"alice\"\n"
                                                                                  "        }\n"
                                                                                  "    }\n"
                                                                                  "}"));
}

TEST_F(DebugMessageTabWidgetTest, AStatusLineAndLinesWithoutSeparatorSortAmongTheHeaders)
{
    pane.setRawData(QStringLiteral("HTTP/1.1 200 OK\nServer: nginx\nX-Flag\nContent-Length: 2\n\n{}"));
    // The status line has no name and value to split, so it becomes a name with an empty value and
    // is sorted under H, between Content-Length and Server. X-Flag is treated the same way.
    EXPECT_EQ(headerRows(), (Rows{{"Content-Length", "2"}, {"HTTP/1.1 200 OK", ""}, {"Server", "nginx"}, {"X-Flag", ""}}));

    // No empty line: no headers, and the whole text is the body.
    pane.setRawData(QStringLiteral("Server: nginx\n{\"a\":1}"));
    EXPECT_TRUE(headerRows().empty());
    EXPECT_EQ(pane.jsonData(), QStringLiteral("Server: nginx\n{\"a\":1}"));
}

TEST_F(DebugMessageTabWidgetTest, SipMessagesLeaveTheRequestLineOutAndEndTheirHeadersWithCrLf)
{
    // Set before the text, since the mode decides how that text is split.
    pane.setSipMode();
    // The headers end at the first empty line made of CR LF pairs. The two bare line feeds in the
    // body must not be taken for that end.
    pane.setRawData(QStringLiteral("MESSAGE sip:bob@example.test SIP/2.0\r\n"
                                   "Via: SIP/2.0/TLS 10.0.0.1;branch=z9hG4bK1\r\n"
                                   "Call-ID: 8d1c\r\n"
                                   "Content-Type: application/octet-stream\r\n"
                                   "\r\n"
                                   "QUJD\n\nREVG"));
    // The MESSAGE line is missing here, while in HTTP mode the request line is the first row.
    EXPECT_EQ(headerRows(), (Rows{{"Call-ID", "8d1c"},
                                  {"Content-Type", "application/octet-stream"},
                                  {"Via", "SIP/2.0/TLS 10.0.0.1;branch=z9hG4bK1"}}));
    EXPECT_EQ(pane.jsonData(), QStringLiteral("QUJD\n\nREVG"));
    // The decrypted body, as the SIP log hands it over, wins over the raw one.
    pane.setJsonData(QStringLiteral(R"({"Message":{"Type":"u2u"}})"));
    EXPECT_EQ(pane.jsonData(), QStringLiteral(R"({"Message":{"Type":"u2u"}})"));
}

TEST_F(DebugMessageTabWidgetTest, FindsTheJsonPartOfTheText)
{
    const QString marker = DebugMessageTabWidget::multipartJsonMarker;
    const struct
    {
        // json is what setJsonData() gets. It wins over the body if it has any text; null and
        // empty both fall back to the body. If the body opens with the marker, the JSON runs from
        // there to the next marker, or to the end if there is none, without the part's own
        // headers. So marker, {"a":1}, marker and further text give just {"a":1} and its line
        // feed.
        QString raw;
        QString json;
        QString expected;
    } cases[] = {
        {QStringLiteral("A: b\n\n{\"body\":1}"), QString(), QStringLiteral("{\"body\":1}")},
        {QStringLiteral("A: b\n\n{\"body\":1}"), QStringLiteral("{\"own\":2}"), QStringLiteral("{\"own\":2}")},
        {QStringLiteral("A: b\n\n{\"body\":1}"), QLatin1String(""), QStringLiteral("{\"body\":1}")},
        {QStringLiteral("A: b\n\n") + marker + QStringLiteral("{\"a\":1}\n") + marker +
             QStringLiteral("---data-simplified-for-log---\n"),
         QString(), QStringLiteral("{\"a\":1}\n")},
        {QStringLiteral("A: b\n\n") + marker + QStringLiteral("{\"a\":1}"), QString(), QStringLiteral("{\"a\":1}")},
        // The web client logs the part's own headers before its JSON.
        {QStringLiteral("A: b\n\n") + marker +
             QStringLiteral("Content-Disposition: form-data; name=\"json\"\nContent-Type: application/json\n\n"
                            "{\"a\":1}\n") +
             marker,
         QString(), QStringLiteral("{\"a\":1}\n")},
        // A marker that does not open the body is part of it.
        {QStringLiteral("A: b\n\nx") + marker, QString(), QStringLiteral("x") + marker},
        {QStringLiteral("{\"no\":\"headers\"}"), QString(), QStringLiteral("{\"no\":\"headers\"}")},
    };
    for (const auto& c : cases) {
        // Both values are set for each case, so nothing is left from the one before. The JSON data
        // comes first and has to survive the new raw text, as the second case shows.
        pane.setJsonData(c.json);
        pane.setRawData(c.raw);
        EXPECT_EQ(pane.jsonData(), c.expected) << c.raw.toStdString();
    }
}

TEST_F(DebugMessageTabWidgetTest, WithoutHeadersTheWholeTextIsTheBody)
{
    pane.removeHeadersTab();
    EXPECT_EQ(pane.count(), 3);
    // Removing a tab does not delete its page: the page is still found by name but no longer has
    // an index.
    EXPECT_EQ(pane.indexOf(&tab("headersTab")), -1);
    pane.setRawData(QStringLiteral("A: b\n\n{}"));
    // With the tab gone the text is not split at its empty line, so "A: b" stays part of the body.
    EXPECT_EQ(pane.jsonData(), QStringLiteral("A: b\n\n{}"));
    EXPECT_TRUE(headerRows().empty());
}

TEST_F(DebugMessageTabWidgetTest, OnlyTheTabShownIsFilled)
{
    // Chosen before the text arrives, so the tree is the one tab that gets filled.
    pane.setCurrentWidget(&tab("jsonTreeTab"));
    pane.setRawData(loginRequest);

    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_TRUE(tree.isExpanded(model.index(0, 0)));
    EXPECT_TRUE(child<QPlainTextEdit>("rawTextEdit").toPlainText().isEmpty());
    EXPECT_TRUE(child<QPlainTextEdit>("jsonTextEdit").toPlainText().isEmpty());
    // Reads the child table directly, because going through headersTable() would not show whether
    // the table had been left empty.
    EXPECT_EQ(child<QTableWidget>("headersTableWidget").rowCount(), 0);

    pane.setCurrentWidget(&tab("rawTab"));
    EXPECT_EQ(child<QPlainTextEdit>("rawTextEdit").toPlainText(), loginRequest);
    EXPECT_TRUE(child<QPlainTextEdit>("jsonTextEdit").toPlainText().isEmpty());

    // A tab already filled is not filled again for the same text.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    pane.setCurrentWidget(&tab("jsonTreeTab"));
    // The model would emit a reset if the same text were parsed again.
    EXPECT_EQ(resets.count(), 0);

    // New JSON data refills the JSON tabs only.
    pane.setCurrentWidget(&tab("rawTab"));
    // A mark that refilling the raw tab would overwrite.
    child<QPlainTextEdit>("rawTextEdit").setPlainText(QStringLiteral("kept"));
    pane.setJsonData(QStringLiteral("[1,2,3]"));
    EXPECT_EQ(child<QPlainTextEdit>("rawTextEdit").toPlainText(), QStringLiteral("kept"));
    pane.setCurrentWidget(&tab("jsonTreeTab"));
    // The new data arrived while the raw tab was showing. The tree is refilled once, when its tab
    // is shown.
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 3);
}

TEST_F(DebugMessageTabWidgetTest, TextThatIsNoJsonIsShownUnchanged)
{
    // The body cannot be parsed, so the text tab falls back to the plain body and the tree stays
    // empty.
    pane.setRawData(QStringLiteral("A: b\n\n<html>not json</html>"));
    pane.setCurrentWidget(&tab("jsonTab"));
    EXPECT_EQ(child<QPlainTextEdit>("jsonTextEdit").toPlainText(), QStringLiteral("<html>not json</html>"));
    pane.setCurrentWidget(&tab("jsonTreeTab"));
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(DebugMessageTabWidgetTest, TheHeadersTabIsShownOnceAndHiddenOnce)
{
    pane.setHeadersTabVisible(true);
    EXPECT_EQ(pane.count(), 4);
    pane.setHeadersTabVisible(false);
    // Repeating a call has to change nothing: a second removal must not take another tab away, and
    // a second insertion below must not add the page twice.
    pane.setHeadersTabVisible(false);
    EXPECT_EQ(pane.count(), 3);
    pane.setHeadersTabVisible(true);
    pane.setHeadersTabVisible(true);
    ASSERT_EQ(pane.count(), 4);
    // The page returns to its old place after Raw and is not appended at the end.
    EXPECT_EQ(pane.widget(1), &tab("headersTab"));
    EXPECT_EQ(pane.tabText(1), QStringLiteral("Headers"));
}

TEST_F(DebugMessageTabWidgetTest, TheFindBarSearchesTheTreeAndCounts)
{
    pane.setCurrentWidget(&tab("jsonTreeTab"));
    // The raw literal holds real line breaks, so the empty line in it ends the headers.
    pane.setRawData(QStringLiteral(R"(A: b

{"id":1,"items":[{"id":2},{"id":3}],"identifier":"x"})"));

    child<QRadioButton>("jsonFindKeyRadioButton").click();
    // The blanks around the text are cut off before the search; with them no key would match.
    typeFindText(QStringLiteral(" id "));
    // "id" under the root and in both items; "identifier" too.
    EXPECT_EQ(findCount(), QStringLiteral("-/4"));
    EXPECT_EQ(model.searchType(), JsonModel::Key);
    child<QPushButton>("jsonFindPrevButton").click();
    EXPECT_EQ(findCount(), QStringLiteral("-/4"));
    child<QPushButton>("jsonFindNextButton").click();
    EXPECT_EQ(findCount(), QStringLiteral("-/4"));
    EXPECT_TRUE(tree.isExpanded(model.index(2, 0)));

    // The next entry is marked with the same search.
    pane.setRawData(QStringLiteral("A: b\n\n{\"id\":5}"));
    // The call passes no search text, so the model must still hold "id" from before. It returns
    // the number of matches, here the one key of the new text.
    EXPECT_EQ(model.search(JsonModel::Key, false), 1);

    // Changing the kind of search runs it again with the text already typed. No value contains
    // "id", so the count is 0, and typing 5 then finds the number 5.
    child<QRadioButton>("jsonFindValueRadioButton").click();
    EXPECT_EQ(findCount(), QStringLiteral("-/0"));
    typeFindText(QStringLiteral("5"));
    EXPECT_EQ(findCount(), QStringLiteral("-/1"));

    // "5" does not work as a path, so the count is 0 and the model is left without a search type.
    child<QRadioButton>("jsonFindPathRadioButton").click();
    EXPECT_EQ(findCount(), QStringLiteral("-/0"));
    EXPECT_EQ(model.searchType(), JsonModel::None);

    // Blanks alone count as no text, which ends the search and brings the dashes back.
    typeFindText(QStringLiteral("   "));
    EXPECT_EQ(findCount(), QStringLiteral("-/-"));
    EXPECT_EQ(model.searchType(), JsonModel::None);
}

} // namespace
} // namespace kivo::test
