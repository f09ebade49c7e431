// Users' pictures in the running program, through the real application
// object, its login window and main window against the local test service,
// which serves the pictures as plain files: the session's avatar provider,
// the profile tile, the roster's contact rows, the new-message popup, the
// picture as window icon and on the idle lock's unlock form.

#include "SignedInProgram.h"

#include "PictureBytes.h"
#include "ProgramWindows.h"
#include "SheetEnding.h"

#include "gui/connect/models/AvatarProvider.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/roster/ContactListView.h"
#include "ui/mainwindow/roster/ProfileButton.h"
#include "ui/models/UserListModel.h"
#include "util/Settings.h"
#include "widget/NewMessagePopup.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QUuid>

namespace {

using kivo::test::processEventsUntil;

QByteArray pngOf(const QColor& color)
{
    return kivo::test::solidPicture(color, QSize(90, 90));
}

QColor middleOf(const QPixmap& picture)
{
    return picture.toImage().pixelColor(picture.width() / 2, picture.height() / 2);
}

bool near(const QColor& a, const QColor& b)
{
    return qAbs(a.red() - b.red()) < 16 && qAbs(a.green() - b.green()) < 16 && qAbs(a.blue() - b.blue()) < 16;
}

const QColor AliceColor(200, 30, 40);
const QColor BobColor(20, 60, 210);

class AvatarsInTheProgram : public kivo::test::SignedInProgram
{
protected:
    void SetUp() override
    {
        SignedInProgram::SetUp();
        if (HasFatalFailure())
            return;
        service.withState([&](kivo::test::ServiceState& state) {
            state.userById(alice.kivoId)->avatarUrl = QStringLiteral("/avatars/alice.png");
            state.userById(bob.kivoId)->avatarUrl = QStringLiteral("/avatars/bob.png");
            state.storePublicFile(QStringLiteral("/avatars/alice.png"), pngOf(AliceColor));
            state.storePublicFile(QStringLiteral("/avatars/bob.png"), pngOf(BobColor));
        });
    }

    void TearDown() override
    {
        kivo::test::endEverySheet();
        if (Settings* settings = Settings::instance())
            EXPECT_TRUE(settings->setUseAvatarAsWindowIcon(false));
        SignedInProgram::TearDown();
    }

    MainWindow* mainWindow() const { return qobject_cast<MainWindow*>(application->mainWindow()); }

    // The picture a contact row paints for the user, as the list shows it now.
    QColor rowPicture(ContactListView* list, const QString& kivoId)
    {
        auto* users = qobject_cast<UserListModel*>(list->model());
        if (!users)
            return QColor();
        for (int row = 0; row < users->rowCount(); ++row) {
            const QModelIndex index = users->index(row);
            if (index.data(Qt::UserRole).toString() != kivoId)
                continue;
            list->scrollTo(index);
            const QRect rect = list->visualRect(index);
            const QImage shown = list->viewport()->grab().toImage();
            return shown.pixelColor(rect.left() + 30, rect.top() + 30);
        }
        return QColor();
    }
};

TEST_F(AvatarsInTheProgram, TheSessionsPicturesReachEveryViewThatDrawsThem)
{
    EXPECT_EQ(AvatarProvider::instance(), nullptr);
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    MainWindow* window = mainWindow();
    ASSERT_TRUE(window);
    AvatarProvider* provider = AvatarProvider::instance();
    ASSERT_TRUE(provider) << "made with the main window";
    EXPECT_TRUE(provider->avatarsDirectory().startsWith(alice.dataDir));

    // The profile tile: the default picture first, the user's own once downloaded and loaded.
    auto* tile = window->findChild<ProfileButton*>();
    ASSERT_TRUE(tile);
    ASSERT_TRUE(processEventsUntil([&] { return near(middleOf(tile->avatar()), AliceColor); }, 20000));

    // The roster's contact rows: Bob's picture once it has come.
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("contactsButton")), Qt::LeftButton);
    auto* list = window->findChild<ContactListView*>(QStringLiteral("listView"));
    ASSERT_TRUE(list);
    ASSERT_TRUE(processEventsUntil([&] { return near(rowPicture(list, bob.kivoId), BobColor); }, 20000))
        << rowPicture(list, bob.kivoId).name().toStdString();
    EXPECT_EQ(service.requests(QStringLiteral("/avatars/bob.png")).size(), 1);

    // The new-message popup's row carries the sender's round picture.
    bobSession = startSession(bob);
    ASSERT_TRUE(bobSession);
    const QString text = QStringLiteral("Bed 9 ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    send(*bobSession, alice.kivoId, text);
    ASSERT_TRUE(processEventsUntil([&] { return kivo::test::shownPopupTexts().contains(text); }, 30000))
        << bobSession->transcript().toStdString();
    QPixmap popupPicture;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* popup = qobject_cast<NewMessagePopup*>(widget))
            if (auto* rows = popup->findChild<QListWidget*>())
                popupPicture = rows->item(0)->data(NewMessagePopup::AvatarRole).value<QPixmap>();
    ASSERT_EQ(popupPicture.size(), QSize(40, 40));
    EXPECT_TRUE(near(middleOf(popupPicture), BobColor));
    EXPECT_EQ(popupPicture.toImage().pixelColor(0, 0).alpha(), 0);

    // The user's picture as the window's and tray's icon, by the setting.
    const qint64 programIcon = QApplication::windowIcon().cacheKey();
    EXPECT_TRUE(Settings::instance()->setUseAvatarAsWindowIcon(true));
    EXPECT_NE(QApplication::windowIcon().cacheKey(), programIcon);
    EXPECT_TRUE(near(middleOf(QApplication::windowIcon().pixmap(54)), AliceColor));
    EXPECT_TRUE(Settings::instance()->setUseAvatarAsWindowIcon(false));
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), application->appIcon().cacheKey());

    // The unlock form shows who is locked out.
    emit window->lockClicked();
    ASSERT_TRUE(application->isIdleLocked());
    auto* lockPicture = dialog()->findChild<QLabel*>(QStringLiteral("avatarLabel"));
    ASSERT_TRUE(lockPicture);
    EXPECT_TRUE(near(middleOf(lockPicture->pixmap(Qt::ReturnByValue)), AliceColor));

    // The provider ends with the session; the next has a new one.
    application->logout(QString());
    ASSERT_TRUE(processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000));
    EXPECT_EQ(AvatarProvider::instance(), nullptr);
}

} // namespace
