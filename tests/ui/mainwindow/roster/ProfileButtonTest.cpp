/*
 * Drives the tile that shows the signed-in user's picture, name and presence against a local test
 * service, and checks both ends: what the tile shows and what the service received. An action on
 * the button goes out through the web client, the answer comes back as a signal, and the tests
 * wait for it before they read the recorded request. A picture change shows at once, before the
 * answer, while a presence change is expected after it. The last test stands apart and checks how
 * the profile menu places text segments on a line.
 */
#include "SignedInUiTest.h"

#include "duvoz/duvoz/model/KxSession.h"
#include "gui/connect/models/AvatarProvider.h"
#include "ui/UiResources.h"
#include "ui/mainwindow/roster/KivoProfileMenu.h"
#include "ui/mainwindow/roster/ProfileButton.h"
#include "widget/ElidedLabel.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

namespace kivo::test {
namespace {

class ProfileButtonTest : public SignedInUiTest
{
protected:
    void SetUp() override
    {
        SignedInUiTest::SetUp();
        button = std::make_unique<ProfileButton>();
        button->setWebClient(client.get());
        button->setUser(stored(QStringLiteral("u100")));
    }

    void TearDown() override
    {
        button.reset();
        SignedInUiTest::TearDown();
    }

    QString presenceLine() const
    {
        return button->findChild<ElidedLabel*>(QStringLiteral("presenceStatusLabel"))->text();
    }

    // The file the user picks, written by the test.
    QString writeImage(const QString& name, const QSize& size, const char* format)
    {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(QColor(0x20, 0x80, 0xc0));
        // The left half gets another colour, so the picture is not one flat area. The painter is a
        // temporary that ends with this line and so is off the image before save().
        QPainter(&image).fillRect(QRect(0, 0, size.width() / 2, size.height()), QColor(0xe0, 0x40, 0x30));
        const QString path = home.filePath(name);
        // The format is given apart from the name, which allows PNG data in a file without a
        // suffix.
        EXPECT_TRUE(image.save(path, format));
        return path;
    }

    // Stands in for the file dialog: the chooser hands back the path at once, and an empty path is
    // a cancelled choice.
    void choose(const QString& path)
    {
        button->setFileChooser([path](QWidget*) { return path; });
        button->chooseNewAvatar();
    }

    std::unique_ptr<ProfileButton> button;
};

// What the server received as the picture: its name, type and the image it holds.
struct Upload
{
    QByteArray fileName;
    QByteArray contentType;
    // Found by the reader from the bytes themselves, so it can be held against the type the upload
    // claims.
    QByteArray format;
    QSize size;
};

// The picture is the second of two form parts. With another number of parts an empty Upload comes
// back, and the comparisons fail instead of an index running out of range.
Upload uploadOf(const HttpRequest& request)
{
    Upload upload;
    if (request.parts.size() != 2)
        return upload;
    const FormPart& part = request.parts[1];
    upload.fileName = part.fileName;
    upload.contentType = part.header("Content-Type");
    QByteArray body = part.body;
    QBuffer buffer(&body);
    QImageReader reader(&buffer);
    upload.format = reader.format();
    upload.size = reader.read().size();
    return upload;
}

TEST_F(ProfileButtonTest, AChosenPictureIsUploadedAsAnImageTheServerCanRead)
{
    // The spinner is read from the compiled-in resources, which have to be registered before the
    // copy.
    UiResources::ensureRegistered();
    const QString gif = home.filePath(QStringLiteral("animated.gif"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/gfx/logindialog/spinner.gif"), gif));
    const QSize gifSize = QImageReader(gif).size();
    ASSERT_TRUE(gifSize.isValid());

    struct Case
    {
        const char* name;
        QString path;
        const char* suffix;
        QByteArray contentType;
        QByteArray format;
        QSize size;
    };
    // Larger pictures shrink by their longer side with the proportions kept: 1000 x 500 by
    // 200/1000 gives 200 x 100, 300 x 600 by 200/600 gives 100 x 200. Smaller ones are not
    // enlarged. The suffix and type sent follow the format written, not the name of the file
    // picked.
    const Case cases[] = {
        {"a wide PNG is scaled to fit 200 x 200",
         writeImage(QStringLiteral("wide.png"), QSize(1000, 500), "PNG"), ".png", "image/png", "png", QSize(200, 100)},
        {"a small JPEG stays as it is", writeImage(QStringLiteral("square.jpg"), QSize(150, 150), "JPEG"), ".jpg",
         "image/jpeg", "jpeg", QSize(150, 150)},
        {"a GIF, which Qt cannot write, goes as PNG", gif, ".png", "image/png", "png", gifSize},
        {"a file without suffix goes as JPEG", writeImage(QStringLiteral("nosuffix"), QSize(300, 600), "PNG"),
         ".jpg", "image/jpeg", "jpeg", QSize(100, 200)},
        {"a BMP goes as PNG", writeImage(QStringLiteral("scan.bmp"), QSize(64, 48), "BMP"), ".png", "image/png",
         "png", QSize(64, 48)},
    };
    int uploads = 0;
    // Lives across all cases and so counts up with uploads, while the spy on avatarChanged starts
    // anew in each.
    QSignalSpy finished(client.get(), &WebClient::setAvatarFinished);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSignalSpy changed(button.get(), &ProfileButton::avatarChanged);
        choose(c.path);
        ++uploads;
        EXPECT_EQ(changed.count(), 1) << "the preview shows before the server answers";
        ASSERT_TRUE(waitFor([&] { return finished.count() == uploads; }));
        EXPECT_EQ(finished.last().at(0).toString(), QString());
        const Upload upload = uploadOf(sent(QStringLiteral("set_avatar")).value(uploads - 1));
        EXPECT_TRUE(upload.fileName.endsWith(c.suffix)) << upload.fileName.constData();
        EXPECT_EQ(upload.contentType, c.contentType);
        EXPECT_EQ(upload.format, c.format);
        EXPECT_EQ(upload.size, c.size);
    }
    // The copy of the last choice replaced the earlier ones.
    EXPECT_TRUE(QFile::exists(button->avatarFilePath()));
    EXPECT_TRUE(button->avatarFilePath().endsWith(QStringLiteral(".png")));

    // Each success asks for the own contact information again.
    ASSERT_TRUE(waitFor([&] { return sent(QStringLiteral("get_contact_info")).size() == uploads; }));
    const QVariantMap asked = sent(QStringLiteral("get_contact_info")).value(0).data;
    EXPECT_EQ(asked.value(QStringLiteral("kivo_id")).toString(), QStringLiteral("u100"));
    EXPECT_EQ(asked.value(QStringLiteral("reason")).toString(), QStringLiteral("user changed avatar"));
}

TEST_F(ProfileButtonTest, AFileThatIsNoImageIsRefusedAndNothingIsSent)
{
    // The suffix promises a PNG; the content has to decide.
    const QString path = home.filePath(QStringLiteral("notes.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture at all");
    file.close();
    QSignalSpy changed(button.get(), &ProfileButton::avatarChanged);
    // In place before the choice, as the message box comes up during it.
    MessageBoxCatcher box;
    choose(path);
    EXPECT_EQ(box.title(), QStringLiteral("kivo"));
    EXPECT_EQ(box.text(), QStringLiteral("Cannot read the image file"));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(capturedLines().filter(QStringLiteral("Cannot load image for new selected avatar:")).size() == 1);

    // A cancelled choice, or no web client, sends nothing either.
    choose(QString());
    // The chosen file is a good picture this time, so the lack of a client is the reason nothing
    // goes out.
    button->setWebClient(nullptr);
    choose(writeImage(QStringLiteral("fine.png"), QSize(20, 20), "PNG"));
    // A request might still be on its way; the count of 0 means something once all is quiet.
    EXPECT_TRUE(waitUntilIdle());
    EXPECT_EQ(service.requestCount(QStringLiteral("set_avatar")), 0);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(ProfileButtonTest, RemovingTheAvatarShowsTheAddPhotoPictureAndSendsAnEmptyFile)
{
    choose(writeImage(QStringLiteral("me.png"), QSize(80, 80), "PNG"));
    ASSERT_TRUE(waitFor([&] { return service.requestCount(QStringLiteral("set_avatar")) == 1; }));
    const QImage preview = button->avatar().toImage();

    QSignalSpy changed(button.get(), &ProfileButton::avatarChanged);
    button->removeAvatar();
    EXPECT_EQ(changed.count(), 1);
    const QImage removed = button->avatar().toImage();
    EXPECT_NE(removed, preview);
    EXPECT_EQ(removed, AvatarProvider::avatarWithPresence(AvatarProvider::addPhotoAvatar(), KivoUser::Online, true, 50)
                           .toImage());
    ASSERT_TRUE(waitFor([&] { return service.requestCount(QStringLiteral("set_avatar")) == 2; }));
    // value() gives an empty part if the request or the part is absent, and the file name check
    // then fails without a crash.
    const FormPart part = sent(QStringLiteral("set_avatar")).value(1).parts.value(1);
    EXPECT_EQ(part.fileName, QByteArray("empty.jpg"));
    EXPECT_EQ(part.header("Content-Type"), QByteArray("image/jpeg"));
    EXPECT_TRUE(part.body.isEmpty());
}

TEST_F(ProfileButtonTest, PresenceFromTheMenuReachesTheServiceAndTheLineFollowsTheAnswer)
{
    EXPECT_EQ(presenceLine(), QStringLiteral("Online"));
    KivoProfileMenu mainMenu;
    button->addMenuEntries(&mainMenu);
    ASSERT_EQ(mainMenu.actions().size(), 2);
    EXPECT_EQ(mainMenu.actions()[1]->text(), QStringLiteral("Create New Avatar"));
    QMenu* presence = mainMenu.actions()[0]->menu();
    ASSERT_NE(presence, nullptr);
    EXPECT_EQ(presence->title(), QStringLiteral("Change Presence"));
    QStringList texts;
    for (QAction* action : presence->actions())
        texts << action->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Online"), QStringLiteral("Do Not Disturb"), QStringLiteral("Away")}));

    // Counts the answers of the whole test, refused ones included: 1 for Do Not Disturb, 2 for the
    // refused Online, 3 for offline.
    QSignalSpy finished(client.get(), &WebClient::setPresenceStatusFinished);
    presence->actions()[1]->trigger();
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    const QVariantMap data = sent(QStringLiteral("set_presence_status")).value(0).data;
    EXPECT_EQ(data.value(QStringLiteral("status")).toString(), QStringLiteral("dnd"));
    EXPECT_EQ(data.value(QStringLiteral("message")).toString(), QString());
    EXPECT_EQ(data.value(QStringLiteral("forwarding_kivo_id")).toString(), QString());
    EXPECT_EQ(service.withState([](ServiceState& state) { return state.userById(QStringLiteral("u100"))->presenceStatus; }),
              int(KivoUser::DoNotDisturb));
    EXPECT_EQ(presenceLine(), QStringLiteral("Do Not Disturb"));
    EXPECT_EQ(button->presence(), KivoUser::DoNotDisturb);
    EXPECT_EQ(button->avatar().toImage(),
              AvatarProvider::avatarWithPresence(AvatarProvider::addPhotoAvatar(), KivoUser::DoNotDisturb, true, 50)
                  .toImage());

    // A refused change leaves the line as it was.
    service.addFault(QStringLiteral("set_presence_status"), Fault::jsonError(120, QStringLiteral("Not now")));
    presence->actions()[0]->trigger();
    ASSERT_TRUE(waitFor([&] { return finished.count() == 2; }));
    EXPECT_EQ(presenceLine(), QStringLiteral("Do Not Disturb"));

    // Invisible goes out as offline; away only asks for the editor.
    QSignalSpy away(button.get(), &ProfileButton::awayClicked);
    presence->actions()[2]->trigger();
    // Checked right after the trigger, as the menu entry just emits the signal. Since it sends no
    // presence request, the next one, at index 2, is the offline one after dnd and online.
    EXPECT_EQ(away.count(), 1);
    button->onInvisibleClicked();
    ASSERT_TRUE(waitFor([&] { return finished.count() == 3; }));
    EXPECT_EQ(sent(QStringLiteral("set_presence_status")).value(2).data.value(QStringLiteral("status")).toString(),
              QStringLiteral("offline"));
    EXPECT_EQ(presenceLine(), QStringLiteral("Offline"));
}

TEST_F(ProfileButtonTest, ThePresenceLineShowsTheMessageAndInTesterModeTheOwnId)
{
    // A changed copy; the stored row keeps its own presence. The line break in the message turns
    // into a blank.
    KivoUser alice = stored(QStringLiteral("u100"));
    alice.presenceStatus = KivoUser::Away;
    alice.presenceMessage = QStringLiteral("In surgery\nuntil 3");
    button->setUser(alice);
    EXPECT_EQ(presenceLine(), QStringLiteral("In surgery until 3"));

    kx::UserProfile profile;
    profile.kivoId = "u100";
    profile.email = "alice@example.test";
    profile.displayName = "Alice";
    profile.password = "x";
    // The session is shared by the whole process: it is set before setUser() composes the line and
    // reset before the check, so that tester mode does not reach later tests. The label keeps its
    // text.
    kx::Session::instance()->setProfile(profile);
    kx::Session::instance()->setIsTesterMode(true);
    button->setUser(stored(QStringLiteral("u100")));
    kx::Session::instance()->reset();
    EXPECT_EQ(presenceLine(), QStringLiteral("Online (u100)"));
}

TEST_F(ProfileButtonTest, TheTileFollowsChangesOfTheOwnStoredRowOnly)
{
    KivoUser alice = stored(QStringLiteral("u100"));
    alice.firstName = QStringLiteral("Alicia");
    ASSERT_TRUE(KivoUserDao::update(alice, db()));
    const QString before = button->findChild<ElidedLabel*>(QStringLiteral("nameLabel"))->text();
    // Emitted by hand, with no server involved. A change of u101 alone must not touch the tile; in
    // the second call the own row comes after another one, so the whole list has to be looked
    // through.
    emit client->usersChanged({stored(QStringLiteral("u101"))}, 0);
    EXPECT_EQ(button->findChild<ElidedLabel*>(QStringLiteral("nameLabel"))->text(), before);
    emit client->usersChanged({stored(QStringLiteral("u101")), alice}, 0);
    EXPECT_EQ(button->findChild<ElidedLabel*>(QStringLiteral("nameLabel"))->text(), alice.displayName());
}

TEST(KivoProfileMenuTest, SegmentsFollowEachOtherOnTheLineBoldOrItalicAsMarked)
{
    QFont font;
    const QFontMetrics metrics(font);
    struct Case
    {
        const char* text;
        std::vector<KivoProfileMenu::Segment> segments;
    };
    // A br tag ends a segment, a b or i tag marks the one after it. In the last case the text
    // before the first br is empty but still counts, so "x" starts one blank in. The -1 is a
    // filler: positions hang on the font and are worked out in the loop.
    const Case cases[] = {
        {"Online", {{QStringLiteral("Online"), false, false, 0}}},
        {"a<br><b>b", {{QStringLiteral("a"), false, false, 0}, {QStringLiteral("b"), true, false, -1}}},
        {"Ward<br><i>on call<br><b>Dr. Y",
         {{QStringLiteral("Ward"), false, false, 0},
          {QStringLiteral("on call"), false, true, -1},
          {QStringLiteral("Dr. Y"), true, false, -1}}},
        {"<br>x", {{QString(), false, false, 0}, {QStringLiteral("x"), false, false, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto segments = KivoProfileMenu::layOut(QString::fromUtf8(c.text), metrics);
        ASSERT_EQ(segments.size(), c.segments.size());
        for (size_t i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(segments[i].text, c.segments[i].text);
            EXPECT_EQ(segments[i].bold, c.segments[i].bold);
            EXPECT_EQ(segments[i].italic, c.segments[i].italic);
            // Only the segment just before counts, with one blank.
            const int x = i == 0 ? 0 : metrics.horizontalAdvance(segments[i - 1].text + QLatin1Char(' '));
            // For "Dr. Y" that is the width of "on call ", without that of "Ward ".
            EXPECT_EQ(segments[i].x, x);
        }
    }
}

} // namespace
} // namespace kivo::test
