/*
 * Checks the window helpers: saving and restoring geometry, placing a rectangle on the screens,
 * centring, activating and eliding text. The geometry tests save from one window, destroy it and
 * restore into a second, so what comes back can only have travelled through QSettings. The
 * placement tests pass screen areas in as plain rectangles and so do not depend on the machine's
 * own screens.
 */
#include "widget/WidgetUtil.h"

#include "TempHome.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QWidget>

namespace kivo::test {
namespace {

// The primary screen without the space the desktop reserves for panels. The tests place their
// windows inside it so that restoring has no reason to move them.
QRect availableArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Reads the stored entry directly, for example "Widgets/MainWindow/geometry", so saving can be
// checked apart from restoring.
QVariant storedValue(const QString& name, const QString& key)
{
    QSettings settings;
    return settings.value(QStringLiteral("Widgets/%1/%2").arg(name, key));
}

TEST(WidgetUtilTest, AMaximisedWindowIsStoredWithItsNormalRectangleAndComesBackMaximised)
{
    TempHome home;
    const QRect area = availableArea();
    const QRect normal(area.x() + 20, area.y() + 30, 300, 200);
    {
        QWidget window;
        window.setGeometry(normal);
        window.showMaximized();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        WidgetUtil::saveGeometry(&window, QStringLiteral("MainWindow"));
        EXPECT_TRUE(window.isMaximized()) << "saving shows the window normal only for a moment";
    }
    // The rectangle from before maximising must be stored. With the maximised one, a restored
    // window would have no smaller size to return to.
    EXPECT_EQ(storedValue(QStringLiteral("MainWindow"), QStringLiteral("geometry")).toRect(), normal);
    EXPECT_EQ(storedValue(QStringLiteral("MainWindow"), QStringLiteral("windowState")).toInt(),
        int(Qt::WindowMaximized));

    QWidget restored;
    // The size passed here is the fallback for a missing entry. True says that an entry was found,
    // and the size is then not used.
    EXPECT_TRUE(WidgetUtil::restoreSavedGeometry(&restored, QStringLiteral("MainWindow"), QSize(875, 743)));
    EXPECT_TRUE(restored.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(restored.normalGeometry(), normal) << "the rectangle it goes back to from maximised";
}

TEST(WidgetUtilTest, AMinimisedWindowComesBackNormalAndAnEmptyNameMeansTheObjectName)
{
    TempHome home;
    const QRect area = availableArea();
    const QRect normal(area.x() + 10, area.y() + 10, 250, 150);
    {
        QWidget window;
        window.setObjectName(QStringLiteral("SettingsWidget"));
        window.setGeometry(normal);
        // The window is never shown here, so saving must also work from a state that was merely
        // set.
        window.setWindowState(Qt::WindowMinimized);
        WidgetUtil::saveGeometry(&window, QString());
    }
    // 0 is the normal state: minimised is not stored, since a window that came back minimised
    // would be out of the user's sight. The restore below proves that the entry exists.
    EXPECT_EQ(storedValue(QStringLiteral("SettingsWidget"), QStringLiteral("windowState")).toInt(), 0);

    QWidget restored;
    restored.setObjectName(QStringLiteral("SettingsWidget"));
    EXPECT_TRUE(WidgetUtil::restoreSavedGeometry(&restored, QString(), QSize(875, 743)));
    EXPECT_EQ(restored.windowState(), Qt::WindowNoState);
    EXPECT_EQ(restored.geometry(), normal);
}

TEST(WidgetUtilTest, WithoutASavedGeometryTheDefaultSizeIsCentredAndTheAnswerIsFalse)
{
    TempHome home;
    QWidget window;
    const QSize small(300, 200);
    EXPECT_FALSE(WidgetUtil::restoreSavedGeometry(&window, QStringLiteral("Nothing"), small));
    const QSize screen = QGuiApplication::primaryScreen()->size();
    // 149 and 99 are (300 - 1) / 2 and (200 - 1) / 2 in whole numbers. On a screen of 800 by 600
    // the corner is 399 - 149 = 250 and 299 - 99 = 200.
    EXPECT_EQ(window.geometry(), QRect((screen.width() - 1) / 2 - 149, (screen.height() - 1) / 2 - 99, 300, 200));

    // The screens' centring as such, for a screen that can hold the main window.
    EXPECT_EQ(WidgetUtil::centeredRect(QSize(1920, 1080), QSize(875, 743)), QRect(522, 168, 875, 743));
}

// One placement: the wanted rectangle, the areas in order of preference and the result. The text
// names the case when it fails.
struct FitCase
{
    const char* what;
    QRect rect;
    QList<QRect> areas;
    QRect expected;
};

TEST(WidgetUtilTest, ARectangleLandsOnAScreenThatCanShowIt)
{
    const QRect first(0, 0, 1920, 1040);
    const QRect second(1920, 0, 1280, 1000);
    // The cases follow one order: keep a rectangle that lies inside an area, else centre it on the
    // first area large enough, else take the whole first area. In the third case 1000 is too tall
    // for 900, so it is centred on the second: 2559 - 499 = 2060. One side too long is enough for
    // the last rule, as 743 against 700 shows.
    const FitCase cases[] = {
        {"on the second screen, kept", QRect(2000, 100, 800, 600), {first, second}, QRect(2000, 100, 800, 600)},
        {"second screen gone: centred on the first", QRect(2000, 100, 800, 600), {first}, QRect(560, 220, 800, 600)},
        {"too tall for the first, fits the second: centred there", QRect(0, 0, 1000, 1000), {QRect(0, 0, 1920, 900), second},
            QRect(2060, 0, 1000, 1000)},
        {"larger than every screen: the first whole area", QRect(0, 0, 4000, 3000), {first, second}, first},
        {"default size on a screen lower than 743: the area", QRect(200, 10, 875, 743), {QRect(0, 0, 1024, 700)},
            QRect(0, 0, 1024, 700)},
        {"partly off the only screen: centred", QRect(-100, -50, 400, 300), {first}, QRect(760, 370, 400, 300)},
    };
    for (const FitCase& c : cases)
        EXPECT_EQ(WidgetUtil::fitOnScreens(c.rect, c.areas), c.expected) << c.what;
}

TEST(WidgetUtilTest, CentringUsesTheTargetsPositionAndIgnoresNull)
{
    QWidget target;
    target.setGeometry(100, 50, 400, 300);
    QWidget widget;
    widget.resize(101, 51);
    WidgetUtil::centerOnWidget(&widget, &target);
    // Both halves are rounded down separately: 200 - 50 = 150 across and 150 - 25 = 125 down, so
    // the widget stands at (250, 175). Halving the difference, (400 - 101) / 2, would give 149.
    EXPECT_EQ(widget.pos(), target.pos() + QPoint(200 - 50, 150 - 25));
    const QPoint before = widget.pos();
    // A null on either side must leave the widget where it is.
    WidgetUtil::centerOnWidget(&widget, nullptr);
    WidgetUtil::centerOnWidget(nullptr, &target);
    EXPECT_EQ(widget.pos(), before);
    EXPECT_EQ(WidgetUtil::defaultWindowTitle(), QStringLiteral("riruDODEVAR"));
}

TEST(WidgetUtilTest, ShowActivateKeepsMaximisedAndBringsMinimisedBackNormal)
{
    QWidget maximised;
    maximised.showMaximized();
    // Hiding keeps the maximised state, so showing it again must not go through a plain
    // showNormal().
    maximised.hide();
    WidgetUtil::showActivateWindow(&maximised);
    EXPECT_TRUE(maximised.isVisible());
    EXPECT_TRUE(maximised.isMaximized());

    QWidget minimised;
    minimised.showMinimized();
    // A minimised window already counts as visible, so showing it is not enough; the minimised
    // state has to be removed.
    WidgetUtil::showActivateWindow(&minimised);
    EXPECT_FALSE(minimised.isMinimized());
    EXPECT_TRUE(minimised.isVisible());
}

} // namespace
// A line too long for its room ends in an ellipsis inside it, never cut at
// its edge; one that fits is drawn whole.
TEST(WidgetUtilTest, ALineTooLongForItsRectangleIsElided)
{
    QImage image(400, 40, QImage::Format_ARGB32);
    image.fill(Qt::white);
    // Declared after the image, so the painter ends before the image it draws on is destroyed.
    QPainter painter(&image);
    // Taken from the painter, so the widths are measured in the font the text is drawn with.
    const QFontMetrics metrics = painter.fontMetrics();
    const QString name = QStringLiteral("Dr. Maximiliana Alexandra Hohenzollern-Sigmaringen");
    const QString file = QStringLiteral("discharge summary for the cardiology ward.pdf");
    struct Case
    {
        QString text;
        int width;
        Qt::TextElideMode mode;
        bool whole;
    };
    // The middle mode is used for the file name because it keeps the ending, here ".pdf", while
    // cutting on the right keeps the start of a person's name.
    const Case cases[] = {
        {name, 80, Qt::ElideRight, false},
        {file, 120, Qt::ElideMiddle, false},
        {QStringLiteral("Ann Lee"), 300, Qt::ElideRight, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString shown =
            WidgetUtil::drawElidedText(&painter, QRect(0, 0, c.width, 20), Qt::AlignLeft | Qt::AlignTop, c.text, c.mode);
        // The function returns the text it drew, so the fit can be measured without looking at
        // pixels.
        EXPECT_LE(metrics.horizontalAdvance(shown), c.width);
        if (c.whole) {
            EXPECT_EQ(shown, c.text);
            continue;
        }
        // 0x2026 is the single ellipsis character; three separate dots would not pass.
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        if (c.mode == Qt::ElideMiddle)
            EXPECT_TRUE(shown.endsWith(QStringLiteral(".pdf"))) << shown.toStdString();
        else
            EXPECT_TRUE(shown.startsWith(QStringLiteral("Dr."))) << shown.toStdString();
    }
}

} // namespace kivo::test
