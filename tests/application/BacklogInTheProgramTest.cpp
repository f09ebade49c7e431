// A backlog the server kept while the user was away, through the program's
// own login window, KivoApplication and MainWindow: the messages come as the
// dump at sign-in, and the user is told of them once, at its end.

#include "SignedInProgram.h"

#include "core/connect/ChatEngineServices.h"
#include "core/connect/RiruDodevar.h"
#include "widget/NewMessagePopup.h"

#include <QApplication>
#include <QUuid>

namespace {

using kivo::test::processEventsUntil;

class BacklogInTheProgram : public kivo::test::SignedInProgram
{
protected:
    // The sounds the chat engine of the session plays.
    struct RecordingSounds : core::connect::ChatSoundPlayer
    {
        void playSound(Event event) override { events << event; }
        QList<int> events;
    };

    void beforeLoginWindow() override { application->session()->setSoundPlayer(&sounds); }

    NewMessagePopup* popup() const
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<NewMessagePopup*>(widget))
                return found;
        return nullptr;
    }

    RecordingSounds sounds;
};

TEST_F(BacklogInTheProgram, AKeptBacklogIsToldOnceAtTheEndOfTheDump)
{
    bobSession = startSession(bob);
    ASSERT_TRUE(bobSession);
    constexpr int kept = 12;
    for (int i = 0; i < kept; ++i)
        send(*bobSession, alice.kivoId, QStringLiteral("kept %1").arg(i));
    ASSERT_TRUE(processEventsUntil([&] { return serviceSip->storedCount(alice.kivoId.toLatin1()) == kept; }, 30000));

    // The counts the badge shows, as the engine announces them, and whether
    // the dump was still running then.
    QList<QPair<int, bool>> announced;
    bool dumpFinished = false;
    QObject scope;
    QObject::connect(application->session(), &HeadlessSession::loggedIn, &scope, [&] {
        core::connect::RiruDodevar* engine = application->session()->engine();
        ASSERT_TRUE(engine);
        QObject::connect(engine, &core::connect::RiruDodevar::unreadCountChanged, &scope, [&, engine](int value) {
            announced.append({value, engine->isDuringMessageDump()});
        });
    });
    QObject::connect(application->session(), &HeadlessSession::messageDumpFinished, &scope,
                     [&] { dumpFinished = true; });
    // Whether each message came during the dump.
    QList<bool> duringDump;
    QObject::connect(application->session(), &HeadlessSession::messageReceived, &scope, [&] {
        core::connect::RiruDodevar* engine = application->session()->engine();
        duringDump.append(engine && engine->isDuringMessageDump());
    });

    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    ASSERT_TRUE(processEventsUntil([&] { return received.size() == kept && dumpFinished; }, 60000));
    ASSERT_TRUE(processEventsUntil([&] { return !announced.isEmpty() && announced.last().first == kept; }, 10000));

    EXPECT_EQ(duringDump, QVector<bool>(kept, true).toList()) << "dump finished: " << dumpFinished;
    for (const auto& each : announced)
        EXPECT_FALSE(each.second) << "the count " << each.first << " was announced during the dump";
    EXPECT_EQ(std::count_if(announced.begin(), announced.end(), [](const auto& a) { return a.first > 0; }), 1);
    EXPECT_EQ(sounds.events, QList<int>{core::connect::ChatSoundPlayer::NormalMessageEvent});
    NewMessagePopup* shown = popup();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->showings(), 1);
    EXPECT_TRUE(shown->isVisible());
    RosterWidget* list = roster();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->recentListUpdatesForDumps(), 1);
}

} // namespace
