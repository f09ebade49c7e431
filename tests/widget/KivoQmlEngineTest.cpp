/*
 * Checks that loading a QML page reports success or failure to the caller and that a failure is
 * logged with the page's label and file name.
 */
#include "LogCapture.h"

#include "widget/KivoQmlEngine.h"
#include "widget/WidgetResources.h"

#include <gtest/gtest.h>

#include <QQuickWidget>

namespace kivo::test {
namespace {

// A page that loads shows; one that does not is reported with its errors.
TEST(KivoQmlEngineTest, LoadPageReportsAPageThatFails)
{
    // A qrc: address is found only among registered resources, so this has to come before the page
    // is loaded.
    WidgetResources::ensureRegistered();
    KivoQmlEngine engine;
    QQuickWidget view(&engine, nullptr);
    // The capture is shared, so lines of earlier tests are dropped before the log is searched.
    LogCapture::instance().clear();

    EXPECT_FALSE(KivoQmlEngine::loadPage(&view, QUrl(QStringLiteral("qrc:/qml/NoSuchPage.qml")), "Test page"));
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("Test page failed to load")));
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("NoSuchPage.qml")));

    EXPECT_TRUE(KivoQmlEngine::loadPage(&view, QUrl(QStringLiteral("qrc:/qml/NotificationSwitch.qml")), "Test page"));
    EXPECT_EQ(view.status(), QQuickWidget::Ready);
}

} // namespace
} // namespace kivo::test
