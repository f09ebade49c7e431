/*
 * Tests a registry that finds QObjects by name and drops an entry as soon as its object dies. The
 * fixture gives each test a fresh locator; the tests register objects under one or more names and
 * read them back through find() or accessors such as app(). Counting the connections to an
 * object's destroyed signal shows that the locator watches an object once, however many names it
 * has, and stops when the last name goes.
 */
#include "util/QObjectLocator.h"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>
#include <thread>

namespace {

class Watched : public QObject
{
public:
    // receivers() is protected in QObject, so a subclass has to expose it; the result counts
    // connections, so two watches by the same locator would show as 2.
    int destroyedWatchers() const { return receivers(SIGNAL(destroyed(QObject*))); }
};

class QObjectLocatorTest : public ::testing::Test
{
protected:
    QObjectLocator locator;
};

TEST_F(QObjectLocatorTest, InstanceIsTheLiveRegistry)
{
    EXPECT_EQ(QObjectLocator::instance(), &locator);
    {
        // The newer locator takes over while the fixture's is still alive. Its end leaves no
        // instance at all, with no return to the outer one.
        auto second = std::make_unique<QObjectLocator>();
        EXPECT_EQ(QObjectLocator::instance(), second.get());
    }
    EXPECT_EQ(QObjectLocator::instance(), nullptr);
}

TEST_F(QObjectLocatorTest, AnEntryGoesWithItsObjectUnderEveryName)
{
    auto* a = new Watched;
    locator.insert("app", a);
    locator.insert("webClient", a);
    EXPECT_EQ(locator.app(), a);
    EXPECT_EQ(locator.webClient(), a);
    EXPECT_TRUE(locator.hasObject(a));
    EXPECT_EQ(a->destroyedWatchers(), 1);

    delete a;
    EXPECT_EQ(locator.find("app"), nullptr);
    EXPECT_EQ(locator.find("webClient"), nullptr);
    EXPECT_FALSE(locator.hasObject(a));
}

TEST_F(QObjectLocatorTest, ANameRepointedToAnotherObjectSurvivesTheFirst)
{
    auto* a = new Watched;
    Watched b;
    locator.insert("sip", a);
    locator.insert("riruDodevar", a);
    // This takes "sip" from a, which stays registered as "riruDodevar". Deleting a must then drop
    // just that second name and leave the entry of b.
    locator.insert("sip", &b);
    EXPECT_EQ(locator.find("sip"), &b);
    EXPECT_EQ(locator.riruDodevar(), a);

    delete a;
    EXPECT_EQ(locator.find("sip"), &b);
    EXPECT_EQ(locator.riruDodevar(), nullptr);
}

TEST_F(QObjectLocatorTest, RegisteringTwiceOrAgainAfterLosingItsNamesWatchesOnce)
{
    Watched a;
    Watched b;
    locator.insert("riruDodevar", &a);
    locator.insert("riruDodevar", &a);
    EXPECT_EQ(a.destroyedWatchers(), 1);

    // a loses its only name, then gets it back.
    locator.insert("riruDodevar", &b);
    EXPECT_FALSE(locator.hasObject(&a));
    EXPECT_EQ(a.destroyedWatchers(), 0);
    locator.insert("riruDodevar", &a);
    EXPECT_EQ(a.destroyedWatchers(), 1);
}

TEST_F(QObjectLocatorTest, RemovingANameRemovesEveryNameOfItsObject)
{
    Watched a;
    Watched b;
    locator.insert("app", &a);
    locator.insert("changeNotificationReceiver", &a);
    locator.insert("webClient", &b);

    locator.remove(QStringLiteral("app"));
    EXPECT_EQ(locator.find("changeNotificationReceiver"), nullptr);
    EXPECT_FALSE(locator.hasObject(&a));
    EXPECT_EQ(a.destroyedWatchers(), 0);
    EXPECT_EQ(locator.webClient(), &b);

    locator.remove(QStringLiteral("never registered"));
    EXPECT_EQ(locator.webClient(), &b);
}

TEST_F(QObjectLocatorTest, InsertByObjectNameAndUnknownNames)
{
    Watched a;
    a.setObjectName("changeNotificationReceiver");
    locator.insert(&a);
    EXPECT_EQ(locator.find("changeNotificationReceiver"), &a);
    EXPECT_EQ(locator.find("ChangeNotificationReceiver"), nullptr) << "names are case-sensitive";
    EXPECT_EQ(locator.find("unknown"), nullptr);
}

TEST_F(QObjectLocatorTest, AnObjectDestroyedOnAnotherThreadLeavesAtOnce)
{
    // The object dies at the end of the lambda, on the worker thread, and no event loop runs
    // before the check. A removal queued to the test's thread would still leave a dangling entry
    // there.
    std::thread worker([this] {
        QObject object;
        locator.insert("sip", &object);
    });
    worker.join();
    EXPECT_EQ(locator.find("sip"), nullptr);
}

} // namespace
