// Links the program hands to the desktop, in the real program: one that
// nothing opens is told over the window, and every way a link leaves the
// program goes through the one opener.

#include "SignedInProgram.h"

#include "ProgramPaths.h"
#include "ProgramWindows.h"

#include "util/platform/DefaultHandler.h"
#include "widget/ClickableLabel.h"
#include "widget/LinkOpener.h"
#include "widget/PopupSheet.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QScopeGuard>

namespace {

using kivo::test::processEventsUntil;

class NoBrowser : public platform::DefaultHandler
{
public:
    bool open(const QUrl& url, QString* error) override
    {
        opened << url;
        *error = QStringLiteral("xdg-open is not installed");
        return false;
    }
    QList<QUrl> opened;
};

class LinksInTheProgramTest : public kivo::test::SignedInProgram
{
};

// "Learn more" on the main window's first page, on a desktop with no
// browser: the user is told over the main window, which stays usable.
TEST_F(LinksInTheProgramTest, ALinkNothingOpensIsToldOverTheMainWindow)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    NoBrowser handler;
    LinkOpener::setHandler(&handler);
    const auto restore = qScopeGuard([] { LinkOpener::setHandler(nullptr); });
    auto* learnMore = mainWindow()->findChild<ClickableLabel*>(QStringLiteral("learnMoreLabel"));
    ASSERT_TRUE(learnMore);
    ASSERT_TRUE(processEventsUntil([&] { return learnMore->isVisible(); }, 10000));
    QTest::mouseClick(learnMore, Qt::LeftButton, {}, learnMore->rect().center());
    ASSERT_EQ(handler.opened.size(), 1);
    PopupSheet* sheet = nullptr;
    ASSERT_TRUE(processEventsUntil(
        [&] { return (sheet = kivo::test::shownSheetSaying(QStringLiteral("The link cannot be opened"))); },
        10000));
    ASSERT_TRUE(sheet->parentWidget());
    EXPECT_EQ(sheet->parentWidget()->window(), mainWindow()->window()) << "over the main window";
    EXPECT_TRUE(sheet->infoText().contains(QStringLiteral("xdg-open is not installed")));
    sheet->done(0);
}

// Every place of the program that hands a link to the desktop: through
// LinkOpener only, so none can fail unseen. The attachments' opener hands
// files, not links, and refuses what could run (AttachmentManager).
TEST(EveryLinkOfTheProgram, GoesThroughTheOneOpener)
{
    static const QRegularExpression direct(QStringLiteral(
        R"(QDesktopServices\s*::\s*openUrl|QProcess\s*::\s*startDetached\s*\(\s*QStringLiteral\("xdg-open"\))"));
    const QDir root(kivo::test::sourceTree());
    QStringList places;
    int files = 0;
    QDirIterator it(root.path(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString file = root.relativeFilePath(path);
        QFile source(path);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << file.toStdString();
        ++files;
        const QStringList lines = QString::fromUtf8(source.readAll()).split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            const QString code = lines.at(i).section(QStringLiteral("//"), 0, 0);
            if (code.contains(direct))
                places << QStringLiteral("%1:%2").arg(file).arg(i + 1);
        }
    }
    EXPECT_GT(files, 500) << "the sources were read";
    ASSERT_FALSE(places.isEmpty()) << "the opener itself is found";
    for (const QString& place : std::as_const(places))
        EXPECT_TRUE(place.startsWith(QLatin1String("widget/LinkOpener.cpp:")))
            << place.toStdString() << ": a link handed to the desktop outside LinkOpener fails unseen";
}

} // namespace
