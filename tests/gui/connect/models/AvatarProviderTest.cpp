#include "ContactsFixture.h"
#include "LargePicture.h"
#include "PeakMemory.h"
#include "PictureBytes.h"

#include "dao/KivoUserDao.h"
#include "gui/connect/models/AvatarProvider.h"
#include "util/picture/BoundedImageReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>

namespace kivo::test {
namespace {

QByteArray pngOf(const QColor& color, QSize size = QSize(80, 80))
{
    return solidPicture(color, size);
}

QColor middleOf(const QPixmap& picture)
{
    return picture.toImage().pixelColor(picture.width() / 2, picture.height() / 2);
}

// Alice signed in to the test service, with a provider over her web client;
// every avatarAvailable kept in order.
class AvatarProviderTest : public ContactsTest
{
protected:
    void SetUp() override
    {
        ContactsTest::SetUp();
        provider = std::make_unique<AvatarProvider>(client.get());
        QObject::connect(provider.get(), &AvatarProvider::avatarAvailable,
                         [this](const QString& kivoId) { available << kivoId; });
        defaultColor = middleOf(AvatarProvider::defaultAvatar().scaled(62, 62));
    }

    void TearDown() override
    {
        provider.reset();
        ContactsTest::TearDown();
    }

    // A user whose avatar the service serves at `url` (nothing served for empty bytes).
    void user(const QString& kivoId, const QString& url, const QByteArray& bytes = QByteArray())
    {
        KivoUser u;
        u.kivoId = kivoId;
        u.email = kivoId + QStringLiteral("@example.test");
        u.firstName = kivoId;
        u.accountStatus = KivoUser::Active;
        u.avatarUrl = url;
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(u, db()));
        if (!bytes.isEmpty())
            service.withState([&](ServiceState& state) { state.storePublicFile(url, bytes); });
    }

    QStringList downloadsAsked() const
    {
        QStringList paths;
        for (const HttpRequest& request : service.requests()) {
            if (request.method == "GET")
                paths << request.path;
        }
        return paths;
    }

    bool waitForAvailable(int count) { return waitFor([&] { return available.size() >= count; }); }

    QColor shown(const QString& kivoId) { return middleOf(provider->avatar(kivoId, QSqlDatabase())); }

    std::unique_ptr<AvatarProvider> provider;
    QStringList available;
    QColor defaultColor;
};

// Asked for with no file: the default picture and a download, announced once
// the file is decoded; asked again: the picture decoded then, not decoded twice.
TEST_F(AvatarProviderTest, AMissingPictureIsDownloadedThenLoaded)
{
    EXPECT_EQ(AvatarProvider::instance(), provider.get());
    user(QStringLiteral("u1"), QStringLiteral("/avatars/u1.png"), pngOf(Qt::red));

    const quint64 headersRead = BoundedImageReader::headersRead();
    EXPECT_EQ(shown(QStringLiteral("u1")), defaultColor);
    ASSERT_TRUE(waitForAvailable(1));
    EXPECT_EQ(downloadsAsked(), QStringList{QStringLiteral("/avatars/u1.png")});
    const QString file = provider->avatarPath(QStringLiteral("/avatars/u1.png"));
    ASSERT_TRUE(QFileInfo(file).isFile());
    EXPECT_EQ(QFileInfo(file).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(QFileInfo(provider->avatarsDirectory()).permissions() & 0x0777,
              QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    EXPECT_EQ(provider->avatarPathIfExists(QStringLiteral("u1")), file);

    EXPECT_EQ(shown(QStringLiteral("u1")), QColor(Qt::red));
    EXPECT_EQ(provider->avatar(QStringLiteral("u1"), QSqlDatabase()).size(), QSize(62, 62));
    processEventsFor(50);
    EXPECT_EQ(available, (QStringList{QStringLiteral("u1")}));
    EXPECT_EQ(downloadsAsked().size(), 1);
    EXPECT_EQ(BoundedImageReader::headersRead() - headersRead, 1u) << "the downloaded file is decoded once";

    // Without a URL or a file: nothing to fetch, the default picture's resource.
    user(QStringLiteral("u2"), QString());
    EXPECT_EQ(shown(QStringLiteral("u2")), defaultColor);
    EXPECT_EQ(provider->avatarPathIfExists(QStringLiteral("u2")),
              QStringLiteral("qrc:/gfx/mainwindow/avatar-default.png"));
    processEventsFor(50);
    EXPECT_EQ(available.size(), 1);
}

// A served avatar of 5000×5000 in a hundred KB: scaled to the avatar while it
// is decoded, never decoded whole (100 MB).
TEST_F(AvatarProviderTest, AHugePictureIsScaledWhileItIsDecoded)
{
    user(QStringLiteral("u1"), QStringLiteral("/avatars/huge.png"), largeSolidPng(5000, 5000, 0x3366ccff));
    const qint64 growth = peakGrowthOf([&] {
        EXPECT_EQ(shown(QStringLiteral("u1")), defaultColor);
        ASSERT_TRUE(waitForAvailable(1));
    });
    if (growth >= 0)
        EXPECT_LT(growth, 64 * 1024 * 1024) << growth / (1024 * 1024) << " MB";
    EXPECT_EQ(shown(QStringLiteral("u1")), QColor(0x33, 0x66, 0xcc));
    EXPECT_EQ(provider->avatar(QStringLiteral("u1"), QSqlDatabase()).size(), QSize(62, 62));
}

// One download at a time, in the order asked; a user queued or being
// downloaded is not queued twice; a failed download lets the next one go; an
// end reported for another request is not ours.
TEST_F(AvatarProviderTest, DownloadsGoOneAfterAnotherInTheOrderAsked)
{
    const QStringList ids{QStringLiteral("u0"), QStringLiteral("u1"), QStringLiteral("u2"), QStringLiteral("u3")};
    const QList<QColor> colors{Qt::red, Qt::green, Qt::blue, Qt::yellow};
    for (int i = 0; i < ids.size(); ++i)
        user(ids[i], QStringLiteral("/avatars/%1.png").arg(ids[i]), pngOf(colors[i]));
    service.addFault(QStringLiteral("/avatars/u0.png"), Fault::hold());
    service.addFault(QStringLiteral("/avatars/u2.png"), Fault::httpStatus(404));

    provider->avatar(QStringLiteral("u0"), QSqlDatabase());
    ASSERT_TRUE(waitFor([&] { return downloadsAsked().size() == 1; }));
    for (const QString& id : {QStringLiteral("u3"), QStringLiteral("u1"), QStringLiteral("u2"),
                              QStringLiteral("u3"), QStringLiteral("u0")})
        provider->avatar(id, QSqlDatabase());
    processEventsFor(100);
    EXPECT_EQ(downloadsAsked().size(), 1) << "nothing else while one runs";
    provider->onAvatarDownloaded(987654);
    EXPECT_TRUE(available.isEmpty());

    ASSERT_EQ(service.releaseHeld(QStringLiteral("/avatars/u0.png")), 1);
    ASSERT_TRUE(waitForAvailable(3));
    processEventsFor(100);
    EXPECT_EQ(downloadsAsked(), (QStringList{QStringLiteral("/avatars/u0.png"), QStringLiteral("/avatars/u3.png"),
                                             QStringLiteral("/avatars/u1.png"), QStringLiteral("/avatars/u2.png")}));
    EXPECT_EQ(available, (QStringList{QStringLiteral("u0"), QStringLiteral("u3"), QStringLiteral("u1")}));
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("Avatar download failed:  \"u2\"")))
        << capturedLines().join(QLatin1Char('\n')).toStdString();

    // The failed one is tried again when asked for again.
    provider->avatar(QStringLiteral("u2"), QSqlDatabase());
    ASSERT_TRUE(waitForAvailable(4));
    EXPECT_EQ(available.last(), QStringLiteral("u2"));
}

// A download that is no picture is looked at again after a while, then
// marked broken: later requests only say so and fetch nothing.
TEST_F(AvatarProviderTest, ADownloadThatIsNoPictureIsMarkedBroken)
{
    provider->setDelayedLoadTiming(20, 100);
    user(QStringLiteral("u1"), QStringLiteral("/avatars/u1.png"), QByteArray("this is text, not a picture"));
    provider->avatar(QStringLiteral("u1"), QSqlDatabase());
    ASSERT_TRUE(waitFor([&] {
        return LogCapture::instance().contains(QStringLiteral("Cannot load avatar image, marking as broken:"));
    }));
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("Delayed loaded 1 avatars")));
    EXPECT_TRUE(available.isEmpty());

    LogCapture::instance().clear();
    EXPECT_EQ(shown(QStringLiteral("u1")), defaultColor);
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("Not downloading avatar because it seems to be broken:")));
    processEventsFor(100);
    EXPECT_EQ(downloadsAsked().size(), 1);
    // The log names the file, never the URL.
    EXPECT_FALSE(capturedLines().join(QLatin1Char('\n')).contains(QLatin1String("/avatars/u1.png")));
}

// Pictures come from the service's own servers only: an address elsewhere
// (another host or port, the service's host in the clear, a host hidden
// behind a user name), whoever wrote it into a record or a message, is never
// fetched; a path on the service and its own full address are. Downloads go
// in the order asked, so once the pictures asked for last came, every
// address asked for before them was passed by.
TEST_F(AvatarProviderTest, AnAddressOutsideTheServicesServersIsNeverFetched)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = listener.nextPendingConnection()) {
            ++connections;
            socket->close();
            socket->deleteLater();
        }
    });
    const QUrl own(service.url());
    const QString elsewhere = QStringLiteral("127.0.0.1:%1").arg(listener.serverPort());
    const QStringList outside{
        QStringLiteral("http://%1/pixel.jpg?who=u100").arg(elsewhere),
        QStringLiteral("https://%1/pixel.jpg").arg(elsewhere),
        QStringLiteral("http://%1:%2/avatars/u1.png").arg(own.host()).arg(own.port()),
        QStringLiteral("https://%1:%2@%3/pixel.jpg").arg(own.host()).arg(own.port()).arg(elsewhere),
    };
    for (int i = 0; i < outside.size(); ++i) {
        const QString id = QStringLiteral("x%1").arg(i);
        user(id, outside[i]);
        provider->avatar(id, QSqlDatabase());
        // The same address again, as a view asks with the URL it was given.
        provider->avatar(id, outside[i], QSqlDatabase());
    }
    user(QStringLiteral("u8"), service.url() + QStringLiteral("/avatars/u8.png"));
    service.withState([&](ServiceState& state) {
        state.storePublicFile(QStringLiteral("/avatars/u8.png"), pngOf(Qt::green));
    });
    user(QStringLiteral("u9"), QStringLiteral("/avatars/u9.png"), pngOf(Qt::blue));
    provider->avatar(QStringLiteral("u8"), QSqlDatabase());
    provider->avatar(QStringLiteral("u9"), QSqlDatabase());
    ASSERT_TRUE(waitFor([&] {
        return available.contains(QStringLiteral("u8")) && available.contains(QStringLiteral("u9"));
    }));

    EXPECT_EQ(connections, 0);
    EXPECT_EQ(downloadsAsked(),
              (QStringList{QStringLiteral("/avatars/u8.png"), QStringLiteral("/avatars/u9.png")}));
    // Each address is turned away once, then known as one not to fetch.
    const QStringList lines = capturedLines();
    EXPECT_EQ(
        lines.filter(QStringLiteral("Not fetching an avatar from outside the service's servers")).size(),
        outside.size());
    for (int i = 0; i < outside.size(); ++i)
        EXPECT_EQ(shown(QStringLiteral("x%1").arg(i)), defaultColor) << outside[i].toStdString();
}

// Two URLs ending in the same file name are two files and two pictures.
TEST_F(AvatarProviderTest, TwoUrlsWithTheSameFileNameAreTwoPictures)
{
    user(QStringLiteral("u1"), QStringLiteral("/a/avatar.png"), pngOf(Qt::red));
    user(QStringLiteral("u2"), QStringLiteral("/b/avatar.png"), pngOf(Qt::blue));
    provider->avatar(QStringLiteral("u1"), QSqlDatabase());
    provider->avatar(QStringLiteral("u2"), QSqlDatabase());
    ASSERT_TRUE(waitForAvailable(2));
    EXPECT_EQ(shown(QStringLiteral("u1")), QColor(Qt::red));
    EXPECT_EQ(shown(QStringLiteral("u2")), QColor(Qt::blue));
    EXPECT_NE(provider->avatarPath(QStringLiteral("/a/avatar.png")), provider->avatarPath(QStringLiteral("/b/avatar.png")));
}

// 30 pictures stay in memory; the 31st pushes out the one used longest ago.
TEST_F(AvatarProviderTest, TheThirtyFirstPictureEvictsTheLeastRecentlyUsed)
{
    QStringList ids;
    for (int i = 0; i < 31; ++i) {
        ids << QStringLiteral("u%1").arg(i);
        const QString url = QStringLiteral("/avatars/u%1.png").arg(i);
        user(ids.last(), url);
        QFile file(provider->avatarPath(url));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pngOf(Qt::darkGreen));
    }
    for (int i = 0; i < 30; ++i)
        provider->avatar(ids[i], QSqlDatabase());
    ASSERT_TRUE(waitForAvailable(30));
    // Used in order: u0 is the least recent.
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(shown(ids[i]), QColor(Qt::darkGreen)) << i;
    provider->avatar(ids[30], QSqlDatabase());
    ASSERT_TRUE(waitForAvailable(31));
    EXPECT_EQ(shown(ids[30]), QColor(Qt::darkGreen));
    EXPECT_EQ(shown(ids[1]), QColor(Qt::darkGreen));
    EXPECT_EQ(shown(ids[0]), defaultColor);
    EXPECT_TRUE(downloadsAsked().isEmpty());
}

// A changed URL never shows the picture of the old one; a picture file given
// by the user shows at once; deleting every avatar empties memory and folder.
TEST_F(AvatarProviderTest, AChangedUrlLoadsAfreshAndDeletingAllStartsOver)
{
    user(QStringLiteral("u1"), QStringLiteral("/avatars/old.png"), pngOf(Qt::red));
    service.withState([&](ServiceState& state) { state.storePublicFile(QStringLiteral("/avatars/new.png"), pngOf(Qt::blue)); });
    provider->avatar(QStringLiteral("u1"), QSqlDatabase());
    ASSERT_TRUE(waitForAvailable(1));
    ASSERT_EQ(shown(QStringLiteral("u1")), QColor(Qt::red));

    EXPECT_EQ(middleOf(provider->avatar(QStringLiteral("u1"), QStringLiteral("/avatars/new.png"), QSqlDatabase())),
              defaultColor);
    ASSERT_TRUE(waitForAvailable(2));
    EXPECT_EQ(middleOf(provider->avatar(QStringLiteral("u1"), QStringLiteral("/avatars/new.png"), QSqlDatabase())),
              QColor(Qt::blue));

    const QString chosen = home.filePath(QStringLiteral("me.png"));
    {
        QFile file(chosen);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pngOf(Qt::magenta, QSize(300, 200)));
    }
    EXPECT_FALSE(provider->loadFromFile(QStringLiteral("u100"), home.filePath(QStringLiteral("none.png"))));
    ASSERT_TRUE(provider->loadFromFile(QStringLiteral("u100"), chosen));
    ASSERT_TRUE(waitForAvailable(3));
    EXPECT_EQ(shown(QStringLiteral("u100")), QColor(Qt::magenta));
    EXPECT_EQ(provider->avatar(QStringLiteral("u100"), QSqlDatabase()).size(), QSize(93, 62));

    // The web client's full contact refresh reaches the provider.
    client->deleteAllAvatars();
    ASSERT_TRUE(waitFor([&] { return QDir(provider->avatarsDirectory()).isEmpty(); }));
    EXPECT_TRUE(QFileInfo::exists(chosen)) << "the user's own file is not ours to delete";
    EXPECT_EQ(shown(QStringLiteral("u1")), defaultColor);
    ASSERT_TRUE(waitForAvailable(4));
    EXPECT_EQ(downloadsAsked().size(), 3);
}

// The web client's hooks are the provider's while it lives: a contact's
// changed avatar drops the old picture with its file and fetches the new one.
TEST_F(AvatarProviderTest, AContactsChangedAvatarIsFetchedAgain)
{
    user(QStringLiteral("u101"), QStringLiteral("/avatars/old.png"), pngOf(Qt::red));
    service.withState([&](ServiceState& state) { state.storePublicFile(QStringLiteral("/avatars/new.png"), pngOf(Qt::blue)); });
    provider->avatar(QStringLiteral("u101"), QSqlDatabase());
    ASSERT_TRUE(waitForAvailable(1));
    const QString oldFile = provider->avatarPath(QStringLiteral("/avatars/old.png"));
    ASSERT_TRUE(QFileInfo::exists(oldFile));

    service.addOperation(QStringLiteral("get_contact_info"), [](OperationContext& context) {
        QVariantMap user = context.state.userObject(*context.state.userById(QStringLiteral("u101")));
        user.insert(QStringLiteral("avatar"), QStringLiteral("/avatars/new.png"));
        return OperationReply::success({{QStringLiteral("kivo_user"), user}});
    });
    client->getContactInfo(QStringLiteral("u101"));
    ASSERT_TRUE(waitForAvailable(2));
    EXPECT_FALSE(QFileInfo::exists(oldFile));
    EXPECT_EQ(shown(QStringLiteral("u101")), QColor(Qt::blue));
    EXPECT_EQ(downloadsAsked(), (QStringList{QStringLiteral("/avatars/old.png"), QStringLiteral("/avatars/new.png")}));

    // Gone, the provider leaves the web client nothing of itself.
    const QString newFile = provider->avatarPath(QStringLiteral("/avatars/new.png"));
    provider.reset();
    EXPECT_EQ(AvatarProvider::instance(), nullptr);
    client->deleteAllAvatars();
    processEventsFor(50);
    EXPECT_TRUE(QFileInfo::exists(newFile));
}

} // namespace
} // namespace kivo::test
