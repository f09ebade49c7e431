#include "duvoz/duvoz/model/KxContactsModel.h"

#include "duvoz/duvoz/model/KxContactsListener.h"
#include "duvoz/duvoz/model/KxPresence.h"

#include "LogCapture.h"
#include "VerboseLogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using kivo::test::LogCapture;
using kx::ContactsListener;
using kx::ContactsModel;
using kx::Presence;

namespace {

// Records what it heard; may run an action from inside the call.
class Listener : public ContactsListener
{
public:
    explicit Listener(std::vector<std::string>* heard = nullptr, std::string name = "l")
        : m_heard(heard), m_name(std::move(name))
    {}

    void onPresenceChanged(const Presence& presence) override
    {
        ++calls;
        last = presence.kivoId;
        if (m_heard)
            m_heard->push_back(m_name);
        // A copy: the action may destroy this listener, and itself with it.
        if (const std::function<void()> run = action)
            run();
    }

    int calls = 0;
    std::string last;
    std::function<void()> action;

private:
    std::vector<std::string>* m_heard;
    std::string m_name;
};

Presence presenceOf(const std::string& kivoId)
{
    Presence presence;
    presence.kivoId = kivoId;
    presence.status = Presence::Away;
    return presence;
}

class KxContactsModelTest : public ::testing::Test
{
protected:
    void SetUp() override { LogCapture::instance().clear(); }

    static int lines(QsLogging::Level level, const char* text)
    {
        int count = 0;
        for (const auto& line : LogCapture::instance().lines())
            count += line.level == level && line.text.contains(QLatin1String(text)) ? 1 : 0;
        return count;
    }

    kivo::test::VerboseLogs verbose;
};

TEST_F(KxContactsModelTest, EachListenerHearsEachChangeOnce)
{
    ContactsModel model;
    Listener first;
    Listener second;
    model.addListener(&first);
    model.addListener(&second);
    model.addListener(&first);

    model.notifyPresenceChanged(presenceOf("k-1"));
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(first.last, "k-1");

    // Added twice, registered once: one removal is enough.
    model.removeListener(&first);
    model.removeListener(&first);
    model.notifyPresenceChanged(presenceOf("k-2"));
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 2);
    EXPECT_EQ(lines(QsLogging::ErrorLevel, "No ContactsListeners"), 0);
}

TEST_F(KxContactsModelTest, ListenersAreCalledInAddressOrder)
{
    std::vector<std::string> heard;
    auto listeners = std::make_unique<Listener[]>(3);
    ContactsModel model;
    for (int i : {2, 0, 1})
        model.addListener(&listeners[i]);
    for (int i = 0; i < 3; ++i)
        listeners[i].action = [&heard, i] { heard.push_back(std::to_string(i)); };
    model.notifyPresenceChanged(presenceOf("k-1"));
    EXPECT_EQ(heard, (std::vector<std::string>{"0", "1", "2"}));
}

TEST_F(KxContactsModelTest, NoListenersIsLogged)
{
    ContactsModel model;
    model.notifyPresenceChanged(presenceOf("k-1"));
    EXPECT_EQ(lines(QsLogging::ErrorLevel, "No ContactsListeners to invoke onPresenceChanged()"), 1);
}

TEST_F(KxContactsModelTest, ADestroyedListenerIsNotCalled)
{
    ContactsModel model;
    Listener kept;
    auto gone = std::make_unique<Listener>();
    model.addListener(&kept);
    model.addListener(gone.get());
    gone.reset();

    model.notifyPresenceChanged(presenceOf("k-1"));
    EXPECT_EQ(kept.calls, 1);
}

// Listeners destroyed or removed from inside a notification: the one whose
// turn has not come is skipped, the one that ends itself finishes its call,
// and none of them is called again.
TEST_F(KxContactsModelTest, ListenersEndedDuringANotification)
{
    std::vector<std::string> heard;
    auto listeners = std::make_unique<Listener[]>(4);
    ContactsModel model;
    for (int i = 0; i < 4; ++i)
        model.addListener(&listeners[i]);

    // 0 destroys 3 (not yet called) and removes 2; 1 destroys itself.
    auto later = std::make_unique<Listener>(&heard, "later");
    auto selfEnding = std::make_unique<Listener>(&heard, "self");
    Listener* const selfPointer = selfEnding.get();
    std::unique_ptr<Listener>* const selfOwner = &selfEnding;
    model.addListener(later.get());
    model.addListener(selfPointer);
    listeners[0].action = [&] {
        later.reset();
        model.removeListener(&listeners[2]);
    };
    selfPointer->action = [selfOwner] { selfOwner->reset(); };

    model.notifyPresenceChanged(presenceOf("k-1"));
    model.notifyPresenceChanged(presenceOf("k-2"));

    EXPECT_EQ(listeners[0].calls, 2);
    EXPECT_EQ(listeners[1].calls, 2);
    EXPECT_EQ(listeners[2].calls, 0);
    EXPECT_EQ(listeners[3].calls, 2);
    // "later" sits above or below the others by address: called at most on
    // the first round, before 0 ended it, never afterwards.
    EXPECT_LE(std::count(heard.begin(), heard.end(), "later"), 1);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "self"), 1);
    EXPECT_EQ(selfEnding, nullptr);
}

TEST_F(KxContactsModelTest, AListenerAddedDuringANotificationHearsTheNextOne)
{
    ContactsModel model;
    Listener adder;
    Listener added;
    adder.action = [&] { model.addListener(&added); };
    model.addListener(&adder);

    model.notifyPresenceChanged(presenceOf("k-1"));
    EXPECT_EQ(added.calls, 0);
    adder.action = nullptr;
    model.notifyPresenceChanged(presenceOf("k-2"));
    EXPECT_EQ(added.calls, 1);
    EXPECT_EQ(added.last, "k-2");
}

// The model goes first at logout; its listeners (the web client) later.
// Under AddressSanitizer this shows no freed memory is touched.
TEST_F(KxContactsModelTest, ListenersOutliveTheModel)
{
    auto first = std::make_unique<Listener>();
    auto second = std::make_unique<Listener>();
    auto model = std::make_unique<ContactsModel>();
    model->addListener(first.get());
    model->addListener(second.get());
    model->removeListener(second.get());
    model.reset();
    first.reset();
    second.reset();

    // A listener may join the next session's model.
    Listener next;
    ContactsModel nextModel;
    nextModel.addListener(&next);
    nextModel.notifyPresenceChanged(presenceOf("k-1"));
    EXPECT_EQ(next.calls, 1);
}

TEST_F(KxContactsModelTest, TheFirstModelIsTheInstance)
{
    auto first = std::make_unique<ContactsModel>();
    EXPECT_EQ(ContactsModel::instance(), first.get());
    {
        ContactsModel second;
        EXPECT_EQ(ContactsModel::instance(), first.get());
    }
    EXPECT_EQ(ContactsModel::instance(), first.get());
    first.reset();

    // Without a model: one FATAL line and a stand-by that is nobody's.
    ContactsModel* const standBy = ContactsModel::instance();
    ASSERT_NE(standBy, nullptr);
    EXPECT_EQ(ContactsModel::instance(), standBy);
    EXPECT_EQ(lines(QsLogging::FatalLevel, "s_instance is null"), 1);

    // The next session's model becomes the instance all the same, so its
    // listeners hear what kxlib announces.
    ContactsModel session;
    Listener webClient;
    session.addListener(&webClient);
    EXPECT_EQ(ContactsModel::instance(), &session);
    ContactsModel::instance()->notifyPresenceChanged(presenceOf("k-1"));
    EXPECT_EQ(webClient.calls, 1);
}

TEST_F(KxContactsModelTest, AMissingModelIsReportedOncePerAbsence)
{
    ASSERT_NE(ContactsModel::instance(), nullptr);
    LogCapture::instance().clear();
    ContactsModel::instance();
    EXPECT_EQ(lines(QsLogging::FatalLevel, "s_instance is null"), 0) << "the same absence";
    {
        ContactsModel session;
    }
    ContactsModel::instance();
    ContactsModel::instance();
    EXPECT_EQ(lines(QsLogging::FatalLevel, "s_instance is null"), 1);
}

} // namespace
