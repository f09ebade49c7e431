#pragma once

#include "models/KivoUser.h"

#include <QCache>
#include <QColor>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QPainter;
class QTimer;
class WebClient;

// The pictures of users and groups for one signed-in session: files in the
// user's "avatars" folder, up to 30 of them decoded in memory, missing ones
// downloaded through the web client one at a time, and only from the
// service's own servers (an address elsewhere is never fetched, whoever
// wrote it). A view asks with avatar(), gets the default picture while the
// user's own is not in memory, and asks again when avatarAvailable names the
// user. The application makes a new provider each time it shows the main
// window; the newest is instance().
//
// The drawing operations (circles, the white ring, the presence dot, patient
// photos) are statics that keep no state: the one place that draws round avatars.
class AvatarProvider : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QString kivoId;
        QString url;
    };
    struct CachedAvatar
    {
        QPixmap pixmap;
        // Empty for a picture given with loadFromFile.
        QString url;
        QString path;
    };
    struct DelayedLoadDescriptor
    {
        QString url;
        QString kivoId;
        QDateTime time;
    };

    // Installs itself in the web client: its downloads, the hooks that drop
    // and fetch again a changed avatar, and the deletion of every avatar.
    explicit AvatarProvider(WebClient* webClient, QObject* parent = nullptr);
    ~AvatarProvider() override;

    static AvatarProvider* instance();
    static int avatarSize();

    // The avatar of a user or group: the picture in memory, else the default
    // picture while the file is loaded (or downloaded first), announced by
    // avatarAvailable. A URL differing from the one in memory loads afresh;
    // an empty URL is read from the user table. Any thread; an invalid
    // connection stands for the default one, which only the GUI thread reads.
    QPixmap avatar(const QString& kivoId, QSqlDatabase db);
    QPixmap avatar(const QString& kivoId, QString url, QSqlDatabase db);
    // A path of the avatar a web page can show, or the default picture's
    // "qrc:" URL when there is no file. GUI thread.
    QString avatarPathIfExists(const QString& kivoId);
    // The file of an avatar URL: named by a hash of the whole URL, so two
    // URLs ending in the same file name never share a picture.
    QString avatarPath(const QString& url) const;
    QString avatarsDirectory() const { return m_avatarsDirectory; }
    // Shows a picture file as the user's avatar (a new own picture before
    // the server has it) once it is decoded, off the GUI thread, and tells
    // avatarAvailable; false when there is no such file. Any thread.
    bool loadFromFile(const QString& kivoId, const QString& path);
    // Drops the user's picture from memory and deletes its file. Any thread.
    void deleteAvatar(const QString& kivoId, QSqlDatabase db);
    // Empties the memory and, on the thread pool, the avatars folder. GUI thread.
    void deleteAllAvatars();
    // Whether a picture avatar() answered is the default one it stands in with.
    bool isDefaultAvatar(const QPixmap& picture) const
    {
        return picture.cacheKey() == m_defaultAvatarPixmap.cacheKey();
    }

    // How often undecodable downloads are looked at again and how old they
    // must be by then; tests shorten both.
    void setDelayedLoadTiming(int intervalMs, int minimumAgeMs);

    // --- drawing ---
    static QPixmap defaultAvatar();
    static QPixmap addPhotoAvatar();
    static QPixmap groupAvatar();
    // The presence indicator picture and colour: online, away, do not
    // disturb, pager; every other status (offline, invisible) grey.
    static QString presencePixmapPath(KivoUser::PresenceStatus status);
    static QColor presenceToColor(KivoUser::PresenceStatus status);
    // 0xRRGGBB of the indicator picture named exactly; grey for any other text.
    static unsigned presencePixmapPathToColor(const QString& path);
    // The picture in the square of side min(width, height) at the
    // rectangle's top-left, clipped to a circle; with `border` a white ring
    // 2 pixels wide round it. A picture that is not square shows its middle.
    // The painter's pen, brush and clipping stay as they were.
    static void paintAvatarCircular(QPainter* painter, QRect rect, const QPixmap& avatar, bool border);
    // The same with a presence dot 14 pixels across, ringed in white, at the
    // square's lower right.
    static void paintAvatarWithPresence(QPainter* painter, QRect rect, const QPixmap& avatar,
                                        KivoUser::PresenceStatus status, bool border);
    // A transparent square `size` across (4 more with the ring), antialiased.
    static QPixmap avatarCircular(const QPixmap& avatar, bool border, int size);
    static QPixmap avatarWithPresence(const QPixmap& avatar, KivoUser::PresenceStatus status, bool border,
                                      int size);
    // The same for a user's avatar as avatar() answers it now.
    QPixmap avatarWithPresence(const QString& kivoId, const QString& url, KivoUser::PresenceStatus status,
                               bool border, int size);
    // A patient's photo as a circle `size` across: Base64 JPEG text (it
    // starts "/9j/") or the bytes of an image file; the default picture when
    // neither decodes, and while the photo is being decoded, off the GUI
    // thread (whenPatientAvatarDecoded tells when it is). GUI thread.
    static QPixmap patientAvatarFromData(const std::string& data, int size);
    // Calls `show` with the patient's circle once the photo of `data` is
    // decoded, on the GUI thread, unless `context` is gone by then; never
    // when the photo was decoded already (patientAvatarFromData showed it)
    // or there is none.
    static void whenPatientAvatarDecoded(const std::string& data, int size, QObject* context,
                                         std::function<void(const QPixmap&)> show);
    // A server's photo as the largest tile it is drawn as; null while it is
    // being decoded, off the GUI thread, and when it is no picture.
    static QPixmap avatarFromBase64(const QByteArray& data);
    static QPixmap avatarFromBinary(const std::string& data);

signals:
    void avatarAvailable(const QString& kivoId);

public slots:
    void onAvatarDownloaded(int sequenceNumber);
    void onAvatarDownloadFailed(int sequenceNumber);
    void onDelayedLoadAvatar();

private:
    struct Lifetime;

    // Loads the user's file unless the URL is broken or a load of the user runs.
    void requestLoad(const QString& kivoId, const QString& url);
    void startLoad(const QString& kivoId, const QString& url);
    void insertLoaded(const QString& kivoId, const QImage& image, const QString& url, const QString& path);
    // Decodes the file on the pictures' pool and hands the picture (null when
    // the file holds none) to `then` on the GUI thread, unless the provider is gone.
    void decodeThen(const QString& path, std::function<void(AvatarProvider*, const QImage&)> then);
    void scheduleRequestForAvatar(const QString& kivoId, const QString& url);
    void sendNextRequest();
    void onRequestFinished(const QString& kivoId);
    void removeFromCache(const QString& kivoId);
    bool isOnGuiThread() const;
    // The connection to read avatar URLs on, or an invalid one when this
    // thread may not read the default connection.
    static QSqlDatabase usableConnection(QSqlDatabase db);
    // A short name of a URL for the log, which never holds the URL itself.
    QString logName(const QString& url) const;

    QPointer<WebClient> m_webClient;
    QString m_currentKivoId;
    QString m_currentUrl;
    int m_currentRequestId = 0;
    QList<Request> m_requests;
    QString m_avatarsDirectory;
    QPixmap m_defaultAvatarPixmap;

    // Guards the cache, its entries, the broken URLs and the users being loaded.
    mutable QMutex m_cacheMutex;
    QCache<QString, CachedAvatar> m_cache;
    QSet<QString> m_brokenUrls;
    // One load job per user at a time.
    QSet<QString> m_loading;

    QList<DelayedLoadDescriptor> m_delayedLoads;
    QTimer* m_delayedLoadTimer = nullptr;
    int m_delayedLoadMinimumAgeMs = 2000;

    // Shared with the jobs on the pool, which reach the provider only through
    // it and only on the GUI thread, where the provider is destroyed.
    std::shared_ptr<Lifetime> m_lifetime;
};
