/*
 * Runs one SIP session on top of the stack: it builds the stack from the account settings and
 * options, hooks the request rules into it, registers the account and takes everything down again.
 * Settings change on the GUI thread; worker callbacks get theirs from a published snapshot,
 * atomics and mutex-guarded fields, and report back through the bridge's queue. start() needs a
 * user id, a host and a known transport, and clears what an earlier attempt left before it builds.
 * stop() joins the worker first, then delivers its queued reports, then ends the messages still
 * waiting. Counters, clock conversion and the check for changed credentials hang on the same
 * private state.
 */
#include "sip/KivoSip.h"
#include "sip/KivoSipPrivate.h"

#include "core/Crypto.h"
#include "dao/SipContactDao.h"
#include "db/Database.h"
#include "duvoz/duvoz/log/sip/KxSipLogModule.h"
#include "duvoz/duvoz/model/sip/KxSip.h"
#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "qslog/QsLog.h"
#include "sip/PjCallback.h"
#include "sip/SipRegistrationReport.h"
#include "sip/SipServiceIdentity.h"
#include "util/MachineId.h"
#include "util/OsVersion.h"
#include "json/qt-json/Json.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>

// Set at the end of the constructor and read by static functions that have no object at hand; null
// before the first layer exists and after it is gone.
std::atomic<KivoSip*> KivoSip::s_instance{nullptr};

namespace {

// Belongs to the process, not to one layer, so it can be asked without an instance. stop() sets
// it, and it stays set until the next start() is about to register.
std::atomic<bool> s_ignoreSipTraffic{false};
// Outlives any single stack: start() reads it for the configuration of each new one.
std::atomic<bool> s_enableDebugSipLog{false};

// The version the User-Agent names after "pjproject": the stack behaviour
// this layer reproduces, which the service knows clients by.
const char* const kAnnouncedStackVersion = "2.8.0";

} // namespace

// Whichever thread constructs the layer is taken for the GUI thread. The thread assertions and the
// choice of database connection both compare against this id.
KivoSip::Private::Private(KivoSip* owner) : q(owner), guiThread(std::this_thread::get_id()) {}

KivoSip::Private::~Private() = default;

// Milliseconds for measuring intervals. The steady clock does not jump when the system time is
// changed, but its zero point is arbitrary, so a value means something only when compared with
// another one from here.
qint64 KivoSip::Private::now() const
{
    if (options.clock)
        return options.clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Milliseconds since the epoch, for comparison with times that come from outside; a clock set in
// the options replaces the system's.
qint64 KivoSip::Private::Snapshot::wallNowMs() const
{
    return wallClock ? wallClock() : QDateTime::currentMSecsSinceEpoch();
}

// Reads the clock from the snapshot and not from the options, which setOptions() may be
// overwriting on the GUI thread at that moment.
qint64 KivoSip::Private::wallNowMs() const
{
    return snapshot()->wallNowMs();
}

// Builds a complete new snapshot and swaps it in with one atomic store, so a reader on another
// thread holds either the old or the new one, never a mix. Whoever changes the user id or the wall
// clock has to call this, or other threads go on with the previous values.
void KivoSip::Private::publish()
{
    assertOnGuiThread();
    auto copy = std::make_shared<Snapshot>();
    copy->kivoId = accountSettings.user.kivoId;
    copy->wallClock = options.wallClock;
    std::atomic_store(&published, std::shared_ptr<const Snapshot>(std::move(copy)));
}

// The entrance for code that must be on a worker; the assertion catches a call from the GUI
// thread, which has postFromAnyThread() for the same queue.
void KivoSip::Private::postToGui(std::function<void()> report)
{
    assertOffGuiThread();
    postFromAnyThread(std::move(report));
}

void KivoSip::Private::postFromAnyThread(std::function<void()> report)
{
    // The bridge's queue: a NOTIFY or the end of the dump keeps its place
    // behind the messages reported before it.
    pjCallback->post(std::move(report));
}

// Q_ASSERT vanishes from ordinary release builds, so this and its counterpart document and test
// the thread rule but do not enforce it there.
void KivoSip::Private::assertOnGuiThread() const
{
    Q_ASSERT(std::this_thread::get_id() == guiThread);
}

void KivoSip::Private::assertOffGuiThread() const
{
    Q_ASSERT(std::this_thread::get_id() != guiThread);
}

// Empty when there is no crypto or it has no public key. start() then registers without the X-hash
// header.
QByteArray KivoSip::Private::publicKeyMd5() const
{
    if (!crypto)
        return QByteArray();
    const std::string key = crypto->publicKey();
    if (key.empty())
        return QByteArray();
    return QByteArray::fromStdString(core::Crypto::md5(key));
}

// Serves the traffic log only. Text for the user's own id is opened with the user's crypto,
// anything else with the group key stored for the recipient. haveKey separates the two ways to
// fail: false means there was no key to try, while true with a false result means the key did not
// open the text.
bool KivoSip::Private::decryptForLog(const QString& me, const std::string& recipient,
                                     const std::string& base64, std::string* plain, bool* haveKey)
{
    bool ok = false;
    if (QString::fromStdString(recipient) == me) {
        *haveKey = crypto != nullptr;
        if (crypto)
            *plain = crypto->decryptFromBase64(base64, &ok);
        return ok;
    }
    // The stack's worker reads group keys on its own connection.
    const QSqlDatabase db = q->sipDatabaseConnection();
    // Without a usable connection the key stays empty, which the lines below treat like a group
    // whose key is unknown.
    const QString key =
        db.isValid() ? SipContactDao::privateKeyForKivoId(QString::fromStdString(recipient), db) : QString();
    *haveKey = !key.isEmpty();
    if (key.isEmpty())
        return false;
    *plain = core::Crypto::decryptWithKeyFromBase64(base64, key.toStdString(),
                                                    kx::Sip::defaultGroupKeyPassword(), &ok);
    return ok;
}

// Called from the stack's log sink while the GUI thread may be switching files, hence the mutex.
// The flag is tested before the lock, so a disabled log costs no locking. Each entry is flushed so
// that it has left the process's own buffer if the program ends abruptly.
void KivoSip::Private::writeStackLog(const QByteArray& text)
{
    if (!s_enableDebugSipLog.load())
        return;
    std::lock_guard<std::mutex> lock(logFileMutex);
    if (logFile.isOpen()) {
        logFile.write(text);
        logFile.write("\n");
        logFile.flush();
    }
}

// Does nothing without a stack; start() makes the same choice for a new one, so the flag may be
// changed at any time.
void KivoSip::Private::applyStackLogLevel()
{
    // Every SIP message in full while debug SIP logging is on; errors only
    // otherwise.
    if (stack)
        stack->setLogLevel(s_enableDebugSipLog.load() ? 1 : 3);
}

// Also works when there is no stack or only a half-built one, which is how start() uses it. The
// stack has to go first: it was given bare pointers to the modules and filters released below, and
// its worker may be inside one of them until stop() has joined it.
void KivoSip::Private::destroyStack()
{
    if (stack) {
        // Joins the worker: nothing of this stack reports after this, and
        // what it reported before names an account that is no longer ours.
        stack->stop(options.shutdownTimeoutMs);
        stack.reset();
    }
    // Account numbers start at 1, so -1 equals none of them and a late report cannot pass for one
    // of the current account.
    accountId = -1;
    pjCallback->setAccountId(-1);
    encryptionModule.reset();
    notifyModule.reset();
    requestRules.clear();
    requestFilter.reset();
    membershipFilter.reset();
    trustBoundary.reset();
    backpressure.reset();
    started = false;
    unregisterAfterLogout = false;
}

// The old pair is removed first, otherwise a second call would leave two sets of timers running.
// They exist only while SIP is started, unlike the message dump timer, which the constructor makes
// once.
void KivoSip::Private::startTimers()
{
    stopTimers();
    verifyRegistrationTimer = new QTimer(q);
    verifyRegistrationTimer->setInterval(options.verifyRegistrationIntervalMs);
    QObject::connect(verifyRegistrationTimer, &QTimer::timeout, q,
                     [this] { q->onVerifyRegistrationTimerTimedOut(); });
    verifyRegistrationTimer->start();
    pingTimer = new QTimer(q);
    pingTimer->setInterval(options.pingIntervalMs);
    QObject::connect(pingTimer, &QTimer::timeout, q, [this] { q->pingServer(); });
    pingTimer->start();
}

void KivoSip::Private::stopTimers()
{
    // Later, not now: the watchdog restarts SIP from inside its own timeout.
    for (QTimer** timer : {&verifyRegistrationTimer, &pingTimer}) {
        // The loop goes over the addresses of the members so that it can null them. That makes a
        // repeated call harmless and lets startTimers() assign new timers right after it.
        if (*timer) {
            (*timer)->stop();
            (*timer)->disconnect();
            (*timer)->deleteLater();
            *timer = nullptr;
        }
    }
}

// Wires up the parts that live as long as the layer; nothing touches the network until start().
KivoSip::KivoSip(WebClient* webClient, QObject* parent) : QObject(parent), d(std::make_unique<Private>(this))
{
    d->webClient = webClient;
    // wallNowMs() dereferences the snapshot, so one has to exist before anything asks for the
    // time.
    d->publish();
    d->kxSip = std::make_unique<kx::Sip>();
    QLOG_INFO() << "Using belle-sip behind the SIP layer, announced as pjproject" << kAnnouncedStackVersion;
    // The bridge lives here and emits here, in the order the stack reported.
    d->pjCallback = new PjCallback(this);
    connect(d->pjCallback, &PjCallback::pagerStatusChanged2, this, &KivoSip::onMessageStatusChanged2);
    connect(d->pjCallback, &PjCallback::registrationStateChanged, this, &KivoSip::onRegistrationStateChanged);
    connect(d->pjCallback, &PjCallback::new_log_message, this, &KivoSip::newLogMessage);
    connect(d->pjCallback, &PjCallback::new_log_message, this, &KivoSip::onNewLogMessage);
    connect(d->pjCallback, &PjCallback::transportStateChanged, this, &KivoSip::onTransportStateChanged);
    connect(d->pjCallback, &PjCallback::requestCompleted, this, &KivoSip::onRequestCompleted);
    // Reports are queued, so one can arrive after its stack was replaced. After a restart from
    // account 1 to account 2, a keep-alive still carrying 1 is dropped here.
    connect(d->pjCallback, &PjCallback::keepAliveSent, this, [this](int accId, int connections) {
        if (accId == d->accountId)
            emit keepAliveSent(connections);
    });
    {
        // The bridge is reached through this shared mailbox under its mutex, so that the
        // destructor can withdraw the pointer while a decryption is still running.
        std::lock_guard<std::mutex> lock(d->retryMailbox->mutex);
        d->retryMailbox->bridge = d->pjCallback;
    }
    d->resolver = new GetAnySipContactOrPrivateKeyHelper(nullptr, this);
    // A key pair stored for anyone's request is announced, not only for the resolver's own, so
    // parked messages get their retry whoever fetched the key.
    connect(d->resolver, &GetAnySipContactOrPrivateKeyHelper::keyPairStored, this,
            &KivoSip::retryParkedMessages);
    connect(d->pjCallback, &PjCallback::new_im2, this,
            [this](const QString& to, const QString& from, const QString& text, const QString& mime,
                   const QVariantMap& extraHeaders, bool fromSipStack) {
                onMessageReceived(to, from, text, mime, extraHeaders, fromSipStack);
            });
    d->messageDumpTimer = new QTimer(this);
    d->messageDumpTimer->setInterval(d->options.messageDumpCheckIntervalMs);
    connect(d->messageDumpTimer, &QTimer::timeout, this, [this] { onMessageDumpTimerTimedOut(); });
    d->messageDumpTimer->start();
    // Comes last, so that instance() does not hand other threads a layer whose members are still
    // being set up.
    s_instance.store(this);
}

// The order matters: the mailbox is emptied first, then stop() joins the stack's worker, and only
// then are the log file and the GUI thread's SIP connection closed.
KivoSip::~KivoSip()
{
    QLOG_INFO() << "KivoSip destructor called";
    {
        // A decryption still running hands its outcome to nobody.
        std::lock_guard<std::mutex> lock(d->retryMailbox->mutex);
        d->retryMailbox->bridge = nullptr;
    }
    stop();
    // The group keys read for this session's messages go with it.
    core::Crypto::forgetReadPrivateKeys();
    QLOG_SUPPO() << "SIP stats:";
    QLOG_SUPPO() << "Received messages:" << d->statReceivedMessages.load();
    QLOG_SUPPO() << "Received notifies:" << d->statReceivedNotifies.load();
    QLOG_SUPPO() << "    Sent messages:" << d->statSentMessages.load();
    if (d->sipDatabase.isValid()) {
        // The name is read while the handle is still valid, because removeDatabase() needs it
        // after the handle is gone.
        const QString name = d->sipDatabase.connectionName();
        d->sipDatabase.close();
        // Qt expects no open handle to a connection when it is removed; assigning an empty one
        // gives up the member's reference first.
        d->sipDatabase = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    {
        std::lock_guard<std::mutex> lock(d->logFileMutex);
        d->logFile.close();
    }
    d->kxSip.reset();
    // The slot is cleared only if it still holds this object, so a layer created later stays
    // registered. The exchange overwrites its first argument on a mismatch, which is why a local
    // copy is passed.
    KivoSip* self = this;
    s_instance.compare_exchange_strong(self, nullptr);
}

KivoSip* KivoSip::instance()
{
    return s_instance.load();
}

// The key from the crypto, when there is one, replaces the key in the given settings, so this and
// setCrypto() may be called in either order. Host, port, transport and password reach the stack
// only at the next start().
void KivoSip::setAccountSettings(const SipAccountSettings& settings)
{
    d->assertOnGuiThread();
    d->accountSettings = settings;
    if (d->crypto)
        d->accountSettings.user.publicKey = QString::fromStdString(d->crypto->publicKey());
    d->publish();
}

SipAccountSettings KivoSip::accountSettings() const
{
    return d->accountSettings;
}

// The pointer is borrowed: nothing here deletes it, and log decryption on the worker uses it too,
// so it has to outlive the running stack. Null is accepted and leaves the public key that was
// copied earlier.
void KivoSip::setCrypto(core::Crypto* crypto)
{
    d->assertOnGuiThread();
    d->crypto = crypto;
    if (crypto)
        d->accountSettings.user.publicKey = QString::fromStdString(crypto->publicKey());
}

core::Crypto* KivoSip::crypto() const
{
    return d->crypto;
}

KivoUser KivoSip::me() const
{
    return d->accountSettings.user;
}

// The dump timer is the one timer already running that is adjusted here. The ping and registration
// check intervals are read by startTimers(), and what goes into the stack's configuration is read
// by start(), so those changes wait for the next start.
void KivoSip::setOptions(const SipLayerOptions& options)
{
    d->assertOnGuiThread();
    d->options = options;
    d->publish();
    d->messageDumpTimer->setInterval(options.messageDumpCheckIntervalMs);
}

void KivoSip::setKeySource(SipKeySource* keySource)
{
    d->assertOnGuiThread();
    d->keySource = keySource;
}

// The resolver lives on the GUI thread, so it can share this connection. Worker threads must not
// touch it and get clones from sipDatabaseConnection().
void KivoSip::setDatabase(const QSqlDatabase& database)
{
    d->assertOnGuiThread();
    d->guiDatabase = database;
    d->resolver->setDatabase(database);
}

void KivoSip::setContactDirectory(SipContactDirectory* directory)
{
    d->assertOnGuiThread();
    d->resolver->setDirectory(directory);
}

GetAnySipContactOrPrivateKeyHelper* KivoSip::getAnyContactHelper() const
{
    return d->resolver;
}

// The setting is held twice, here for the layer and in the log module for the traffic text; both
// have to change together.
void KivoSip::setLogPlainTextSipMessage(bool enabled)
{
    d->logPlainTextSipMessage.store(enabled);
    kx::SipLogModule::setStorePlainText(enabled);
}

bool KivoSip::logPlainTextSipMessage() const
{
    return d->logPlainTextSipMessage.load();
}

// An empty path just ends logging to a file. Any other path starts with an empty file, as Truncate
// discards earlier content. The old file is closed first because QFile must not be renamed while
// open.
void KivoSip::setLogFile(const QString& path)
{
    std::lock_guard<std::mutex> lock(d->logFileMutex);
    d->logFile.close();
    if (path.isEmpty())
        return;
    d->logFile.setFileName(path);
    // SIP traffic may hold personal data: readable by the user only.
    if (!d->logFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        QLOG_ERROR() << "Cannot open the SIP log file" << path << d->logFile.errorString();
    else
        d->logFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Levels are held to 0 to 3: 7 is reported and becomes 3, -2 quietly becomes 0. The level takes
// effect before it is saved, so a failed save costs only its survival to the next run.
void KivoSip::setLogLevel(int level)
{
    if (level > 3) {
        QLOG_ERROR() << "Unsupported log level:" << level << "changing to:" << 3;
        level = 3;
    }
    if (level < 0)
        level = 0;
    QLOG_SUPPO() << "Setting log level to:" << level;
    QsLogging::Logger::instance().setLoggingLevel(static_cast<QsLogging::Level>(level));
    if (!kx::SettingsFile::setValue(QsLogging::Logger::loggingLevelSettingsKey(), level))
        QLOG_ERROR() << "Log level" << level << "holds for this run only: the settings file did not take it";
    d->applyStackLogLevel();
}

// The flag is stored before the stack is told, because applyStackLogLevel() reads it back. Without
// an instance it simply waits for the next start().
void KivoSip::setEnableDebugSipLog(bool enabled)
{
    s_enableDebugSipLog.store(enabled);
    if (KivoSip* sip = instance())
        sip->d->applyStackLogLevel();
}

bool KivoSip::enableDebugSipLog()
{
    return s_enableDebugSipLog.load();
}

// The major version is not sent. Version "5.12.340" gives "12" after the system's version and
// "340" as the build; a version of "5" alone gives "0" for both. One arg() call fills all places
// at once, so a percent sign in the machine's name is not taken for a placeholder.
QString KivoSip::userAgent() const
{
    const QStringList version = QCoreApplication::applicationVersion().split(QLatin1Char('.'));
    const QString minor = version.size() > 1 ? version[1] : QStringLiteral("0");
    const QString build = version.size() > 2 ? version[2] : QStringLiteral("0");
    return QStringLiteral("riruDODEVAR %1 (%2 %3) build %4 pjproject %5")
        .arg(MachineId::name(), OsVersion::name(), minor, build, QLatin1String(kAnnouncedStackVersion));
}

// Empty unless both the host and the service user are set; user "a" on host "h" gives "sip:a@h".
QByteArray KivoSip::serviceUri() const
{
    if (d->accountSettings.host.isEmpty() || d->options.serviceUser.isEmpty())
        return QByteArray();
    return "sip:" + d->options.serviceUser.toLatin1() + '@' + d->accountSettings.host.toLatin1();
}

QString KivoSip::serviceUser() const
{
    return d->options.serviceUser;
}

// Returns true if SIP already runs, without applying changed settings; that takes restart(). The
// checks of id, host and transport come before anything is built, and each later failure ends in
// destroyStack(), so false means that no stack is left and a new attempt may follow.
bool KivoSip::start()
{
    d->assertOnGuiThread();
    if (d->started) {
        QLOG_ERROR() << "SIP is already started";
        return true;
    }
    const SipAccountSettings& settings = d->accountSettings;
    const QString kivoId = settings.user.kivoId;
    if (kivoId.isEmpty() || settings.host.isEmpty()) {
        QLOG_ERROR() << "Cannot start SIP because it is not configured";
        return false;
    }
    QLOG_SUPPO() << "Starting SIP";
    SipTransport transport;
    if (!SipTransport::parse(settings.transport, &transport)) {
        // Never a silent fallback to plain UDP.
        QLOG_ERROR() << "Cannot start SIP: unknown transport" << settings.transport;
        return false;
    }
    // What a failed start left behind goes first; its worker is joined before
    // the reports of the new stack are told apart from its own.
    d->destroyStack();
    // Counts across all starts in the process and does not go back, so a queued report of an
    // earlier account is recognised by its number.
    static int lastAccountId = 0;
    d->accountId = ++lastAccountId;
    d->pjCallback->setAccountId(d->accountId);
    d->transport = transport;
    d->pingServerAddress.clear();
    d->transportRemadeInOutage = false;

    const QByteArray host = settings.host.toLatin1();
    const QByteArray user = kivoId.toLatin1();
    const QByteArray accountUri = "sip:" + user + '@' + host;
    d->stack = std::make_unique<SipStack>(d->pjCallback);
    const SipServiceIdentity service(serviceUri(), accountUri);
    d->identity = service;
    d->accountUri = accountUri;
    Private* layer = d.get();
    // The check picks its connection by the thread that runs it. Without a database nobody is
    // taken to hold a role.
    d->pjCallback->setServiceIdentity(service, [layer](const QString& role, const QString& holder) {
        const QSqlDatabase db = layer->connectionForThisThread();
        return db.isValid() && Private::holdsRole(role, holder, db);
    });
    // The rule objects are made before the table below, since the table and the stack keep only
    // bare pointers to them.
    d->trustBoundary = std::make_unique<SipTrustBoundary>(service);
    d->encryptionModule = std::make_unique<EncryptionModule>(this, d->crypto, accountUri, service,
                                                             d->options.answerOwnCopiesUnopened);
    d->notifyModule = std::make_unique<NotifyModule>(this, service);
    // The worker keeps the configuration this stack started with: the GUI
    // thread may change the layer's before the next restart.
    const std::shared_ptr<const Private::Snapshot> startedWith = d->snapshot();
    Private* filterState = d.get();
    // Supplies the filter with the service's time in seconds. With a wall clock of 1700000500000
    // ms and a delta of 20 this is 1700000500 - 20 = 1700000480. The delta is read at each call,
    // so a later correction counts at once, while the clock stays the one SIP started with.
    d->requestFilter = std::make_unique<RequestFilter>(accountUri, [filterState, startedWith] {
        return startedWith->wallNowMs() / 1000 - filterState->serverTimeDelta.load();
    });
    // A missing database yields Unknown, not a statement that the sender is no member; what
    // follows from that is up to the filter.
    d->membershipFilter = std::make_unique<MembershipFilter>(
        accountUri, service, [layer](const QString& to, const QString& from) {
            const QSqlDatabase db = layer->connectionForThisThread();
            return db.isValid() ? Private::membershipOf(to, from, db) : MembershipFilter::Unknown;
        });
    PjCallback* bridge = d->pjCallback;
    // The limit is compared with the bridge's live queue length, so a GUI thread that falls behind
    // is noticed while messages are still arriving.
    d->backpressure = std::make_unique<SipBackpressure>(d->options.maxWaitingReports, [bridge] {
        return bridge->pendingCount();
    });
    // The last column says why messages kept by the service and downloaded skip a rule; null means
    // the rule holds for them too. requestRules() derives its answer from this column, so a new
    // rule needs a deliberate choice here.
    d->requestRules = {
        {"service identity", SipTrustBoundary::Priority, d->trustBoundary.get(), nullptr},
        {"waiting reports", SipBackpressure::Priority, d->backpressure.get(),
         "the download hands over one page at a time and waits for none"},
        {"expiry and address", RequestFilter::Priority, d->requestFilter.get(), nullptr},
        {"membership and clear text", MembershipFilter::Priority, d->membershipFilter.get(), nullptr},
        {"decryption", EncryptionModule::Priority, d->encryptionModule.get(),
         "the download decrypts what is for the user; the receive path decrypts or parks the rest"},
        {"service NOTIFYs", NotifyModule::Priority, d->notifyModule.get(),
         "NOTIFYs only: kept statuses have a door of their own"},
    };
    for (const Private::RequestRule& rule : d->requestRules)
        d->stack->addRequestHook(rule.priority, rule.hook);

    SipStackConfig config;
    config.transport = transport;
    config.bindAddress = d->options.bindAddress;
    config.userAgent = userAgent().toLatin1();
    config.allowedMethods = {"MESSAGE", "NOTIFY", "OPTIONS", "LOGOUT", "MSGINFO"};
    config.tlsRootCertificates = d->options.tlsRootCertificates;
    config.dnsHostsFile = d->options.dnsHostsFile;
    config.timerT1Ms = d->options.sipTimerT1Ms;
    config.logLevel = s_enableDebugSipLog.load() ? 1 : 3;
    Private* state = d.get();
    config.logSink = [state](int, const QByteArray& text) { state->writeStackLog(text); };
    // A copy from the starting snapshot, because the decryptor runs on the worker and must go on
    // meaning this account even if the settings change.
    const QString me = startedWith->kivoId;
    const kx::SipLogModule::Decryptor decryptor = [state, me](const std::string& recipient,
                                                              const std::string& base64, std::string* plain,
                                                              bool* haveKey) {
        return state->decryptForLog(me, recipient, base64, plain, haveKey);
    };
    config.trafficObserver = [decryptor](bool sent, bool isRequest, const SipStackConfig::TrafficText& text) {
        // With the log off nothing reads the text: only the activity is told.
        if (!kx::SipLogModule::wantsText())
            kx::SipLogModule::onActivity();
        else if (sent)
            kx::SipLogModule::onSent(text().toStdString(), isRequest);
        else
            kx::SipLogModule::onReceived(text().toStdString(), isRequest, decryptor);
    };
    QString error;
    if (!d->stack->start(config, &error)) {
        QLOG_ERROR() << "Error creating transport" << error;
        d->destroyStack();
        return false;
    }

    SipAccountConfig account;
    account.accountUri = accountUri;
    account.registrarUri = "sip:" + host;
    // For host "h", port 5061 and a transport parameter of "tls" this gives
    // "sip:h:5061;lr;transport=tls". The lr parameter marks a loose router in SIP: requests pass
    // through the proxy and keep their own target.
    account.proxyUri =
        "sip:" + host + ':' + QByteArray::number(settings.port) + ";lr;transport=" + transport.uriParameter();
    account.realm = host;
    account.username = user;
    account.password = settings.password.toLatin1();
    account.registrationExpirySeconds = d->options.registrationExpirySeconds;
    account.firstRetryIntervalMs = d->options.firstRetryIntervalMs;
    account.retryIntervalMs = d->options.retryIntervalMs;
    account.keepAliveIntervalMs = d->options.keepAliveIntervalMs;
    // A missing key hash is logged but does not prevent the registration; only the header is left
    // out.
    const QByteArray hash = d->publicKeyMd5();
    if (hash.isEmpty())
        QLOG_ERROR() << "Cannot get X-hash of user's public key";
    else
        account.registrationHeaders.append(qMakePair(QByteArray("X-hash"), hash));
    account.registrationHeaders.append(qMakePair(QByteArray("X-bulk-cn-supported"), QByteArray("yes")));
    // Without a machine id the account registers with no instance id, which would otherwise
    // identify this device across registrations.
    d->deviceId = MachineId::id();
    if (!d->deviceId.isEmpty())
        account.instanceId = "<urn:uuid:" + d->deviceId.toLatin1() + '>';

    d->initSockAddrForPingServer();
    // Traffic is taken from the first REGISTER on: the service may answer a
    // registration with a NOTIFY at once.
    s_ignoreSipTraffic.store(false);
    // The registration records of the previous session are reset before the account is added, as
    // registering begins from there. The start time comes from now() and may be compared only with
    // later values of now().
    d->wasRegistered = false;
    d->lastRegistrationStatus = 0;
    d->lastRegistrationTime = -1;
    d->startTime = d->now();
    if (!d->stack->addAccount(account, &error)) {
        // Nothing half-made stays behind: the next start begins afresh.
        QLOG_ERROR() << "Failure adding the account!" << error;
        s_ignoreSipTraffic.store(true);
        d->destroyStack();
        return false;
    }
    // Timers start only once the account is accepted, so the failure exits above have none to
    // stop.
    d->startTimers();
    QLOG_SUPPO() << "SIP startup successful";
    d->started = true;
    // Stored messages are taken up after the last failure exit; a start that fails leaves them as
    // they were.
    restoreHeldMessages();
    restoreParkedMessages();
    return true;
}

// If the new start fails, the layer stays stopped and false is returned. Messages still waiting
// for a status get one from stop() and do not carry over as pending.
bool KivoSip::restart()
{
    QLOG_SUPPO() << "Restarting SIP";
    stop();
    return start();
}

// May be called at any time on the GUI thread, also when SIP never started; the final step is then
// the only one with work to do.
void KivoSip::stop()
{
    d->assertOnGuiThread();
    if (!d->stack) {
        QLOG_SUPPO() << "SIP is not started, ignoring";
    } else {
        d->stopTimers();
        // Set before the worker is joined, so that requests arriving during the shutdown find the
        // flag already up.
        setIgnoreTraffic(true, "SIP is stopping");
        d->destroyStack();
        // What the stack reported before it stopped is handled first: a
        // message answered meanwhile hears its answer, not 491.
        d->pjCallback->deliverPending();
    }
    // Messages wait for a key without a stack too; none is left without its
    // one status.
    notifyPendingStatusAndClearSentMessages();
}

// Unregistering has to come before stop(), which removes the stack that would send it.
void KivoSip::stopWithLogout()
{
    setIgnoreTraffic(true, "Logging out");
    setRegistered(false, true);
    stop();
}

// The reason goes only to the log and may be null. Ignoring is not undone by stop(); it lasts
// until a call with false or the next successful pass through start() up to the registration.
void KivoSip::setIgnoreTraffic(bool ignore, const char* reason)
{
    s_ignoreSipTraffic.store(ignore);
    if (!ignore)
        return;
    if (reason)
        QLOG_SUPPO() << "Ignoring SIP traffic now because:" << reason;
    else
        QLOG_SUPPO() << "Ignoring SIP traffic now";
}

bool KivoSip::isIgnoringTraffic()
{
    return s_ignoreSipTraffic.load();
}

// Only connections are closed; the stack and its account stay in place, so no restart is involved.
void KivoSip::recreateTransport()
{
    d->assertOnGuiThread();
    if (!d->started || !d->stack) {
        QLOG_SUPPO() << "Not shuting down SIP transports because SIP is not started";
        return;
    }
    QLOG_SUPPO() << "Closing SIP connections; the next request opens new ones";
    d->stack->closeConnections();
}

bool KivoSip::isStarted() const
{
    return d->started;
}

int KivoSip::localPort() const
{
    return d->stack ? d->stack->localPort() : 0;
}

WebClient* KivoSip::webClient() const
{
    return d->webClient;
}

PjCallback* KivoSip::callbackBridge() const
{
    return d->pjCallback;
}

void KivoSip::onNewLogMessage(const QString& text)
{
    QLOG_TRACE() << "SIP" << text;
}

void KivoSip::endCall()
{
    d->assertOnGuiThread();
    QLOG_SUPPO() << "Hanging up all calls: the SIP stack takes part in none";
}

// A Qt database connection may be used only by the thread that opened it. Callbacks that can run
// on either side ask here and get the GUI connection or the calling worker's own clone.
QSqlDatabase KivoSip::Private::connectionForThisThread()
{
    return std::this_thread::get_id() == guiThread ? database() : q->sipDatabaseConnection();
}

// While SIP is started, false lists the six rules of the table and "duplicates". True leaves out
// the three rows with a reason for skipping and gives "service identity", "expiry and address",
// "membership and clear text" and "duplicates". Without a stack the table is empty and only
// "duplicates" remains.
QStringList KivoSip::requestRules(bool kept) const
{
    QStringList names;
    for (const Private::RequestRule& rule : d->requestRules)
        if (!kept || !rule.keptSkips)
            names << QString::fromLatin1(rule.name);
    names << QStringLiteral("duplicates");
    return names;
}

// Meant for worker threads, each of which gets its own clone of the main database. A call from the
// GUI thread is logged as fatal but still answered, with a connection that is made once and closed
// by the destructor. The result is invalid when there is no database, so callers have to check it.
QSqlDatabase KivoSip::sipDatabaseConnection()
{
    Database* database = Database::instance();
    if (std::this_thread::get_id() == d->guiThread) {
        if (!d->sipDatabase.isValid()) {
            QLOG_FATAL() << "Instantiating SIP db connection from the main thread";
            if (database)
                d->sipDatabase = database->clone(QStringLiteral("sip_db"), QString());
            else
                QLOG_ERROR() << "No database to clone the SIP connection from";
        }
        return d->sipDatabase;
    }
    // One connection per thread, made and closed by that thread: a worker
    // never inherits another's, and nothing closes one under its thread.
    struct Holder
    {
        Database::OwnedConnection connection;
        Database* source = nullptr;
        QString path;
    };
    // Being thread_local, the clone is kept between calls and released when its thread ends.
    thread_local Holder holder;
    if (!database) {
        QLOG_ERROR() << "No database to clone the SIP connection from";
        holder.connection.reset();
        return QSqlDatabase();
    }
    // The clone is renewed when the Database object or its file has changed; otherwise a
    // long-lived worker would keep reading the previous file. Comparing the path as well catches a
    // new object that happens to sit at the old address.
    if (!holder.connection || holder.source != database || holder.path != database->databasePath()) {
        // The old clone is let go before the new one is made from the same base name, so the two
        // do not exist side by side.
        holder.connection.reset();
        holder.connection = database->clone2(QStringLiteral("sip_db"), QString());
        holder.source = database;
        holder.path = database->databasePath();
    }
    return *holder.connection;
}

int KivoSip::serverTimeDelta() const
{
    return d->serverTimeDelta.load();
}

// The delta is local time minus the service's, in seconds. With a delta of 20, a network time of
// 12:00:00 becomes 12:00:20 here. Milliseconds are dropped.
QDateTime KivoSip::adjustedTimeFromNetwork(const QDateTime& time) const
{
    return QDateTime::fromSecsSinceEpoch(time.toSecsSinceEpoch() + d->serverTimeDelta.load());
}

// The reverse of adjustedTimeFromNetwork(): with a delta of 20, 12:00:20 here becomes 12:00:00 for
// the service.
QDateTime KivoSip::adjustTimeForNetwork(const QDateTime& time) const
{
    return QDateTime::fromSecsSinceEpoch(time.toSecsSinceEpoch() - d->serverTimeDelta.load());
}

bool KivoSip::isDuringMessageDump() const
{
    return d->pendingMessagesAndNotifiesCount.load() > 0;
}

int KivoSip::pendingMessagesAndNotifiesCount() const
{
    return d->pendingMessagesAndNotifiesCount.load();
}

int KivoSip::receivedMessagesAndNotifiesCount() const
{
    return d->receivedMessagesAndNotifiesCount.load();
}

int KivoSip::statReceivedMessages() const
{
    return d->statReceivedMessages.load();
}

int KivoSip::statReceivedNotifies() const
{
    return d->statReceivedNotifies.load();
}

int KivoSip::statSentMessages() const
{
    return d->statSentMessages.load();
}

// This counter and the two after it are atomic, so additions from several threads are not lost;
// the destructor logs the totals.
void KivoSip::incrementStatReceivedMessages(int n)
{
    d->statReceivedMessages.fetch_add(n);
}

void KivoSip::incrementStatReceivedNotifies(int n)
{
    d->statReceivedNotifies.fetch_add(n);
}

void KivoSip::incrementStatSentMessages(int n)
{
    d->statSentMessages.fetch_add(n);
}

KivoUser::PresenceStatus KivoSip::onlineStatus() const
{
    return d->onlineStatus;
}

// Ignored while the stack has no account, so the earlier status stays. Every value other than
// Online is stored as Offline.
void KivoSip::setStatus(KivoUser::PresenceStatus status)
{
    d->assertOnGuiThread();
    if (!d->stack || !d->stack->hasAccount())
        return;
    // Presence publication is off for the account, so the status is kept
    // and nothing goes on the wire.
    d->onlineStatus = status == KivoUser::Online ? KivoUser::Online : KivoUser::Offline;
}

// An empty call id asks for the latest message whichever it was. With "a" stored, asking for "b"
// returns an empty string, which looks the same as an empty body.
std::string KivoSip::lastMessagePlainTextBody(const std::string& callId) const
{
    std::lock_guard<std::mutex> lock(m_lastMessageMutex);
    if (!callId.empty() && callId != m_lastMessageCallId)
        return std::string();
    return m_lastMessagePlainTextBody;
}

// Both fields change under one lock, so a reader cannot get the body of one message under the id
// of another.
void KivoSip::setLastMessage(const std::string& callId, const std::string& plainTextBody)
{
    std::lock_guard<std::mutex> lock(m_lastMessageMutex);
    m_lastMessageCallId = callId;
    m_lastMessagePlainTextBody = plainTextBody;
}

QString KivoSip::kivoIdFromSipUri(const QString& uri)
{
    // The leading :: selects the free function; without it the name would resolve to this member,
    // which would call itself forever.
    const QString id = ::kivoIdFromSipUri(uri);
    if (id.isEmpty())
        QLOG_ERROR() << "BUG: cannot get kivo id from SIP URI:" << uri;
    return id;
}

// News about another user's id is answered with false. For the own id a different e-mail address
// is enough; only when it matches are the key hashes compared, through md5Equals() instead of a
// plain string comparison.
bool KivoSip::haveLoginCredentialsChanged(const QString& kivoId, const QString& email,
                                          const QString& publicKeyMd5) const
{
    const KivoUser& user = d->accountSettings.user;
    if (kivoId != user.kivoId)
        return false;
    if (email != user.email) {
        QLOG_SUPPO() << "The e-mail address of user" << kivoId << "changed, need to logout";
        return true;
    }
    const QString ownMd5 = QString::fromLatin1(d->publicKeyMd5());
    if (core::Crypto::md5Equals(ownMd5, publicKeyMd5))
        return false;
    QLOG_SUPPO() << "User's public key changed, need to logout. Old md5:" << ownMd5 << "new:" << publicKeyMd5;
    return true;
}

void KivoSip::emitUndecipherableMessageReceived(const QString& from)
{
    emit undecipherableMessageReceived(from);
}

// For worker threads: the arguments are captured by value because the signal is emitted later, on
// the GUI thread, when the caller's string may be gone.
void KivoSip::emitUndecipherableMessageReceivedFromSipThread(const QString& from)
{
    d->postToGui([this, from] { emitUndecipherableMessageReceived(from); });
}

void KivoSip::processLoginCredentialsChangedNotificationFromSipThread(const QString& text)
{
    d->postToGui([this, text] { processLoginCredentialsChangedNotification(text); });
}

// Expects JSON with a "Message" object holding "Command", "Subject" and "Data"; text that does not
// parse or has another command or subject is dropped without a log entry. A real change only stops
// traffic from being taken here; the logout itself is not started by this method.
void KivoSip::processLoginCredentialsChangedNotification(const QString& text)
{
    d->assertOnGuiThread();
    bool ok = false;
    const QVariantMap root = Json::parse(text, ok).toMap();
    if (!ok)
        return;
    const QVariantMap message = root.value(QStringLiteral("Message")).toMap();
    if (message.value(QStringLiteral("Command")).toString() != QLatin1String("change-notification") ||
        message.value(QStringLiteral("Subject")).toString() != QLatin1String("login_credentials"))
        return;
    const QVariantMap data = message.value(QStringLiteral("Data")).toMap();
    if (haveLoginCredentialsChanged(data.value(QStringLiteral("kivo_id")).toString(),
                                    data.value(QStringLiteral("email")).toString(),
                                    data.value(QStringLiteral("pubkey_md5")).toString()))
        setIgnoreTraffic(true, "User's credentials have changed");
}
