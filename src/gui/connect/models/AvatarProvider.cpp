#include "gui/connect/models/AvatarProvider.h"

#include "dao/KivoUserDao.h"
#include "qslog/QsLog.h"
#include "util/FunctionRunnable.h"
#include "util/SettingsHelper.h"
#include "util/ThreadPool.h"
#include "util/UiThread.h"
#include "util/picture/BoundedImageReader.h"
#include "webclient/WebClient.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

namespace {

AvatarProvider* s_instance = nullptr;

constexpr int avatarSide = 62;
constexpr int cacheSize = 30;
constexpr int delayedLoadIntervalMs = 2000;

// Scaled to cover the avatar square while it is decoded, so a photo of any
// size costs the square's memory; off the GUI thread.
QImage readAvatarImage(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return QImage();
    BoundedImageReader reader(BoundedImageReader::avatar(avatarSide));
    const QImage image = reader.readFile(path, true);
    if (image.isNull())
        QLOG_WARN() << "Avatar file not shown:" << reader.errorString();
    return image;
}

} // namespace

struct AvatarProvider::Lifetime
{
    AvatarProvider* provider;
};

AvatarProvider::AvatarProvider(WebClient* webClient, QObject* parent)
    : QObject(parent), m_webClient(webClient), m_lifetime(std::make_shared<Lifetime>(Lifetime{this}))
{
    const QString kivoId = webClient ? webClient->signedInKivoId() : QString();
    // Without a signed-in user there is no folder of his: nothing is kept on disk.
    if (!kivoId.isEmpty())
        m_avatarsDirectory = SettingsHelper::dataDirPath(kivoId, {QStringLiteral("avatars")});
    m_defaultAvatarPixmap = defaultAvatar();
    m_cache.setMaxCost(cacheSize);

    m_delayedLoadTimer = new QTimer(this);
    m_delayedLoadTimer->setInterval(delayedLoadIntervalMs);
    connect(m_delayedLoadTimer, &QTimer::timeout, this, &AvatarProvider::onDelayedLoadAvatar);

    if (webClient) {
        connect(webClient, &WebClient::urlDownloaded, this, &AvatarProvider::onAvatarDownloaded);
        connect(webClient, &WebClient::urlDownloadFailed, this, &AvatarProvider::onAvatarDownloadFailed);
        // A contact's changed avatar URL, the own avatar after a configuration
        // outside the login, and a full contact refresh: the picture in memory
        // and its file go, and asking again downloads it anew.
        const auto refresh = [this](const QString& id) {
            deleteAvatar(id, QSqlDatabase());
            avatar(id, QSqlDatabase());
        };
        webClient->setAvatarRefresher(refresh);
        webClient->setOwnAvatarRefresher(refresh);
        webClient->setAvatarsDeleter([this] { deleteAllAvatars(); });
    }
    s_instance = this;
}

AvatarProvider::~AvatarProvider()
{
    if (s_instance == this)
        s_instance = nullptr;
    if (m_webClient) {
        m_webClient->setAvatarRefresher({});
        m_webClient->setOwnAvatarRefresher({});
        m_webClient->setAvatarsDeleter({});
    }
    m_lifetime->provider = nullptr;
}

AvatarProvider* AvatarProvider::instance()
{
    return s_instance;
}

int AvatarProvider::avatarSize()
{
    return avatarSide;
}

void AvatarProvider::setDelayedLoadTiming(int intervalMs, int minimumAgeMs)
{
    m_delayedLoadTimer->setInterval(intervalMs);
    m_delayedLoadMinimumAgeMs = minimumAgeMs;
}

bool AvatarProvider::isOnGuiThread() const
{
    return QThread::currentThread() == thread();
}

QSqlDatabase AvatarProvider::usableConnection(QSqlDatabase db)
{
    if (db.isValid())
        return db;
    // The default connection belongs to the GUI thread.
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread() ||
        !QSqlDatabase::contains())
        return QSqlDatabase();
    QSqlDatabase connection = QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
    return connection.isOpen() ? connection : QSqlDatabase();
}

QString AvatarProvider::avatarPath(const QString& url) const
{
    if (url.isEmpty() || m_avatarsDirectory.isEmpty())
        return QString();
    const QByteArray hash = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex();
    return m_avatarsDirectory + QDir::separator() + QString::fromLatin1(hash);
}

QString AvatarProvider::logName(const QString& url) const
{
    return QFileInfo(avatarPath(url)).fileName().left(16);
}

// --- pictures in memory ---

QPixmap AvatarProvider::avatar(const QString& kivoId, QSqlDatabase db)
{
    {
        QMutexLocker locker(&m_cacheMutex);
        if (CachedAvatar* cached = m_cache.object(kivoId))
            return cached->pixmap;
    }
    QString url;
    const QSqlDatabase connection = usableConnection(db);
    if (!kivoId.isEmpty() && connection.isValid())
        url = KivoUserDao::selectAvatarUrlByKivoId(kivoId, connection);
    return avatar(kivoId, url, db);
}

QPixmap AvatarProvider::avatar(const QString& kivoId, QString url, QSqlDatabase db)
{
    {
        QMutexLocker locker(&m_cacheMutex);
        if (CachedAvatar* cached = m_cache.object(kivoId)) {
            if (url.isEmpty() || url == cached->url)
                return cached->pixmap;
        }
    }
    if (url.isEmpty() && !kivoId.isEmpty()) {
        const QSqlDatabase connection = usableConnection(db);
        if (connection.isValid())
            url = KivoUserDao::selectAvatarUrlByKivoId(kivoId, connection);
    }
    requestLoad(kivoId, url);
    return m_defaultAvatarPixmap;
}

void AvatarProvider::requestLoad(const QString& kivoId, const QString& url)
{
    if (url.isEmpty())
        return;
    bool broken = false;
    bool loading = false;
    {
        QMutexLocker locker(&m_cacheMutex);
        broken = m_brokenUrls.contains(url);
        loading = m_loading.contains(kivoId);
        if (!broken && !loading)
            m_loading.insert(kivoId);
    }
    if (broken) {
        QLOG_ERROR() << "Not downloading avatar because it seems to be broken:" << logName(url) << "kivo id:"
                     << kivoId;
    } else if (!loading) {
        startLoad(kivoId, url);
    }
}

void AvatarProvider::startLoad(const QString& kivoId, const QString& url)
{
    const QString path = avatarPath(url);
    // The provider may be gone by the time a job runs on the GUI thread: a
    // job reaches it only through the shared lifetime, there.
    const std::weak_ptr<Lifetime> lifetime = m_lifetime;
    // A missing file is queued for download straight away, so downloads go
    // out in the order the pictures were asked for; only decoding waits for the pool.
    if (!QFileInfo(path).isFile()) {
        GuiThread::staticPost(
            [lifetime, kivoId, url, path] {
                if (const auto alive = lifetime.lock(); alive && alive->provider) {
                    AvatarProvider* provider = alive->provider;
                    {
                        QMutexLocker locker(&provider->m_cacheMutex);
                        provider->m_loading.remove(kivoId);
                    }
                    // A download that ended meanwhile brought the file.
                    if (QFileInfo(path).isFile())
                        provider->requestLoad(kivoId, url);
                    else
                        provider->scheduleRequestForAvatar(kivoId, url);
                }
            },
            nullptr, "AvatarProvider::avatar() schedule request");
        return;
    }
    decodeThen(path, [kivoId, url, path](AvatarProvider* provider, const QImage& image) {
        if (!image.isNull()) {
            provider->insertLoaded(kivoId, image, url, path);
            return;
        }
        {
            QMutexLocker locker(&provider->m_cacheMutex);
            provider->m_loading.remove(kivoId);
        }
        provider->scheduleRequestForAvatar(kivoId, url);
    });
}

void AvatarProvider::decodeThen(const QString& path, std::function<void(AvatarProvider*, const QImage&)> then)
{
    // The provider may be gone by the time the picture is: the job reaches it
    // only through the shared lifetime, on the GUI thread.
    const std::weak_ptr<Lifetime> lifetime = m_lifetime;
    // The runnable marks its hand-over to the pool thread, as the GUI
    // thread's poster marks the way back: the path and the continuation are
    // complete before the other thread reads them.
    BoundedImageReader::pool()->start(new FunctionRunnable([lifetime, path, then = std::move(then)] {
        const QImage image = readAvatarImage(path);
        GuiThread::staticPost(
            [lifetime, image, then] {
                if (const auto alive = lifetime.lock(); alive && alive->provider)
                    then(alive->provider, image);
            },
            nullptr, "AvatarProvider: picture decoded");
    }));
}

void AvatarProvider::insertLoaded(const QString& kivoId, const QImage& image, const QString& url,
                                  const QString& path)
{
    Q_ASSERT(isOnGuiThread());
    const QPixmap pixmap = QPixmap::fromImage(image);
    {
        QMutexLocker locker(&m_cacheMutex);
        m_loading.remove(kivoId);
        m_cache.insert(kivoId, new CachedAvatar{pixmap, url, path}, 1);
    }
    emit avatarAvailable(kivoId);
}

void AvatarProvider::removeFromCache(const QString& kivoId)
{
    QMutexLocker locker(&m_cacheMutex);
    m_cache.remove(kivoId);
}

QString AvatarProvider::avatarPathIfExists(const QString& kivoId)
{
    QString url;
    QString path;
    {
        QMutexLocker locker(&m_cacheMutex);
        if (const CachedAvatar* cached = m_cache.object(kivoId)) {
            url = cached->url;
            path = cached->path;
        }
    }
    if (path.isEmpty() && url.isEmpty()) {
        const QSqlDatabase connection = usableConnection(QSqlDatabase());
        if (connection.isValid())
            url = KivoUserDao::selectAvatarUrlByKivoId(kivoId, connection);
    }
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        path = avatarPath(url);
        if (path.isEmpty() || !QFileInfo(path).isFile())
            return QStringLiteral("qrc:/gfx/mainwindow/avatar-default.png");
    }
    return path;
}

bool AvatarProvider::loadFromFile(const QString& kivoId, const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    decodeThen(path, [kivoId, path](AvatarProvider* provider, const QImage& image) {
        if (!image.isNull())
            provider->insertLoaded(kivoId, image, QString(), path);
    });
    return true;
}

void AvatarProvider::deleteAvatar(const QString& kivoId, QSqlDatabase db)
{
    QString cachedPath;
    {
        QMutexLocker locker(&m_cacheMutex);
        if (const CachedAvatar* cached = m_cache.object(kivoId))
            cachedPath = cached->path;
        m_cache.remove(kivoId);
    }
    // The file of the picture in memory goes too when it is one of ours (a
    // picture given with loadFromFile is its owner's file): under a changed
    // URL it would otherwise stay on disk for good.
    if (!cachedPath.isEmpty() && QFileInfo(cachedPath).absolutePath() == QFileInfo(m_avatarsDirectory).absoluteFilePath())
        QFile::remove(cachedPath);
    const QSqlDatabase connection = usableConnection(db);
    const QString url = connection.isValid() ? KivoUserDao::selectAvatarUrlByKivoId(kivoId, connection) : QString();
    if (!url.isEmpty())
        QFile::remove(avatarPath(url));
}

void AvatarProvider::deleteAllAvatars()
{
    Q_ASSERT(isOnGuiThread());
    {
        QMutexLocker locker(&m_cacheMutex);
        m_cache.clear();
    }
    const QString directory = m_avatarsDirectory;
    if (directory.isEmpty())
        return;
    ThreadPool::staticStart([directory] {
        qDebug() << "Started deleting avatars";
        const QDir folder(directory);
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted))
            QFile::remove(directory + QDir::separator() + name);
        qDebug() << "Finished deleting avatars";
    });
}

// --- downloads, one at a time ---

void AvatarProvider::scheduleRequestForAvatar(const QString& kivoId, const QString& url)
{
    Q_ASSERT(isOnGuiThread());
    // Pictures come from the service's own servers only: an address that
    // points elsewhere (one a message's body gave, a record anyone could
    // have written) is never fetched, so no other host learns who looks at
    // whom and when. Every download of a picture is asked for here.
    if (!m_webClient || !m_webClient->isOwnServerUrl(url)) {
        QLOG_WARN() << "Not fetching an avatar from outside the service's servers:" << logName(url)
                    << "kivo id:" << kivoId;
        QMutexLocker locker(&m_cacheMutex);
        m_brokenUrls.insert(url);
        return;
    }
    // A queued request keeps the URL it was queued with.
    if (kivoId == m_currentKivoId)
        return;
    for (const Request& request : qAsConst(m_requests)) {
        if (request.kivoId == kivoId)
            return;
    }
    m_requests.append(Request{kivoId, url});
    sendNextRequest();
}

void AvatarProvider::sendNextRequest()
{
    while (m_currentKivoId.isEmpty() && !m_requests.isEmpty()) {
        const Request next = m_requests.takeFirst();
        const QString path = avatarPath(next.url);
        const int id = (m_webClient && !path.isEmpty()) ? m_webClient->downloadUrl(next.url, path) : 0;
        if (id == 0) {
            // Refused at once (no folder, no client, a file that cannot be
            // written): the queue must not wait for an end that never comes.
            QLOG_ERROR() << "Avatar download failed: " << next.kivoId;
            continue;
        }
        m_currentKivoId = next.kivoId;
        m_currentUrl = next.url;
        m_currentRequestId = id;
    }
}

void AvatarProvider::onRequestFinished(const QString& kivoId)
{
    if (kivoId != m_currentKivoId)
        return;
    m_currentKivoId.clear();
    m_currentUrl.clear();
    sendNextRequest();
}

void AvatarProvider::onAvatarDownloaded(int sequenceNumber)
{
    if (sequenceNumber != m_currentRequestId || m_currentKivoId.isEmpty())
        return;
    const QString kivoId = m_currentKivoId;
    const QString url = m_currentUrl;
    onRequestFinished(kivoId);
    const QString path = avatarPath(url);
    if (!QFileInfo(path).isFile())
        return;
    // Looked at off the GUI thread: a picture is told, and loaded when asked
    // for; bytes that hold none are looked at again a while later.
    decodeThen(path, [kivoId, url, path](AvatarProvider* provider, const QImage& image) {
        // The picture decoded here is the one kept: asked for, it is not decoded again.
        if (!image.isNull()) {
            provider->insertLoaded(kivoId, image, url, path);
            return;
        }
        provider->m_delayedLoads.append(DelayedLoadDescriptor{url, kivoId, QDateTime::currentDateTimeUtc()});
        if (!provider->m_delayedLoadTimer->isActive())
            provider->m_delayedLoadTimer->start();
    });
}

void AvatarProvider::onAvatarDownloadFailed(int sequenceNumber)
{
    if (sequenceNumber != m_currentRequestId || m_currentKivoId.isEmpty())
        return;
    QLOG_ERROR() << "Avatar download failed: " << m_currentKivoId;
    onRequestFinished(m_currentKivoId);
}

void AvatarProvider::onDelayedLoadAvatar()
{
    int taken = 0;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    while (!m_delayedLoads.isEmpty()) {
        if (m_delayedLoads.first().time.msecsTo(now) <= m_delayedLoadMinimumAgeMs)
            break;
        const DelayedLoadDescriptor descriptor = m_delayedLoads.takeFirst();
        ++taken;
        const QString path = avatarPath(descriptor.url);
        if (path.isEmpty() || !QFileInfo(path).isFile())
            continue;
        decodeThen(path, [descriptor, path](AvatarProvider* provider, const QImage& image) {
            if (!image.isNull()) {
                provider->insertLoaded(descriptor.kivoId, image, descriptor.url, path);
                return;
            }
            {
                QMutexLocker locker(&provider->m_cacheMutex);
                provider->m_brokenUrls.insert(descriptor.url);
            }
            QLOG_ERROR() << "Cannot load avatar image, marking as broken:"
                         << provider->logName(descriptor.url) << "kivo id:" << descriptor.kivoId;
        });
    }
    QLOG_SUPPO() << "Delayed loaded" << taken << "avatars";
    if (m_delayedLoads.isEmpty())
        m_delayedLoadTimer->stop();
}
