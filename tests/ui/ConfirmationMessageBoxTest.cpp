// The notice with "Do not show again": OK remembers the box per key, a box
// closed otherwise remembers nothing, and a box without a key can never be
// silenced.
#include "TempHome.h"

#include "ui/ConfirmationMessageBox.h"
#include "util/SettingsHelper.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace kivo::test {
namespace {

class ConfirmationMessageBoxTest : public TempHomeTest
{
protected:
    void SetUp() override { SettingsHelper::setApplicationAndOrganizationNames(); }

    enum class Close { Ok, OkTicked, Escape, Closed };

    // Runs a box for the key; when it shows, it is closed the given way.
    // Returns exec()'s result and whether the box showed.
    std::pair<int, bool> run(const QString& key, Close how)
    {
        ConfirmationMessageBox box;
        box.setMessage(QStringLiteral("Notice"));
        box.setCheckBoxSettingsKey(key);
        bool shown = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (QApplication::activeModalWidget() != &box)
                return;
            poll.stop();
            shown = true;
            EXPECT_FALSE(box.checkBox()->isChecked());
            switch (how) {
            case Close::OkTicked:
                box.checkBox()->setChecked(true);
                [[fallthrough]];
            case Close::Ok:
                QTest::mouseClick(box.findChild<QPushButton*>(QStringLiteral("okPushButton")), Qt::LeftButton);
                break;
            case Close::Escape:
                box.checkBox()->setChecked(true);
                QTest::keyClick(&box, Qt::Key_Escape);
                break;
            case Close::Closed:
                box.checkBox()->setChecked(true);
                box.close();
                break;
            }
        });
        poll.start(5);
        const int result = box.exec();
        return {result, shown};
    }

    static QVariant stored(const QString& key)
    {
        return QSettings().value(QStringLiteral("ConfirmationMessageBox/") + key);
    }
};

TEST_F(ConfirmationMessageBoxTest, OkWithTheBoxTickedSilencesThatKeyOnly)
{
    const struct
    {
        const char* key;
        Close how;
        int result;
        bool shown;
        bool storedTicked; // under the key afterwards
    } rows[] = {
        {"closeToTray", Close::Escape, QDialog::Rejected, true, false},
        {"closeToTray", Close::Closed, QDialog::Rejected, true, false},
        {"closeToTray", Close::Ok, QDialog::Accepted, true, false},
        {"closeToTray", Close::OkTicked, QDialog::Accepted, true, true},
        // Silenced: answered without showing, however it would be closed.
        {"closeToTray", Close::Escape, QDialog::Accepted, false, true},
        // Another key is its own.
        {"otherNotice", Close::Escape, QDialog::Rejected, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        const auto [result, shown] = run(QLatin1String(row.key), row.how);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(shown, row.shown);
        EXPECT_EQ(stored(QLatin1String(row.key)).toBool(), row.storedTicked);
    }
    EXPECT_FALSE(stored(QStringLiteral("otherNotice")).isValid());
}

// Without a key the box still says its notice, but offers no silencing and
// writes nothing, not even under an empty key.
TEST_F(ConfirmationMessageBoxTest, ABoxWithoutAKeyIsShownEveryTimeAndStoresNothing)
{
    for (const char* key : {"", "   "}) {
        SCOPED_TRACE(key);
        ConfirmationMessageBox box;
        box.setCheckBoxSettingsKey(QLatin1String(key));
        EXPECT_TRUE(box.checkBoxSettingsKey().isEmpty());
        EXPECT_TRUE(box.checkBox()->isHidden());
        for (int i = 0; i < 2; ++i) {
            const auto [result, shown] = run(QLatin1String(key), Close::OkTicked);
            EXPECT_EQ(result, QDialog::Accepted);
            EXPECT_TRUE(shown);
        }
    }
    QSettings settings;
    settings.beginGroup(QStringLiteral("ConfirmationMessageBox"));
    EXPECT_TRUE(settings.allKeys().isEmpty());
}

} // namespace
} // namespace kivo::test
