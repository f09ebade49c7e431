// Screens of avatars: round pictures with and without the white ring, each
// presence mark, patients' photos and the default pictures; and the contact
// list with users' pictures the avatar provider loaded from its folder.

#include "FixtureDirectory.h"
#include "PictureBytes.h"
#include "Screenshots.h"

#include "gui/connect/models/AvatarProvider.h"
#include "ui/mainwindow/roster/ContactListView.h"
#include "ui/models/UserListModel.h"
#include "util/UiThread.h"
#include "webclient/WebClient.h"

#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QSqlQuery>
#include <QVBoxLayout>

#include <memory>

using kivo::screenshots::FixtureDirectory;
using kivo::screenshots::Stage;

namespace {

// A portrait-like picture: a coloured background with a head and shoulders.
QImage portrait(const QColor& background, const QColor& person, QSize size = QSize(160, 160))
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Runs from corner to corner, from a lighter shade to the colour itself.
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, background.lighter(140));
    gradient.setColorAt(1, background);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    painter.setBrush(person);
    const int w = size.width();
    const int h = size.height();
    // All measures are shares of the size, so the figure stretches with the picture. At 160 x 160
    // the head is centred at (80, 60.8) with radii 28.8 and 32.
    painter.drawEllipse(QPointF(w / 2.0, h * 0.38), w * 0.18, h * 0.2);
    // The centre lies just below the lower edge, at 163.2 for a height of 160, so only the upper
    // part of the ellipse shows, from 99.2 down, and reads as shoulders.
    painter.drawEllipse(QPointF(w / 2.0, h * 1.02), w * 0.38, h * 0.4);
    return image;
}

// The parent widget owns the label, so callers don't delete it. The same holds for captionLabel.
QLabel* pictureLabel(QWidget* parent, const QPixmap& picture)
{
    auto* label = new QLabel(parent);
    label->setPixmap(picture);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* captionLabel(QWidget* parent, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

// Each presence on a photo and on the default picture, without and with the
// ring (on a dark band, as the profile tile shows it); patients' photos from
// Base64 JPEG and PNG bytes, and without one; the group and add-photo pictures.
KIVO_SCREENSHOT("avatars-presence")
{
    QWidget* window = stage.blankWindow(QSize(600, 470));
    // "dark" is an object name: the ringed labels below take it to get the dark band behind the
    // white ring.
    window->setStyleSheet(QStringLiteral("QWidget { background: white; } QLabel#dark { background: #2F3B4C; }"));
    auto* grid = new QGridLayout(window);
    const QPixmap photo = QPixmap::fromImage(portrait(QColor(0x4A, 0x90, 0xC8), QColor(0xF2, 0xD4, 0xB8)));
    const struct
    {
        KivoUser::PresenceStatus status;
        const char* caption;
    } presences[] = {
        {KivoUser::Online, "online"},      {KivoUser::Away, "away"},         {KivoUser::DoNotDisturb, "busy"},
        {KivoUser::Pager, "pager"},        {KivoUser::Offline, "offline"},   {KivoUser::Invisible, "invisible"},
    };
    int column = 0;
    // One column per presence, with four rows: caption, photo at 62, ringed photo at 50 and
    // default picture at 44.
    for (const auto& presence : presences) {
        grid->addWidget(captionLabel(window, QLatin1String(presence.caption)), 0, column);
        grid->addWidget(pictureLabel(window, AvatarProvider::avatarWithPresence(photo, presence.status, false, 62)),
                        1, column);
        QLabel* ringed =
            pictureLabel(window, AvatarProvider::avatarWithPresence(photo, presence.status, true, 50));
        ringed->setObjectName(QStringLiteral("dark"));
        grid->addWidget(ringed, 2, column);
        grid->addWidget(pictureLabel(window, AvatarProvider::avatarWithPresence(AvatarProvider::defaultAvatar(),
                                                                                presence.status, false, 44)),
                        3, column);
        ++column;
    }
    // Taller than wide, unlike the square photo above, so the screen also shows how such a picture
    // is fitted into the circle.
    const QImage patient = portrait(QColor(0x7B, 0xB6, 0x6E), QColor(0x8D, 0x5A, 0x3C), QSize(120, 180));
    const struct
    {
        const char* caption;
        // Holds either Base64 text or raw picture bytes. PNG data contains zero bytes, so it must
        // be kept with its length and not passed on as a C string.
        std::string data;
    } patients[] = {
        {"patient (JPEG)", kivo::test::encodedPicture(patient, "JPEG").toBase64().toStdString()},
        {"patient (PNG)", kivo::test::encodedPicture(patient, "PNG").toStdString()},
        {"no photo", std::string()},
    };
    column = 0;
    // The photos are decoded off the GUI thread: each label gets its own once it is.
    int waiting = 0;
    for (const auto& entry : patients) {
        // The label starts with the picture available at this moment; for an entry with data the
        // callback below replaces it.
        QLabel* label = pictureLabel(window, AvatarProvider::patientAvatarFromData(entry.data, 62));
        // Without data there is nothing to decode, so this entry is not counted and keeps its
        // first picture.
        if (!entry.data.empty()) {
            // Counted before the request, so the balance is right however soon the callback comes.
            ++waiting;
            // Asks for the same data and size, 62, as the call that filled the label. The callback
            // holds a reference to the local counter, so this function must not return while a
            // photo is outstanding.
            AvatarProvider::whenPatientAvatarDecoded(entry.data, 62, label,
                                                     [label, &waiting](const QPixmap& photo) {
                                                         label->setPixmap(photo);
                                                         --waiting;
                                                     });
        }
        grid->addWidget(label, 4, column);
        grid->addWidget(captionLabel(window, QLatin1String(entry.caption)), 5, column);
        ++column;
    }
    // Grabbing earlier could catch a label that still lacks its decoded photo.
    stage.waitFor([&waiting] { return waiting == 0; });
    // The three patients take columns 0 to 2 of this row, so the two fixed pictures go into 3 and
    // 4; a fourth patient would collide with them.
    grid->addWidget(pictureLabel(window, AvatarProvider::avatarCircular(AvatarProvider::groupAvatar(), false, 62)),
                    4, 3);
    grid->addWidget(captionLabel(window, QStringLiteral("group")), 5, 3);
    grid->addWidget(
        pictureLabel(window, AvatarProvider::avatarCircular(AvatarProvider::addPhotoAvatar(), true, 62)), 4, 4);
    grid->addWidget(captionLabel(window, QStringLiteral("add photo")), 5, 4);
    stage.settle();
    return stage.grab(window);
}

// The roster's contacts with the pictures of those who have one, loaded by
// the session's provider from its folder; the others keep the default.
KIVO_SCREENSHOT("contact-list-avatars")
{
    // Declared first, so it is destroyed last, after the client and the provider.
    FixtureDirectory directory;
    GuiThread poster;
    WebClient client;
    client.setKivoId(QStringLiteral("u-me"));
    AvatarProvider provider(&client);
    const struct
    {
        const char* id;
        QColor background;
        QColor person;
    } pictured[] = {
        {"u-joan", QColor(0xC8, 0x6B, 0x85), QColor(0xF5, 0xDD, 0xC6)},
        {"u-joanna", QColor(0x3E, 0x7C, 0xB1), QColor(0x6B, 0x45, 0x2E)},
        {"u-jordan", QColor(0xE0, 0xA4, 0x3A), QColor(0xF0, 0xC9, 0xA5)},
        {"u-maria", QColor(0x5E, 0x9E, 0x6E), QColor(0xC1, 0x8E, 0x66)},
    };
    for (const auto& user : pictured) {
        // Ties row and file together: for "u-joan" both use "/avatars/u-joan.jpg", the row
        // directly and the file through avatarPath().
        const QString url = QStringLiteral("/avatars/%1.jpg").arg(QLatin1String(user.id));
        // Works on the default database connection.
        QSqlQuery update(QSqlDatabase::database());
        update.prepare(QStringLiteral("UPDATE kivo_user SET avatar_url = ? WHERE kivo_id = ?"));
        update.addBindValue(url);
        update.addBindValue(QLatin1String(user.id));
        update.exec();
        // The provider itself names the path, so the test needs no knowledge of its folder layout.
        // The file is closed at the end of each pass, before a view asks for it.
        QFile file(provider.avatarPath(url));
        if (file.open(QIODevice::WriteOnly))
            file.write(kivo::test::encodedPicture(portrait(user.background, user.person), "JPEG"));
    }
    int loaded = 0;
    // Connected before the model and the view exist, so no picture can arrive uncounted.
    QObject::connect(&provider, &AvatarProvider::avatarAvailable, [&loaded] { ++loaded; });

    QWidget* window = stage.blankWindow(QSize(360, 560));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new ContactListView(window);
    layout->addWidget(view);
    auto* users = new UserListModel(view);
    // Connected before the model is given to the view, so that each loaded picture reaches the
    // rows already shown.
    QObject::connect(&provider, &AvatarProvider::avatarAvailable, users, &UserListModel::onAvatarAvailable);
    view->setModel(users, false);
    stage.settle();
    // Four is the number of entries in the table above; change both together.
    stage.waitFor([&loaded] { return loaded >= 4; });
    // Lets the view repaint with the last picture before the grab.
    stage.settle();
    return stage.grab(window);
}
