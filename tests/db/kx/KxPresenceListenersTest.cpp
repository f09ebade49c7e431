// Presence changes from the stored row to the listeners of the contacts
// model, gated as kxlib's presence service gates them: only a stored change
// is announced.
#include "duvoz/duvoz/dao/KxKivoUserDao.h"
#include "duvoz/duvoz/model/KxContactsListener.h"
#include "duvoz/duvoz/model/KxContactsModel.h"

#include "KxTableTest.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kivo::test;
using kx::ContactsModel;
using kx::KivoUserDao;
using kx::Presence;

namespace {

class Heard : public kx::ContactsListener
{
public:
    void onPresenceChanged(const Presence& presence) override
    {
        heard.push_back(presence.kivoId + ":" + std::to_string(presence.status) + ":" + presence.message);
        if (onCall)
            onCall();
    }
    std::vector<std::string> heard;
    std::function<void()> onCall;
};

class KxPresenceListenersTest : public KxTableTest
{
protected:
    void SetUp() override
    {
        KxTableTest::SetUp();
        for (const char* id : {"k-1", "k-2"}) {
            qtExec(QStringLiteral("INSERT INTO kivo_user (kivo_id, email, status) VALUES (?, ?, 'active')"),
                   {QString::fromLatin1(id), QString::fromLatin1(id) + QStringLiteral("@clinic.example")});
        }
    }

    // What the presence service does with a presence from the server.
    void receive(const std::string& kivoId, Presence::Status status, const std::string& message)
    {
        Presence presence;
        presence.kivoId = kivoId;
        presence.status = status;
        presence.message = message;
        if (KivoUserDao::updatePresence(presence, kx()))
            ContactsModel::instance()->notifyPresenceChanged(presence);
    }

    ContactsModel model;
};

TEST_F(KxPresenceListenersTest, StoredChangesAreHeardOnce)
{
    Heard webClient;
    model.addListener(&webClient);

    receive("k-1", Presence::Online, "");
    receive("k-1", Presence::Online, "");  // nothing new
    receive("k-2", Presence::Offline, ""); // as stored (NULL)
    receive("k-2", Presence::Offline, "on leave");
    receive("k-9", Presence::Away, ""); // no such user
    receive("k-1", Presence::Away, "lunch");
    receive("k-1", Presence::Away, "lunch");

    EXPECT_EQ(webClient.heard, (std::vector<std::string>{"k-1:1:", "k-2:0:on leave", "k-1:2:lunch"}));
    EXPECT_EQ(errorLines("No ContactsListeners"), 0);
}

// A listener destroyed while another one is being told is never called again.
TEST_F(KxPresenceListenersTest, AListenerDestroyedDuringANotification)
{
    auto first = std::make_unique<Heard>();
    auto second = std::make_unique<Heard>();
    model.addListener(first.get());
    model.addListener(second.get());
    Heard* const survivor = first.get() < second.get() ? first.get() : second.get();
    std::unique_ptr<Heard>& victim = survivor == first.get() ? second : first;
    survivor->onCall = [&victim] { victim.reset(); };

    receive("k-1", Presence::Online, "");
    receive("k-1", Presence::Away, "");
    EXPECT_EQ(victim, nullptr);
    EXPECT_EQ(survivor->heard, (std::vector<std::string>{"k-1:1:", "k-1:2:"}));
}

} // namespace
