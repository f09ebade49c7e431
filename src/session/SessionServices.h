#pragma once

#include "models/KivoUser.h"
#include "session/ChangeNotificationReceiver.h"

#include <QSqlDatabase>
#include <QString>

#include <memory>

class Hl7MessageReceiver;
class KivoSip;
class StoredTrafficHandOver;
class WebClient;
class WebSipResolver;

namespace kx {
class GetMessagesTask;
}

namespace core {
class KivoStorClient;
namespace connect {
class ChatSoundPlayer;
class PushMessageToKivoStorHelper;
class RiruDodevar;
class WebContactResolver;
} // namespace connect
} // namespace core

// What a signed-in session runs on: the SIP layer, the archive client and
// its push, the resolvers, the hand-over of stored traffic, the chat engine
// and the receivers of change notifications and census lists. They are made
// in one order once the login counts, each after what it uses, and torn down
// in the reverse order, each before what it uses: a record with one owner,
// the session. GUI thread only.
struct SessionServices
{
    struct Inputs
    {
        WebClient* webClient = nullptr;
        QSqlDatabase database;
        // The signed-in user, as the login reply names them.
        KivoUser me;
        QString kivoId;
        // "--disable-kivostor": no archive client, the engine told so.
        bool disableKivoStor = false;
        core::connect::ChatSoundPlayer* soundPlayer = nullptr;
    };

    SessionServices();
    ~SessionServices();
    SessionServices(const SessionServices&) = delete;
    SessionServices& operator=(const SessionServices&) = delete;

    // The SIP layer (not started), the archive client and push, the resolvers,
    // the stored traffic's hand-over and the chat engine on the database.
    void build(const Inputs& inputs);
    // After the SIP layer and the chat engine: the server's change
    // notifications (carried out through `actions`) and the census lists.
    void buildReceivers(const Inputs& inputs, ChangeNotificationReceiver::Actions actions, const QString& machineId);
    // Everything, in the reverse order; a download or an update under way
    // ends with its object.
    void tearDown();
    bool isBuilt() const { return sip != nullptr; }

    std::unique_ptr<KivoSip> sip;
    std::unique_ptr<core::KivoStorClient> kivoStorClient;
    std::unique_ptr<core::connect::PushMessageToKivoStorHelper> archivePush;
    std::unique_ptr<WebSipResolver> resolver;
    // What the server kept for the user, from kxlib's paged downloads.
    std::shared_ptr<StoredTrafficHandOver> storedTraffic;
    // The download that feeds it, once per session.
    std::unique_ptr<kx::GetMessagesTask> keptTrafficDownload;
    std::unique_ptr<core::connect::RiruDodevar> engine;
    std::unique_ptr<ChangeNotificationReceiver> changeNotifications;
    std::unique_ptr<Hl7MessageReceiver> hl7Receiver;
    // The engine's resolver of unknown parties, also the SIP layer's directory.
    std::unique_ptr<core::connect::WebContactResolver> contactResolver;
};
