// The notice after "Delete all data", alone.

#include "application/DataDeletedNotice.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>

#include <gtest/gtest.h>

namespace {

// Shows the notice once for a successful deletion and once for a failed one, and checks that
// show() returns at once with a visible box that deletes itself when closed.
TEST(DataDeletedNotice, SaysWhatWentOrThatItFailedWithoutBlocking)
{
    // QApplication takes argc by reference and keeps using argv, so both must outlive it.
    int argc = 1;
    char programName[] = "application_tests";
    char* argv[] = {programName, nullptr};
    QApplication application(argc, argv);
    // The second path holds markup characters, which only a plain text box shows as they are.
    const QStringList removed{QStringLiteral("/home/ann/.local/kivo/ann.db"),
                              QStringLiteral("/home/ann/keys/<b>&")};
    QPointer<QMessageBox> box = DataDeletedNotice::show(true, removed);
    ASSERT_FALSE(box.isNull());
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->objectName(), QStringLiteral("dataDeletedBox"));
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->detailedText(), QDir::toNativeSeparators(removed.at(0)) + QLatin1Char('\n') +
                                       QDir::toNativeSeparators(removed.at(1)));
    box->close();
    // Closed, it goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(box.isNull());

    box = DataDeletedNotice::show(false, {});
    ASSERT_FALSE(box.isNull());
    EXPECT_EQ(box->objectName(), QStringLiteral("databaseNotDeletedBox"));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->text(), QStringLiteral("Could not delete the database"));
    // This box is never closed, so it is deleted by hand while the application object still
    // exists.
    delete box.data();
}

} // namespace
