/*
 * Reads and writes one keyring entry, making QtKeychain's asynchronous jobs look synchronous:
 * read() and write() set up a job on the stack, pass it to runJob() and translate its error. The
 * wait is a nested event loop, so other events of the thread are handled meanwhile and callers
 * must allow for re-entry.
 */
#include "util/platform/KeychainSecretStore.h"

#include "util/NestedLoop.h"

#include <qt5keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QTimer>

namespace platform {

namespace {

// The two names together identify the entry; with either changed, a secret stored earlier is no
// longer found.
const char serviceName[] = "kivoDesktop";
const char keyName[] = "user-data-protection";

// The keychain jobs are asynchronous; callers of user data protection need
// the answer now, so wait for the job with a bound.
bool runJob(QKeychain::Job& job, int timeoutMsecs)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMsecs);
    job.start();
    // A job that finishes inside start() has already called quit(), which does nothing to a loop
    // not yet running. Without this test exec() would then wait for the whole timeout.
    if (!finished) {
        // Bounded; an end of the session waits for it.
        const NestedLoop nested;
        loop.exec();
    }
    return finished;
}

} // namespace

KeychainSecretStore::KeychainSecretStore(int timeoutMsecs) : m_timeoutMsecs(timeoutMsecs) {}

bool KeychainSecretStore::isAvailable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // A failed query gives a default-constructed value, false, and so counts as not available.
    return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
}

SecretStore::ReadResult KeychainSecretStore::read(QByteArray* secret, QString* error)
{
    QKeychain::ReadPasswordJob job{QLatin1String(serviceName)};
    // The job is a local variable, so it must not delete itself; its error and data are also read
    // after it has finished.
    job.setAutoDelete(false);
    // Without a keyring the job then fails instead of using unencrypted storage.
    job.setInsecureFallback(false);
    job.setKey(QLatin1String(keyName));
    if (!runJob(job, m_timeoutMsecs)) {
        if (error)
            *error = QStringLiteral("The keyring did not answer in time");
        return ReadResult::Failed;
    }
    if (job.error() == QKeychain::EntryNotFound)
        return ReadResult::NotFound;
    if (job.error() != QKeychain::NoError) {
        if (error)
            *error = QStringLiteral("Keyring read failed: %1").arg(job.errorString());
        return ReadResult::Failed;
    }
    *secret = job.binaryData();
    return ReadResult::Found;
}

bool KeychainSecretStore::write(const QByteArray& secret, QString* error)
{
    QKeychain::WritePasswordJob job{QLatin1String(serviceName)};
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(QLatin1String(keyName));
    // Binary rather than text, so arbitrary bytes survive and match binaryData() in read().
    job.setBinaryData(secret);
    if (!runJob(job, m_timeoutMsecs)) {
        if (error)
            *error = QStringLiteral("The keyring did not answer in time");
        return false;
    }
    if (job.error() != QKeychain::NoError) {
        if (error)
            *error = QStringLiteral("Keyring write failed: %1").arg(job.errorString());
        return false;
    }
    return true;
}

} // namespace platform
