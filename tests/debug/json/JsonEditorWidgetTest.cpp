// The JSON viewer panel: the text as it is given, the items in call order,
// and the two buttons acting on the whole tree.
#include "debug/json/JsonEditorWidget.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>

namespace {

TEST(JsonEditorWidgetTest, ShowsTheTextAndTheItemsAndFoldsTheWholeTree)
{
    JsonEditorWidget panel;
    EXPECT_EQ(panel.windowTitle(), QStringLiteral("JSON Viewer"));
    EXPECT_EQ(panel.findChild<QTabWidget*>(QStringLiteral("tabWidget"))->currentIndex(), 0);

    // Rich-text markup stays text.
    const QString text = QStringLiteral("{\"name\": \"<b>&amp;</b>\", \"long\": \"%1\"}").arg(QString(500, 'x'));
    // Were the text taken as HTML, the b tags would vanish and &amp; would shrink to a bare &, so
    // the plain text read back would no longer equal the input. The 500 x's make one very long
    // line for the no-wrap check.
    panel.setText(text);
    auto* edit = panel.findChild<QTextEdit*>(QStringLiteral("textEdit"));
    EXPECT_EQ(edit->toPlainText(), text);
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_EQ(edit->lineWrapMode(), QTextEdit::NoWrap);

    // The test keeps its pointers to these items and asks them for their state after the clicks,
    // so the panel has to insert the very items it is given, not copies of them.
    auto* first = new QTreeWidgetItem({QStringLiteral("a"), QString(), QStringLiteral("object")});
    auto* child = new QTreeWidgetItem(first, {QStringLiteral("b"), QString(), QStringLiteral("array")});
    auto* grandchild = new QTreeWidgetItem(child, {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("int")});
    panel.addTopLevelItem(first);
    panel.addTopLevelItem(new QTreeWidgetItem({QStringLiteral("z"), QStringLiteral("2"), QStringLiteral("int")}));
    auto* tree = panel.findChild<QTreeWidget*>(QStringLiteral("treeWidget"));
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("a"));
    EXPECT_EQ(tree->topLevelItem(1)->text(0), QStringLiteral("z"));
    EXPECT_EQ(tree->headerItem()->text(2), QStringLiteral("Type"));
    EXPECT_EQ(grandchild->text(1), QStringLiteral("1"));

    // Both levels are checked because opening only the top-level items would leave "b" closed.
    // Each of the two has a child of its own, so there is something to fold.
    panel.findChild<QPushButton*>(QStringLiteral("expandButton"))->click();
    EXPECT_TRUE(first->isExpanded());
    EXPECT_TRUE(child->isExpanded());
    panel.findChild<QPushButton*>(QStringLiteral("collapseButton"))->click();
    EXPECT_FALSE(first->isExpanded());
    EXPECT_FALSE(child->isExpanded());
}

} // namespace
