// The chat engine object: its state, its wiring to the SIP layer and the web
// client, the setters of the session, and the reactions to registration.
#include "core/connect/RiruDodevar.h"

#include "core/connect/AttachmentManager.h"
#include "core/connect/RiruDodevarPrivate.h"
#include "core/connect/WebContactSync.h"
#include "core/connect/WebKivoUserMessageTask.h"
#include "core/connect/WebMultipartyChatService.h"
#include "core/connect/WebNonMemberMessageSender.h"
#include "core/connect/store/AttachmentCache.h"
#include "core/connect/store/DBHelperConversation.h"

#include "dao/ConversationDao.h"
#include "qslog/QsLog.h"
#include "sip/KivoSip.h"
#include "util/QObjectLocator.h"
#include "webclient/WebClient.h"

#include <QMetaType>
#include <QTimer>

namespace core::connect {

RiruDodevar::Private::Private(RiruDodevar* owner) : owner(owner)
{
    // 703 is not among them: it is the web service's "accepted" for a person
    // without an account, stored as 202, never a failure.
    permanentErrorStatuses = {404, 1104, 1105, 1106, 1007, 1008, 1004, 1003};
    eventNotifier = kx::EventNotifier::instance();
    if (eventNotifier)
        eventNotifier->addObserver(this);
}

RiruDodevar::Private::~Private()
{
    if (eventNotifier && kx::EventNotifier::instance() == eventNotifier)
        eventNotifier->removeObserver(this);
}

QSqlDatabase RiruDodevar::Private::db() const
{
    return hasDatabase ? database : DBHelperConversation::defaultConnection();
}

bool RiruDodevar::Private::archiveApplies(const ChatMessage& message) const
{
    return kivoStorEnabled && kivoStorPushHelper &&
           !kivoStorPushHelper->kivoStorsForMessage(message).isEmpty();
}

// Whole days since the last trigger; an unset time counts as due, so the
// first qualifying registration of a session starts a push.
void RiruDodevar::Private::archivePushTrigger()
{
    if (!kivoStorEnabled || !kivoStorPushHelper)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    if (lastArchivePushTrigger.isValid() && lastArchivePushTrigger.daysTo(now) <= 0)
        return;
    lastArchivePushTrigger = now;
    kivoStorPushHelper->startPushingDelayed();
}

RiruDodevar::RiruDodevar(ChatArchivePush* archivePush, KivoSip* sip, WebClient* webClient, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>(this))
{
    qRegisterMetaType<core::connect::ChatMessage>("core::connect::ChatMessage");
    qRegisterMetaType<core::connect::ChatMessageAttachmentSharedPtr>("ChatMessageAttachmentSharedPtr");
    setObjectName(QStringLiteral("riruDodevar"));
    d->sip = sip;
    d->kivoStorPushHelper = archivePush;
    d->kivoStorEnabled = archivePush != nullptr;
    d->webClient = webClient;
    if (!d->kivoStorEnabled)
        QLOG_SUPPO() << "kivoStor is disabled";

    if (sip) {
        // Made after the layer registered (as a session does): that
        // registration is the first cycle.
        if (sip->isRegistered())
            d->retries.registered(d->nowMs());
        connect(sip, &KivoSip::registrationStatusChanged, this, &RiruDodevar::onRegistrationStatusChanged);
        connect(sip, &KivoSip::regInfoReceived, this, &RiruDodevar::onRegInfoReceived);
        connect(sip, &KivoSip::messageDumpFinished, this, &RiruDodevar::onMessageDumpFinished);
        connect(sip, &KivoSip::messageStatusChanged, this, &RiruDodevar::onMessageStatusChanged);
        connect(sip, &KivoSip::pendingMessageStatusChanged, this,
                &RiruDodevar::onPendingMessageStatusChanged);
        // Reports of stored messages; the layer emits them on this thread.
        connect(sip, &KivoSip::messageOpened, this, &RiruDodevar::onMessageOpened);
        connect(sip, &KivoSip::messageAcked, this, &RiruDodevar::onMessageAcked);
        connect(sip, &KivoSip::messageRecalled, this, &RiruDodevar::onMessageRecalled);
        connect(sip, &KivoSip::messageDeleted, this, &RiruDodevar::onMessageDeleted);
        connect(sip, &KivoSip::messageRecipientStatusChanged, this,
                &RiruDodevar::onMessageRecipientStatusNotify);
        // Receiving.
        connect(sip, &KivoSip::messageReceived, this, &RiruDodevar::onMessageReceived);
        connect(sip, &KivoSip::binaryMessageReceived, this, &RiruDodevar::onBinaryMessageReceived);
    }
    if (webClient) {
        connect(webClient, &WebClient::createMultipartyChatFinished, this,
                &RiruDodevar::onCreateMultipartyChatFinished);
        connect(webClient, &WebClient::modifyMultipartyChatFinished, this,
                &RiruDodevar::onModifyMultipartyChatFinished);
        connect(webClient, &WebClient::userRolesChanged, this, &RiruDodevar::setRolesKivoIds);
    }

    d->startCountsAndRetention();
    // Items pausing after a failure go again when their pause ends.
    d->retryTimer = new QTimer(this);
    d->retryTimer->setObjectName(QStringLiteral("retryTimer"));
    d->retryTimer->setSingleShot(true);
    connect(d->retryTimer, &QTimer::timeout, this, [this] { d->resendOneUndeliveredMessage(false); });
    // Attachment transfers: the files through the engine's own manager, their
    // ends through the web client's signals.
    if (webClient) {
        d->ownAttachmentManager = new AttachmentManager(webClient, this);
        d->attachmentManager = d->ownAttachmentManager;
        connect(webClient, &WebClient::attachmentDownloadStarted, this,
                &RiruDodevar::onAttachmentDownloadStarted);
        connect(webClient, &WebClient::attachmentDownloadFinished, this,
                &RiruDodevar::onAttachmentDownloadFinished);
        connect(webClient, &WebClient::attachmentUploadFinished, this,
                &RiruDodevar::onAttachmentUploadFinished);
        connect(webClient, &WebClient::attachmentProgress, this, &RiruDodevar::onAttachmentProgress);
    }
    // The web services of the session's web client.
    if (webClient) {
        d->ownContactSync = std::make_unique<WebContactSync>(webClient);
        d->ownMultipartyService = std::make_unique<WebMultipartyChatService>(webClient);
        d->ownNonMemberSender = std::make_unique<WebNonMemberMessageSender>(webClient);
        d->ownKivoUserTask = std::make_unique<WebKivoUserMessageTask>();
        d->contactSync = d->ownContactSync.get();
        d->multipartyService = d->ownMultipartyService.get();
        d->nonMemberSender = d->ownNonMemberSender.get();
        d->kivoUserTask = d->ownKivoUserTask.get();
    }
    d->messageCreator = std::make_unique<EngineMessageCreator>(this);
    // Code far from the application object finds the session's engine by name.
    if (QObjectLocator* locator = QObjectLocator::instance())
        locator->insert(QStringLiteral("riruDodevar"), this);
}

// No SIP message still in flight may call back into a deleted engine.
RiruDodevar::~RiruDodevar()
{
    // The registry would forget the engine only once QObject's destructor
    // runs; a lookup in between must not find a half-destroyed engine.
    if (QObjectLocator* locator = QObjectLocator::instance())
        locator->remove(static_cast<QObject*>(this));
    d->stopCountsAndRetention();
    if (d->sip)
        d->sip->unregisterMessageStatusCallback(d.get());
    // The session's attachment objects go with it; the next session (maybe
    // another user's, whose rows have the same ids) reads its own.
    AttachmentCache::clear(AttachmentCache::databaseOf(d->db()));
}

void RiruDodevar::setDatabase(const QSqlDatabase& database)
{
    d->database = database;
    d->hasDatabase = true;
    if (d->ownAttachmentManager)
        d->ownAttachmentManager->setDatabase(database);
}

QSqlDatabase RiruDodevar::database() const
{
    return d->db();
}

void RiruDodevar::setUser(const KivoUser& user)
{
    d->user = user;
    if (d->ownAttachmentManager)
        d->ownAttachmentManager->setUser(user);
    // Whatever this user left in "Sending" at the end of an earlier session
    // never got its status: it timed out.
    const int changed = DBHelperConversation::markAllSendingMessagesAsTimedOutForUser(user.kivoId, d->db());
    if (changed > 0)
        QLOG_SUPPO() << changed << "messages left sending marked as timed out";
    // Received messages an earlier session could not store yet.
    QTimer::singleShot(0, this, [this] { d->restoreKeptMessages(); });
}

KivoUser RiruDodevar::user() const
{
    return d->user;
}

void RiruDodevar::setRolesKivoIds(const QStringList& kivoIds)
{
    d->rolesKivoIds = kivoIds;
}

QStringList RiruDodevar::rolesKivoIds() const
{
    return d->rolesKivoIds;
}

void RiruDodevar::setArchivePush(ChatArchivePush* archivePush)
{
    d->kivoStorPushHelper = archivePush;
}

void RiruDodevar::setKivoStorEnabled(bool enabled)
{
    d->kivoStorEnabled = enabled;
}

bool RiruDodevar::isKivoStorEnabled() const
{
    return d->kivoStorEnabled;
}

void RiruDodevar::setMainWindow(QWidget* mainWindow)
{
    d->mainWindow = mainWindow;
}

KivoSip* RiruDodevar::sip() const
{
    return d->sip;
}

WebClient* RiruDodevar::webClient() const
{
    return d->webClient;
}

void RiruDodevar::setAttachmentManager(ChatAttachmentManager* manager)
{
    d->attachmentManager = manager;
}

void RiruDodevar::setContactSync(ChatContactSync* sync)
{
    d->contactSync = sync;
}

kx::web::ChatMessageCreator* RiruDodevar::messageCreator() const
{
    return d->messageCreator.get();
}

void RiruDodevar::setNonMemberSender(NonMemberMessageSender* sender)
{
    d->nonMemberSender = sender;
}

void RiruDodevar::setKivoUserMessageTask(KivoUserMessageTask* task)
{
    d->kivoUserTask = task;
}

void RiruDodevar::setMultipartyChatService(MultipartyChatService* service)
{
    d->multipartyService = service;
}

void RiruDodevar::setContactResolver(ContactResolver* resolver)
{
    d->contactHelper = resolver;
}

int RiruDodevar::messagesInFlightCount() const
{
    return static_cast<int>(d->messagesInFlight.size());
}

int RiruDodevar::acksInFlightCount() const
{
    return static_cast<int>(d->acksInFlight.size());
}

void RiruDodevar::syncContacts(bool skipGetPagedContacts)
{
    emit syncContactsStarted();
    if (!d->contactSync)
        return;
    d->contactSync->deleteAllAvatars();
    d->contactSync->getSecuritySettings();
    d->contactSync->getUserConfig();
    d->contactSync->getQuickMessages();
    d->contactSync->getAllOnCallGroups();
    if (!skipGetPagedContacts)
        d->contactSync->continueGetPagedContacts();
}

// Several devices share the account: the pending items wait for the
// registration info, which says the server's dump for this registration is
// under way.
void RiruDodevar::onRegistrationStatusChanged(bool isRegistered, int statusCode, bool isReRegistration)
{
    Q_UNUSED(statusCode)
    Q_UNUSED(isReRegistration)
    if (!isRegistered) {
        d->regInfoReceived = false;
        d->retries.registrationLost();
        return;
    }
    d->retries.registered(d->nowMs());
    if (d->sip && d->sip->isMultiDeviceSupported() && !d->regInfoReceived)
        return;
    d->archivePushTrigger();
    d->resendOneUndeliveredMessage(true);
    if (!d->recentKeysPrefetched) {
        d->recentKeysPrefetched = true;
        // The people the user is most likely to write to first.
        constexpr int recentConversations = 10;
        for (const Conversation& conversation :
             ConversationDao::conversationsByLastUpdated(recentConversations, 0, d->db())) {
            if (conversation.broadcastType == Conversation::NotBroadcast)
                prefetchPublicKey(conversation.contactKivoId);
        }
    }
}

void RiruDodevar::onRegInfoReceived(int pendingMessagesAndNotifiesCount)
{
    Q_UNUSED(pendingMessagesAndNotifiesCount)
    d->regInfoReceived = true;
    // The server took a new registration: what waits after a failure gets
    // its try now (at the pace of registrations, never faster).
    d->retries.endPauses();
    onRegistrationStatusChanged(true, 200, false);
}

bool RiruDodevar::isDuringMessageDump() const
{
    return d->isDuringMessageDump();
}

bool RiruDodevar::Private::isDuringMessageDump() const
{
    return sip && sip->isDuringMessageDump();
}

void RiruDodevar::Private::holdDumpNotices()
{
    dumpNotices.holding = true;
}

void RiruDodevar::Private::releaseDumpNotices()
{
    DumpNotices owed;
    std::swap(owed, dumpNotices);
    presenceAskedInDump.clear();
    if (!owed.holding)
        return;
    if (owed.countsMoved && counts) {
        // Announced with the numbers as they are now; the change only says what moved.
        UnreadCounts::Change moved;
        moved.conversations = owed.counts.conversations || owed.counts.careChannels ? 1 : 0;
        moved.urgent = owed.counts.urgent ? 1 : 0;
        counts->announce(moved);
    }
    if (owed.sound && soundPlayer && soundPlayer->appNotificationsEnabled())
        soundPlayer->playSound(ChatSoundPlayer::Event(*owed.sound));
}

void RiruDodevar::onMessageDumpFinished(bool error)
{
    d->releaseDumpNotices();
    d->archivePushTrigger();
    d->resendOneUndeliveredMessage(true);
    emit messageDumpFinished(error);
}

} // namespace core::connect
