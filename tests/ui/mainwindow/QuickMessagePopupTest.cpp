// The quick messages drop-down over a model in memory: the filter it hands
// on, what adding does, the delete question and its answers, and the text a
// click gives the composer (escaped, so markup in a message stays text).
#include "FakeQuickMessageModel.h"

#include "ui/mainwindow/QuickMessageDelegate.h"
#include "ui/mainwindow/QuickMessagePopup.h"

#include "ui_QuickMessagePopup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

namespace kivo::test {
namespace {

// Drives a QuickMessagePopup through its widgets and public calls, with two injected callbacks in
// place of the outside world: a factory that builds a FakeQuickMessageModel from messages, and a
// question callback that records its text and returns answer. A test types, clicks or calls the
// popup, then reads the result from the model's filter, its added and removed records, or the
// popup's own state. Both callbacks capture the fixture, so TearDown destroys the popup while the
// members they use are still alive.
class QuickMessagePopupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The popup opens and closes with no other window around, so closing it must not make the
        // application quit. TearDown turns the setting back on.
        QApplication::setQuitOnLastWindowClosed(false);
        popup = std::make_unique<QuickMessagePopup>(nullptr, nullptr, [this](WebClient*, QObject* parent) {
            ++modelsMade;
            return new FakeQuickMessageModel(messages, parent);
        });
        popup->setQuestion([this](const QString& text) {
            questions << text;
            return answer;
        });
        // Found by object name, so renaming the field in the form leaves this pointer null.
        lineEdit = popup->findChild<QLineEdit*>(QStringLiteral("lineEdit"));
    }

    void TearDown() override
    {
        popup.reset();
        QApplication::setQuitOnLastWindowClosed(true);
    }

    // The cast is unchecked. It holds because the factory in SetUp makes nothing but fakes.
    FakeQuickMessageModel* model() const { return static_cast<FakeQuickMessageModel*>(popup->model()); }
    QModelIndex cell(int row, int column) const { return popup->model()->index(row, column); }
    void click(int row, int column)
    {
        QTableView* view = popup->tableView();
        // visualRect() is in viewport coordinates, so the click goes to the viewport and not to
        // the table itself.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell(row, column)).center());
    }

    QStringList messages = {QStringLiteral("On my way"), QStringLiteral("Hello there"),
                            QStringLiteral("<b>Bold</b> & co")};
    int modelsMade = 0;
    QStringList questions;
    // False stands for "No", so a test that expects a deletion has to set it first.
    bool answer = false;
    std::unique_ptr<QuickMessagePopup> popup;
    QLineEdit* lineEdit = nullptr;
};

TEST_F(QuickMessagePopupTest, TableShowsTheTextColumnAndTheDeleteColumn)
{
    QTableView* view = popup->tableView();
    EXPECT_TRUE(popup->windowFlags() & Qt::Popup);
    EXPECT_TRUE(view->isColumnHidden(1));
    EXPECT_FALSE(view->isColumnHidden(2));
    EXPECT_EQ(view->horizontalHeader()->sectionSize(2), 21);
    EXPECT_EQ(view->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
    EXPECT_TRUE(view->hasMouseTracking());
    EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(view->itemDelegate()->sizeHint(QStyleOptionViewItem(), cell(0, 0)), QSize(1, 35));
}

TEST_F(QuickMessagePopupTest, TypedFilterIsTrimmedAndLowerCase)
{
    popup->show2();
    lineEdit->setFocus();
    // The typed "  HeLLo " must reach the model as "hello", which matches one of the three
    // messages, "Hello there".
    QTest::keyClicks(lineEdit, QStringLiteral("  HeLLo "));
    EXPECT_EQ(model()->filter(), QStringLiteral("hello"));
    EXPECT_EQ(popup->model()->rowCount(), 1);
}

TEST_F(QuickMessagePopupTest, AddingStoresTheTrimmedTextAndClearsFieldAndFilter)
{
    popup->show2();
    // Only spaces: trimming leaves nothing, so Return must add no message.
    lineEdit->setText(QStringLiteral("   "));
    QTest::keyClick(lineEdit, Qt::Key_Return);
    EXPECT_TRUE(model()->added.isEmpty());

    // A filter is set first so that its clearing can be seen: all 3 + 1 = 4 rows show only once
    // "hello" no longer applies.
    popup->setFilter(QStringLiteral("hello"));
    lineEdit->setText(QStringLiteral("  x "));
    QTest::mouseClick(popup->findChild<QPushButton*>(QStringLiteral("addButton")), Qt::LeftButton);
    EXPECT_EQ(model()->added, QStringList{QStringLiteral("x")});
    EXPECT_TRUE(lineEdit->text().isEmpty());
    EXPECT_TRUE(model()->filter().isEmpty());
    EXPECT_EQ(popup->model()->rowCount(), 4);

    popup->prepend(QStringLiteral("Saved from a message"));
    EXPECT_EQ(model()->all().first(), QStringLiteral("Saved from a message"));
}

TEST_F(QuickMessagePopupTest, DeleteAsksAndRemovesOnlyOnYes)
{
    popup->show2();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup.get()));
    // Column 2 of row 1 is the delete cell of "Hello there". With answer still false, the question
    // is asked but nothing is removed.
    click(1, 2);
    ASSERT_EQ(questions, QStringList{QStringLiteral("Delete message?\nHello there")});
    EXPECT_TRUE(model()->removed.isEmpty());
    EXPECT_TRUE(popup->isVisible()); // shown again after the question
    EXPECT_TRUE(popup->tableView()->selectionModel()->selectedIndexes().isEmpty());

    answer = true;
    click(1, 2);
    EXPECT_EQ(model()->removed, QList<int>{1});
    EXPECT_EQ(model()->all().size(), 2);
    EXPECT_TRUE(popup->isVisible());
}

TEST_F(QuickMessagePopupTest, ClickOnATextHidesThePopupAndHandsTheTextOnEscaped)
{
    QSignalSpy picked(popup.get(), &QuickMessagePopup::quickMessageClicked);
    popup->show2();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup.get()));
    click(0, 0);
    EXPECT_FALSE(popup->isVisible());
    popup->show2();
    click(2, 0);
    ASSERT_EQ(picked.count(), 2);
    EXPECT_EQ(picked.at(0).at(0).toString(), QStringLiteral("On my way"));
    EXPECT_EQ(picked.at(1).at(0).toString(), QStringLiteral("&lt;b&gt;Bold&lt;/b&gt; &amp; co"));
    EXPECT_TRUE(questions.isEmpty());
}

TEST_F(QuickMessagePopupTest, RowsDrawMarkupAsText)
{
    EXPECT_EQ(QuickMessageDelegate::rowHtml(QStringLiteral("<b>Bold</b>"), Qt::white),
              QStringLiteral("<span style='color: #ffffff;'>&lt;b&gt;Bold&lt;/b&gt;</span>"));
}

TEST_F(QuickMessagePopupTest, ReloadBuildsAFreshModelWithTheSameFilter)
{
    // Of the starting messages "way" matches only "On my way". "Way out", added below, makes it
    // two rows after the reload.
    popup->setFilter(QStringLiteral(" WAY"));
    // A QPointer turns null when its object is deleted, so it shows that the old model is already
    // gone when the reload returns.
    QPointer<QAbstractItemModel> old = popup->model();
    messages << QStringLiteral("Way out");
    popup->reloadQuickMessages();
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(modelsMade, 2);
    EXPECT_EQ(model()->filter(), QStringLiteral("way"));
    EXPECT_EQ(popup->model()->rowCount(), 2);
    EXPECT_EQ(popup->tableView()->model(), popup->model());
    // The hidden column and the fixed width must still hold after the view has been given another
    // model.
    EXPECT_TRUE(popup->tableView()->isColumnHidden(1));
    EXPECT_EQ(popup->tableView()->horizontalHeader()->sectionSize(2), 21);
}

} // namespace
} // namespace kivo::test
