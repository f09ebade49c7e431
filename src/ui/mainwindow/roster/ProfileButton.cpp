/*
 * Keeps the user's tile up to date and sends presence and avatar changes to the server through the
 * web client. User data comes in through setUser(), called from outside or by showStoredSelf()
 * when the client reports a configuration or a change to the shown user. ownPicture() picks the
 * picture from m_avatarUrl, m_chosenPicture and the avatar provider, and showAvatar() puts it on
 * the label and announces it. A presence change shows after the client reports success, whereas a
 * chosen or removed avatar shows at once and is uploaded alongside.
 */
#include "ui/mainwindow/roster/ProfileButton.h"

#include "ui_ProfileButton.h"

#include "dao/KivoUserDao.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "gui/connect/models/AvatarProvider.h"
#include "qslog/QsLog.h"
#include "ui/UiResources.h"
#include "ui/mainwindow/roster/KivoProfileMenu.h"
#include "util/KxHooksQt.h"
#include "util/picture/BoundedImageReader.h"
#include "util/platform/PrivateTempDir.h"
#include "webclient/WebClient.h"
#include "widget/ModalLoop.h"
#include "widget/WidgetResources.h"
#include "widget/WidgetUtil.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageWriter>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QSqlDatabase>
#include <QTemporaryFile>

namespace {

constexpr int avatarSize = 50;
// Longest side in pixels of the picture sent: 800 x 400 becomes 200 x 100, while 120 x 90 keeps
// its size.
constexpr int largestAvatarSide = 200;

// The file the server gets: always a format Qt can write, so the upload is
// never an empty file (which the server takes for a removal). JPEG for photos
// and for a file without suffix, PNG, which keeps transparency and palettes,
// for everything else (GIF, BMP, PNG).
struct AvatarEncoding
{
    // Both members point to string literals, so the struct can be copied and kept without owning
    // anything.
    const char* format;
    const char* suffix;
};

AvatarEncoding encodingFor(const QString& chosenPath, const QByteArray& readFormat)
{
    // The format found while reading decides, not the suffix: "photo.png" that was read as "jpeg"
    // goes out as JPEG, "cat.gif" read as "gif" as PNG. The comparison expects lower case names.
    if (QFileInfo(chosenPath).suffix().isEmpty() || readFormat == "jpeg" || readFormat == "jpg")
        return {"JPEG", "jpg"};
    return {"PNG", "png"};
}

} // namespace

ProfileButton::ProfileButton(QWidget* parent)
    : QFrame(parent)
    , m_ui(std::make_unique<Ui::ProfileButton>())
{
    // Registered before setupUi(), so that resource paths used while the form is built can be
    // resolved.
    UiResources::ensureRegistered();
    WidgetResources::ensureRegistered();
    m_ui->setupUi(this);
    m_ui->nameLabel->setEmitClickedSignal(false);
    m_ui->presenceStatusLabel->setEmitClickedSignal(false);
    m_fileChooser = [](QWidget* dialogParent) {
        return ModalLoop::getOpenFileName(dialogParent, tr("Select avatar"), QString(),
                                          tr("Image files (*.png *.jpg *.gif *.bmp)"));
    };
    // Connected once, here: the provider has to exist by now for the tile to hear of pictures that
    // arrive later.
    if (AvatarProvider* avatars = AvatarProvider::instance())
        connect(avatars, &AvatarProvider::avatarAvailable, this, &ProfileButton::onAvatarAvailable);
}

ProfileButton::~ProfileButton() = default;

void ProfileButton::setWebClient(WebClient* webClient)
{
    // Cuts the earlier client's signals, so a replaced client no longer writes to the tile and
    // setting the same one twice does not run the slots twice. Null just detaches.
    if (m_webClient)
        disconnect(m_webClient, nullptr, this, nullptr);
    m_webClient = webClient;
    if (!webClient)
        return;
    connect(webClient, &WebClient::setPresenceStatusFinished, this, &ProfileButton::onSetPresenceStatusFinished);
    connect(webClient, &WebClient::setAvatarFinished, this, &ProfileButton::onSetAvatarFinished);
    connect(webClient, &WebClient::gotUserConfig, this, &ProfileButton::onGotUserConig);
    connect(webClient, &WebClient::usersChanged, this, &ProfileButton::onUsersChanged);
}

void ProfileButton::setFileChooser(FileChooser chooser)
{
    m_fileChooser = std::move(chooser);
}

QString ProfileButton::avatarFilePath() const
{
    return m_avatarFile ? m_avatarFile->fileName() : QString();
}

QPixmap ProfileButton::avatar() const
{
    return m_ui->avatarLabel->pixmap(Qt::ReturnByValue);
}

QIcon ProfileButton::menuIcon(int status)
{
    return QIcon(AvatarProvider::presencePixmapPath(KivoUser::PresenceStatus(status)));
}

void ProfileButton::addMenuEntries(KivoProfileMenu* mainMenu)
{
    auto* presence = new KivoProfileMenu(mainMenu);
    presence->setTitle(tr("Change Presence"));
    presence->setIcon(QIcon(QStringLiteral(":/gfx/toolbar-icons/gray/Circled Right 2-24.png")));
    presence->setMinimumWidth(210);
    presence->setStyleSheet(mainMenu->styleSheet());
    // Each pair ties the status that gives an entry its icon and text to the slot it triggers. The
    // slot for away emits awayClicked and sends no presence itself.
    const std::pair<KivoUser::PresenceStatus, void (ProfileButton::*)()> entries[] = {
        {KivoUser::Online, &ProfileButton::onOnlineClicked},
        {KivoUser::DoNotDisturb, &ProfileButton::onDoNotDisturbClicked},
        {KivoUser::Away, &ProfileButton::onAwayClicked},
    };
    for (const auto& [status, slot] : entries) {
        QAction* action = presence->addAction(menuIcon(status), KivoUser::presenceToString(status, QString()));
        connect(action, &QAction::triggered, this, slot);
    }
    mainMenu->addMenu(presence);

    // Read while the menu is built, so the entry's text follows the stored row of that moment and
    // not m_avatarUrl.
    const KivoUser me = KivoUserDao::me(QSqlDatabase::database());
    if (me.kivoId.isEmpty())
        return;
    QAction* avatar =
        mainMenu->addAction(QIcon(QStringLiteral(":/gfx/toolbar-icons/gray/Circled User Male-24.png")),
                            me.avatarUrl.isEmpty() ? tr("Create New Avatar") : tr("Change Avatar"));
    connect(avatar, &QAction::triggered, this, &ProfileButton::chooseNewAvatar);
}

void ProfileButton::setUser(const KivoUser& user)
{
    // Compared before m_kivoId is overwritten: another user must not inherit the picture chosen by
    // the last one, while an update of the same user's row keeps it.
    if (user.kivoId != m_kivoId)
        m_chosenPicture = QPixmap();
    // The fields are set before the picture is asked for, because ownPicture() reads the id and
    // the URL from them.
    m_kivoId = user.kivoId;
    m_presence = user.presenceStatus;
    m_avatarUrl = user.avatarUrl;
    m_ui->nameLabel->setText(user.displayName());
    // The URL the user row names, so a changed one is loaded afresh.
    showAvatar(AvatarProvider::avatarWithPresence(ownPicture(m_avatarUrl), m_presence, true, avatarSize));
    setPresenceLine(user.presenceToString());
}

QPixmap ProfileButton::ownPicture(const QString& url) const
{
    // With neither a URL nor a picture chosen here there is nothing to load, and the tile invites
    // the user to add a photo.
    if (m_avatarUrl.isEmpty() && m_chosenPicture.isNull())
        return AvatarProvider::addPhotoAvatar();
    AvatarProvider* provider = AvatarProvider::instance();
    // Without a provider the picture is null, and the test below then stops at isNull() before it
    // would use the provider pointer.
    const QPixmap picture = provider ? provider->avatar(m_kivoId, url, QSqlDatabase()) : QPixmap();
    // Until the provider has the server's copy, the picture chosen here
    // stands for it.
    if ((picture.isNull() || provider->isDefaultAvatar(picture)) && !m_chosenPicture.isNull())
        return m_chosenPicture;
    return picture.isNull() ? AvatarProvider::defaultAvatar() : picture;
}

void ProfileButton::setPresenceLine(const QString& text)
{
    QString line = text;
    kx::Session* session = kx::Session::instance();
    if (session->isTesterMode())
        line += QStringLiteral(" (") + QString::fromStdString(session->profile().kivoId) + QLatin1Char(')');
    m_ui->presenceStatusLabel->setText(line);
}

void ProfileButton::showAvatar(const QPixmap& picture)
{
    m_ui->avatarLabel->setPixmap(picture);
    // Emitted after the label has the picture, so a receiver that calls avatar() gets the new one.
    emit avatarChanged();
}

void ProfileButton::refreshAvatarLabel()
{
    // Whatever picture the provider holds for the user, the one given with
    // loadFromFile included.
    showAvatar(AvatarProvider::avatarWithPresence(ownPicture(QString()), m_presence, true, avatarSize));
}

void ProfileButton::onAvatarAvailable(const QString& kivoId)
{
    // The provider announces pictures of other users too.
    if (kivoId == m_kivoId)
        refreshAvatarLabel();
}

// --- presence ---

void ProfileButton::changePresence(KivoUser::PresenceStatus status)
{
    // Just sends the wish; the tile changes in onSetPresenceStatusFinished(). Without a client the
    // click has no effect.
    if (m_webClient)
        m_webClient->setPresenceStatus(status, QString(), QString(), true);
}

void ProfileButton::onOnlineClicked()
{
    changePresence(KivoUser::Online);
}

void ProfileButton::onDoNotDisturbClicked()
{
    changePresence(KivoUser::DoNotDisturb);
}

void ProfileButton::onInvisibleClicked()
{
    changePresence(KivoUser::Invisible);
}

void ProfileButton::onAwayClicked()
{
    emit awayClicked();
}

void ProfileButton::onSetPresenceStatusFinished(const QString& errorMsg)
{
    // The web client has logged a failure; the line keeps what it showed.
    if (!errorMsg.isEmpty() || !m_webClient)
        return;
    // The line and the dot follow the client's own user, not the status that was asked for.
    const KivoUser& me = m_webClient->userInfo().ownUser;
    setPresenceLine(me.presenceToString());
    // Stored before the refresh, which draws the dot from m_presence.
    m_presence = me.presenceStatus;
    refreshAvatarLabel();
}

// --- the stored own row ---

void ProfileButton::showStoredSelf()
{
    if (!m_webClient)
        return;
    // Looked up by the client's signed-in id and not by m_kivoId, so it also works before the
    // first setUser(). If no row is found, the tile keeps what it shows.
    const KivoUser me =
        KivoUserDao::selectOneBy(KivoUserDao::KivoId, m_webClient->signedInKivoId(), QSqlDatabase::database());
    if (!me.kivoId.isEmpty())
        setUser(me);
}

void ProfileButton::onGotUserConig()
{
    showStoredSelf();
}

void ProfileButton::onUsersChanged(const QList<KivoUser>& users, int /*changeReason*/)
{
    // The list serves as a notice: the first entry for the shown user causes one fresh read of the
    // stored row, and its own contents are not used. An empty m_kivoId matches nothing.
    for (const KivoUser& user : users) {
        if (!m_kivoId.isEmpty() && user.kivoId == m_kivoId) {
            showStoredSelf();
            return;
        }
    }
}

// --- the avatar picture ---

void ProfileButton::warn(const QString& text)
{
    ModalLoop::message(QMessageBox::Warning, QApplication::activeWindow(), QStringLiteral("kivo"), text);
}

// Asks for a file, decodes and shrinks it, writes it to a temporary file, then hands that copy to
// the provider and the web client. The label changes as the last step, so a failure on the way
// leaves the shown picture alone.
void ProfileButton::chooseNewAvatar()
{
    if (!m_webClient)
        return;
    // The chooser and the waiting read can let events run in which the tile is destroyed, so self
    // is tested after each of them before a member is touched.
    const QPointer<ProfileButton> self(this);
    const QString path = m_fileChooser ? m_fileChooser(QApplication::activeWindow()) : QString();
    if (!self || path.isEmpty())
        return;

    // A photo taken upright shows upright, whatever the camera stored; the
    // file may be one a peer sent, so it is decoded within bounds, off the
    // GUI thread.
    const BoundedImageReader::Read read = BoundedImageReader::readFileWaiting(
        path, BoundedImageReader::ownFile(BoundedImageReader::whole(BoundedImageReader::smallDecodedPixels)),
        true);
    if (!self)
        return;
    QImage image = read.image;
    const QByteArray readFormat = read.format;
    if (image.isNull()) {
        QLOG_ERROR() << "Cannot load image for new selected avatar:" << path << read.error;
        warn(tr("Cannot read the image file"));
        return;
    }
    if (image.width() > largestAvatarSide || image.height() > largestAvatarSide)
        image = image.scaled(largestAvatarSide, largestAvatarSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    // Deleting the object also removes the earlier copy from disk, QTemporaryFile's default. The
    // pointer is cleared, so after a failure below avatarFilePath() is empty and does not reach a
    // deleted object.
    delete m_avatarFile;
    m_avatarFile = nullptr;
    const AvatarEncoding encoding = encodingFor(path, readFormat);
    const QString folder = platform::processTempDirPath();
    // The X's are replaced by unique characters when the file is opened. Until release() the
    // unique_ptr owns it, so the early return removes a half-written file.
    auto file = std::make_unique<QTemporaryFile>(folder + QStringLiteral("/avatar-XXXXXX.") +
                                                 QLatin1String(encoding.suffix));
    QImageWriter writer;
    // An empty folder must stop here, or the name would point into the root directory.
    bool saved = !folder.isEmpty() && file->open();
    if (saved) {
        writer.setDevice(file.get());
        writer.setFormat(encoding.format);
        // JPEG has no transparency, so see-through parts are put on white first.
        const QImage encoded = qstrcmp(encoding.format, "JPEG") == 0 ? WidgetUtil::onWhite(image) : image;
        // Flushed because the file stays open here while others read it by its name; buffered
        // bytes would be missing for them.
        saved = writer.write(encoded) && file->flush();
    }
    if (!saved) {
        QLOG_ERROR() << "Cannot save the new avatar for upload:" << file->fileName()
                     << (writer.error() != QImageWriter::UnknownError ? writer.errorString() : file->errorString());
        warn(tr("Cannot prepare the image file for upload"));
        return;
    }
    // Ownership passes to the tile as QObject parent: the file stays on disk until the next choice
    // or the tile's end.
    m_avatarFile = file.release();
    m_avatarFile->setParent(this);
    const QString savedPath = m_avatarFile->fileName();
    const QString mimeType = kx_FileInfo_mime_impl_qt(savedPath);

    // Set before the provider is told, since its avatarAvailable signal leads back to
    // ownPicture(), which falls back on this picture.
    m_chosenPicture = QPixmap::fromImage(image);
    if (AvatarProvider* provider = AvatarProvider::instance())
        provider->loadFromFile(m_kivoId, savedPath);
    m_webClient->setAvatar(savedPath, mimeType);

    // The preview shows at once; the server's answer does not change it.
    const QImage preview = image.scaled(avatarSize, avatarSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    showAvatar(AvatarProvider::avatarWithPresence(QPixmap::fromImage(preview), m_presence, true, avatarSize));
}

void ProfileButton::onSetAvatarFinished(const QString& errorMsg)
{
    if (!errorMsg.isEmpty()) {
        QLOG_ERROR() << "Cannot set avatar:" << errorMsg;
        return;
    }
    if (!m_webClient)
        return;
    // The signal brings no more than an error text, so the own contact data is requested anew
    // after a successful change.
    WebClient::GetContactInfoRequest request;
    request.kivoId = m_webClient->signedInKivoId();
    request.reason = QStringLiteral("user changed avatar");
    m_webClient->getContactInfo(request, WebClient::Callback(), nullptr);
}

void ProfileButton::removeAvatar()
{
    const KivoUser me = KivoUserDao::me(QSqlDatabase::database());
    // Both are cleared, so that later refreshes through ownPicture() also end at the add-photo
    // picture until a row with a URL arrives.
    m_chosenPicture = QPixmap();
    m_avatarUrl.clear();
    showAvatar(AvatarProvider::avatarWithPresence(AvatarProvider::addPhotoAvatar(), me.presenceStatus, true,
                                                  avatarSize));
    if (m_webClient)
        m_webClient->setAvatar(QString(), QStringLiteral("image/jpeg"));
}

void ProfileButton::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void ProfileButton::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}
