// An invitation the service sends over SIP, end to end: Alice's SIP layer
// registered with the Kamailio receives it, her chat engine stores and
// announces it, the roster's invitation list shows it, and the details pane
// opened from its row shows it and takes her answer to the service. The
// inviter is who sent it, shown as the directory holds him, whatever its
// body says of him.
#include "RosterTestFixture.h"

#include "EventLoopWait.h"
#include "KamailioHarness.h"
#include "KeyForms.h"
#include "MemoryKeyStore.h"
#include "MessagingPeers.h"
#include "TestKeys.h"

#include "service/sip/ServiceSip.h"

#include "PictureBytes.h"
#include "core/Crypto.h"
#include "dao/InvitationDao.h"

#include "gui/connect/models/AvatarProvider.h"
#include "ui/mainwindow/InvitationDetailsWidget.h"
#include "ui/mainwindow/roster/InvitationListFrame.h"
#include "util/MachineId.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace kivo::test {
namespace {

class RosterInvitationOverSip : public RosterTest
{
protected:
    void SetUp() override
    {
        RosterTest::SetUp();
        MachineId::setId(QStringLiteral("4d1a9b7e-0c55-4c8e-9f6a-2b1d3e5f7a90"));
        ASSERT_TRUE(crypto.saveKeysForUser(me, "pw", Rsa2048Pem, publicKeySpki(Rsa2048Pem)));

        KamailioHarness::Options kamailioOptions;
        kamailioOptions.users = {{QString::fromLatin1(me), QStringLiteral("u100pw")}};
        kamailio = std::make_unique<KamailioHarness>(kamailioOptions);
        QString error;
        ASSERT_TRUE(kamailio->start(&error)) << error.toStdString();

        serviceSip = std::make_unique<testservice::ServiceSip>(MessagingPeers::serviceSipOn(*kamailio));
        ASSERT_TRUE(serviceSip->start(&error)) << error.toStdString();

        // The fixture's layer, which the engine already listens to, registered
        // as Alice.
        SipLayerOptions layerOptions;
        layerOptions.bindAddress = QStringLiteral("127.0.0.1");
        layerOptions.dnsHostsFile = kamailio->hostsFile();
        layerOptions.shutdownTimeoutMs = 2000;
        SipAccountSettings account;
        account.host = kamailio->domain();
        account.port = static_cast<quint16>(kamailio->port());
        account.transport = QStringLiteral("UDP");
        account.user = stored(QString::fromLatin1(me));
        account.password = QStringLiteral("u100pw");
        bool registered = false;
        QObject::connect(sip.get(), &KivoSip::registrationStatusChanged,
                         [&registered](bool ok, int, bool) { registered = registered || ok; });
        sip->setOptions(layerOptions);
        sip->setCrypto(&crypto);
        sip->setAccountSettings(account);
        ASSERT_TRUE(sip->start());
        ASSERT_TRUE(processEventsUntil([&] { return registered; }, 10000));
    }

    void TearDown() override
    {
        pane.reset();
        roster.reset();
        // The engine holds the layer: it goes first.
        window.reset();
        engine.reset();
        sip.reset();
        serviceSip.reset();
        if (kamailio)
            kamailio->stop();
        RosterTest::TearDown();
    }

    // The service's MESSAGE inviting Alice on Bob's behalf, whose body
    // names Carol, her address, her phone and a picture on another host.
    bool sendInvitation(const QString& uuid, const QByteArray& pictureAddress)
    {
        const QByteArray body =
            R"({"Message":{"Type":"u2u","Command":"invitation","Subject":"text","Data":{"invitation_uuid":")" +
            uuid.toLatin1() +
            R"(","invitation_url":"https://invite.example.test/1","sender_info":{"kivo_id":"u102",)"
            R"("first_name":"Carol","last_name":"Jones","primary_email":"carol@tracker.example.net",)"
            R"("mobile":"555-0199","profession":"Physician","avatar":")" +
            pictureAddress + R"("}}}})";
        return serviceSip->sendMessage(me, uuid.toLatin1(), "text/plain", body, {{"X-sender", "u101"}});
    }

    core::Crypto crypto{new MemoryKeyStore};
    std::unique_ptr<KamailioHarness> kamailio;
    std::unique_ptr<testservice::ServiceSip> serviceSip;
    std::unique_ptr<InvitationDetailsWidget> pane;
};

TEST_F(RosterInvitationOverSip, AReceivedInvitationShowsInTheListAndItsPaneAndTheAnswerReachesTheService)
{
    // The picture the directory names for Bob, on the service; a listener
    // stands where the body's picture points.
    KivoUser bobInDirectory = stored(QStringLiteral("u101"));
    bobInDirectory.avatarUrl = QStringLiteral("/avatars/u101.png");
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(bobInDirectory, db()));
    service.withState([](ServiceState& state) {
        state.storePublicFile(QStringLiteral("/avatars/u101.png"), solidPicture(Qt::red, QSize(80, 80)));
    });
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    int fetchedElsewhere = 0;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = listener.nextPendingConnection()) {
            ++fetchedElsewhere;
            socket->close();
            socket->deleteLater();
        }
    });
    AvatarProvider avatars(client.get());
    QStringList pictures;
    QObject::connect(&avatars, &AvatarProvider::avatarAvailable, [&](const QString& id) { pictures << id; });

    makeRoster();
    roster->show();
    auto* frame = roster->findChild<InvitationListFrame*>(QStringLiteral("invitationListFrame"));
    ASSERT_NE(frame, nullptr);
    frame->setCategory(InvitationListFrame::Received);
    ASSERT_TRUE(frame->rows().isEmpty());

    const QString uuid = core::Metadata::generateUuid();
    service.withState([uuid](ServiceState& state) {
        state.chats.invitations.insert(
            uuid, TestInvitation{uuid, QStringLiteral("u101"), QStringLiteral("u100"), {}});
    });
    ASSERT_TRUE(sendInvitation(
        uuid,
        QStringLiteral("http://127.0.0.1:%1/pixel.jpg?who=u100").arg(listener.serverPort()).toLatin1()));

    // The engine's announcement reloads the list: one pending row for Bob.
    ASSERT_TRUE(processEventsUntil([&] { return frame->rows().size() == 1; }, 10000));
    EXPECT_EQ(frame->rows()[0].uuid, uuid);
    EXPECT_EQ(frame->rows()[0].kivoId, QStringLiteral("u101"));
    EXPECT_EQ(frame->rows()[0].presenceText, QStringLiteral("Pending"));
    EXPECT_EQ(frame->rows()[0].status, Invitation::ReceivedPending);
    const QString name = frame->rows()[0].displayName;
    EXPECT_TRUE(name.contains(QStringLiteral("Bob")) && name.contains(QStringLiteral("Baker")))
        << name.toStdString();
    EXPECT_EQ(frame->rows()[0].avatarUrl, QStringLiteral("/avatars/u101.png"));

    // Its row opens the pane as the main window does: the stored invitation.
    QSignalSpy clicked(frame, &InvitationListFrame::invitationClicked);
    QListWidget* list = frame->listWidget();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    ASSERT_EQ(clicked.count(), 1);
    ASSERT_EQ(clicked[0][0].toString(), uuid);
    pane = std::make_unique<InvitationDetailsWidget>(client.get());
    pane->setInvitation(InvitationDao::selectOneBy(InvitationDao::Uuid, uuid, db()));
    pane->show();
    auto label = [&](const char* name) { return pane->findChild<QLabel*>(QLatin1String(name))->text(); };
    auto button = [&](const char* name) { return pane->findChild<QPushButton*>(QLatin1String(name)); };
    EXPECT_EQ(label("titleLabel"), QStringLiteral("Received Invitation"));
    EXPECT_EQ(label("nameLabel"), name);
    EXPECT_EQ(label("emailLabel"), QStringLiteral("E-mail: bob@example.test"));
    EXPECT_FALSE(label("phoneLabel").contains(QStringLiteral("555-0199")));
    // Bob's picture comes from the service; nothing asked the other host.
    ASSERT_TRUE(processEventsUntil([&] { return pictures.contains(QStringLiteral("u101")); }, 10000));
    EXPECT_EQ(fetchedElsewhere, 0);
    EXPECT_TRUE(label("invitatedOnLabel").startsWith(QStringLiteral("Received on ")));
    EXPECT_TRUE(button("acceptButton")->isVisible());
    EXPECT_TRUE(button("rejectButton")->isVisible());

    // Accepting reaches the service; the answered invitation leaves the list.
    QSignalSpy closed(pane.get(), &InvitationDetailsWidget::closed);
    QTest::mouseClick(button("acceptButton"), Qt::LeftButton);
    ASSERT_TRUE(closed.wait(10000));
    QStringList actions;
    service.withState([&](ServiceState& state) { actions = state.chats.invitations.value(uuid).actions; });
    EXPECT_EQ(actions, QStringList{QStringLiteral("accept")});
    EXPECT_TRUE(frame->rows().isEmpty());
    EXPECT_TRUE(InvitationDao::selectBy(InvitationDao::Uuid, uuid, db()).isEmpty());
}

} // namespace
} // namespace kivo::test
