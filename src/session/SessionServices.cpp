#include "session/SessionServices.h"

#include "session/Hl7MessageReceiver.h"
#include "session/StoredTrafficHandOver.h"
#include "session/WebSipResolver.h"

#include "core/connect/PushMessageToKivoStorHelper.h"
#include "core/connect/RiruDodevar.h"
#include "core/connect/WebContactResolver.h"
#include "core/kivostor/KivoStorClient.h"
#include "dao/KivoRoleDao.h"
#include "duvoz/duvoz/controller/KxGetMessagesTask.h"
#include "duvoz/duvoz/web/messaging/KxGetPagedMessagesBaseWebService.h"
#include "qslog/QsLog.h"
#include "sip/KivoSip.h"
#include "webclient/WebClient.h"

using core::connect::RiruDodevar;

SessionServices::SessionServices() = default;

SessionServices::~SessionServices()
{
    tearDown();
}

void SessionServices::build(const Inputs& in)
{
    sip = std::make_unique<KivoSip>(in.webClient);
    if (in.disableKivoStor) {
        QLOG_SUPPO() << "The archive client is disabled by command line option";
    } else {
        kivoStorClient = std::make_unique<core::KivoStorClient>(sip.get());
        kivoStorClient->setDatabase(in.database);
    }
    resolver = std::make_unique<WebSipResolver>(in.webClient, sip.get(), in.database);
    storedTraffic = std::make_shared<StoredTrafficHandOver>(in.kivoId.toStdString(), sip.get());
    kx::web::GetPagedMessagesBaseWebService::setReceiver(storedTraffic);
    // The engine's archive hook: the sent messages pushed to the archive
    // servers through the session's archive client.
    if (kivoStorClient) {
        archivePush = std::make_unique<core::connect::PushMessageToKivoStorHelper>(kivoStorClient.get(), in.me);
        archivePush->setDatabase(in.database);
    }
    engine = std::make_unique<RiruDodevar>(archivePush.get(), sip.get(), in.webClient);
    engine->setDatabase(in.database);
    // One resolver for the SIP layer and the engine: the engine's resolver
    // is the directory of the SIP layer's.
    contactResolver =
        std::make_unique<core::connect::WebContactResolver>(in.webClient, sip->getAnyContactHelper());
    engine->setContactResolver(contactResolver.get());
    engine->setSoundPlayer(in.soundPlayer);
    engine->setUser(in.me);
    // The roles the user holds, as the user configuration stored them.
    QStringList roles;
    for (const KivoRole& role : KivoRoleDao::selectAll(0, 0, in.database))
        roles << role.kivoId;
    engine->setRolesKivoIds(roles);
}

void SessionServices::buildReceivers(const Inputs& in, ChangeNotificationReceiver::Actions actions,
                                     const QString& machineId)
{
    changeNotifications = std::make_unique<ChangeNotificationReceiver>(in.webClient, sip.get(), engine.get(),
                                                                       std::move(actions), machineId);
    changeNotifications->setDatabase(in.database);
    changeNotifications->setEnableStats(true);
    QObject::connect(sip.get(), &KivoSip::messageReceived, changeNotifications.get(),
                     &ChangeNotificationReceiver::onJsonMessageReceived);
    storedTraffic->setChangeNotificationReceiver(changeNotifications.get());

    // The receiver goes before the layer at logout; the layer names the
    // service only once its account is set, so it is asked at each message.
    const KivoSip* layer = sip.get();
    hl7Receiver = std::make_unique<Hl7MessageReceiver>([layer] { return layer->serviceUser(); });
    hl7Receiver->setDatabase(in.database);
    QObject::connect(sip.get(), &KivoSip::messageReceived, hl7Receiver.get(),
                     &Hl7MessageReceiver::onJsonMessageReceived);
}

void SessionServices::tearDown()
{
    // Before the web client it asks and the receiver it feeds go; a page
    // under way is dropped with it.
    keptTrafficDownload.reset();
    // Notifications under way stay stored for the next session.
    if (storedTraffic)
        storedTraffic->setChangeNotificationReceiver(nullptr);
    changeNotifications.reset();
    hl7Receiver.reset();
    engine.reset();
    contactResolver.reset();
    // After the engine that calls it; its updates under way end silently.
    archivePush.reset();
    // After the archive push, and before the SIP layer it sends through.
    kivoStorClient.reset();
    if (storedTraffic) {
        storedTraffic->detach();
        if (kx::web::GetPagedMessagesBaseWebService::receiver() == storedTraffic)
            kx::web::GetPagedMessagesBaseWebService::setReceiver(nullptr);
        storedTraffic.reset();
    }
    if (sip)
        sip->stop();
    resolver.reset();
    sip.reset();
}
