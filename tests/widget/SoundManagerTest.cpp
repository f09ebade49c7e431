/*
 * Drives a SoundManager through a recording player and compares what the player was told, what the
 * manager's getters answer and what QSettings holds. An event leads to its chosen sound, then to a
 * resource path carrying the volume level, and from there to a stop followed by a play. The tests
 * of stored choices write the settings first and then make a new manager, because a running one
 * does not look at them again. Towards the end the recorder is left aside: one test reads the wave
 * resources byte by byte, and another hands a resource to the real SoundEffectPlayer.
 */
#include "NotificationFixture.h"

#include "widget/NotificationsManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSettings>
#include <QtEndian>

#include <cstdlib>

namespace kivo::test {
namespace {

using Event = SoundManager::Event;

// Reads through a QSettings of its own, so the answer is what was stored and not what the manager
// remembers. A key that was never written gives an invalid QVariant, which reads as false, 0 or an
// empty string.
QVariant storedSoundSetting(const QString& key)
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("SoundManager"));
    return settings.value(key);
}

// Writes past the manager, which keeps its own values until restart(). The tests use that gap to
// prepare a start or to notice an unwanted second write.
void storeSoundSetting(const QString& key, const QVariant& value)
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("SoundManager"));
    settings.setValue(key, value);
}

class SoundManagerTest : public NotificationTest
{
protected:
    // The base class goes first. Clearing the log after it means that a message found later was
    // caused by the test body and not by the setup.
    void SetUp() override
    {
        NotificationTest::SetUp();
        LogCapture::instance().clear();
    }

    // The manager made anew, reading what is stored now.
    void restart()
    {
        // The old manager must be gone before the new one is constructed. A plain assignment would
        // construct the new one beside it and run the old destructor last, with both of them
        // dealing with the one singleton.
        sounds.reset();
        sounds = std::make_unique<SoundManager>(&player);
    }
};

TEST_F(SoundManagerTest, EventsPlayTheirDefaultSoundsAtTheChosenLevel)
{
    struct Case
    {
        Event event;
        SoundManager::VolumeLevel level;
        QStringList calls;
    };
    // Fyi expects no call at all, not even a stop, because its default is "No sound". For the
    // others the path is the sound's name, an underscore and the level: Urgent at HighVolume gives
    // Urgent_High.wav.
    const Case cases[] = {
        {SoundManager::AsapMessageEvent, SoundManager::MediumVolume,
         {QStringLiteral("stop"), QStringLiteral("play :/sounds/kivoChime_Medium.wav")}},
        {SoundManager::NormalMessageEvent, SoundManager::MediumVolume,
         {QStringLiteral("stop"), QStringLiteral("play :/sounds/kivoChime_Medium.wav")}},
        {SoundManager::FyiMessageEvent, SoundManager::MediumVolume, {}},
        {SoundManager::UrgentMessageEvent, SoundManager::HighVolume,
         {QStringLiteral("stop"), QStringLiteral("play :/sounds/Urgent_High.wav")}},
        {SoundManager::SendMessageEvent, SoundManager::LowVolume,
         {QStringLiteral("stop"), QStringLiteral("play :/sounds/Send_Low.wav")}},
        {SoundManager::AckMessageEvent, SoundManager::MediumVolume,
         {QStringLiteral("stop"), QStringLiteral("play :/sounds/Acknowledgement_Medium.wav")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sounds->eventToString(c.event).toStdString());
        // One manager and one recorder serve the whole loop, so the calls of the case before have
        // to go, or they would be compared again.
        player.calls.clear();
        // The first three cases all ask for Medium, so true is also the answer when the level does
        // not change.
        EXPECT_TRUE(sounds->setVolumeLevel(c.level));
        sounds->playSound(c.event);
        EXPECT_EQ(player.calls, c.calls);
    }
}

TEST_F(SoundManagerTest, ASoundStartedStopsTheOneBefore)
{
    // No level is chosen here, so the paths show that a fresh manager starts at Medium. The stop
    // comes before the first sound too, when nothing is playing yet.
    sounds->playSound(QStringLiteral("Zing"));
    sounds->playSound(QStringLiteral("Droplet"));
    EXPECT_EQ(player.calls, (QStringList{QStringLiteral("stop"), QStringLiteral("play :/sounds/Zing_Medium.wav"),
                                         QStringLiteral("stop"), QStringLiteral("play :/sounds/Droplet_Medium.wav")}));
}

TEST_F(SoundManagerTest, ASoundWithoutAFileBeeps)
{
    // Playing by name does not check the name against the list. "Gong" gets as far as a path, and
    // the missing file leads to the beep, with no stop recorded before it.
    sounds->playSound(QStringLiteral("Gong"));
    EXPECT_EQ(player.calls, QStringList{QStringLiteral("beep")});
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel,
        QStringLiteral("Cannot find sound file: \":/sounds/Gong_Medium.wav\" using system beep instead")));
    player.calls.clear();
    // "No sound" is a choice and not a missing file, so it must stay silent instead of falling
    // back to the beep.
    sounds->playSound(QStringLiteral("No sound"));
    EXPECT_TRUE(player.calls.isEmpty());
}

TEST_F(SoundManagerTest, WithSoundsOffNothingPlaysNotEvenTheBeep)
{
    // The switch has to be tested ahead of the file lookup. The three calls below cover an event,
    // a name with a file and a name that would otherwise beep.
    EXPECT_TRUE(sounds->setSoundsEnabled(false));
    sounds->playSound(SoundManager::UrgentMessageEvent);
    sounds->playSound(QStringLiteral("Zing"));
    sounds->playSound(QStringLiteral("Gong"));
    EXPECT_TRUE(player.calls.isEmpty());
    // The new value is in the store as soon as the setter returns, while the manager is still
    // alive.
    EXPECT_EQ(storedSoundSetting(QStringLiteral("areSoundsEnabled")).toBool(), false);
}

TEST_F(SoundManagerTest, InDoNotDisturbNoEventPlaysThePreviewIncluded)
{
    setMyPresence(KivoUser::DoNotDisturb);
    // Do Not Disturb blocks playing but not choosing: the new sound is accepted now and is the one
    // heard after the presence changes below.
    EXPECT_TRUE(sounds->setSound(SoundManager::NormalMessageEvent, QStringLiteral("Star")));
    // The settings window previews a newly chosen sound through its event.
    sounds->playSound(SoundManager::NormalMessageEvent);
    sounds->playSound(SoundManager::UrgentMessageEvent);
    EXPECT_TRUE(player.calls.isEmpty());

    setMyPresence(KivoUser::Away);
    sounds->playSound(SoundManager::NormalMessageEvent);
    // played() lists the paths alone, so the stop that comes before each play does not appear
    // here.
    EXPECT_EQ(player.played(), QStringList{QStringLiteral(":/sounds/Star_Medium.wav")});
}

TEST_F(SoundManagerTest, HeadingsAndUnknownNamesAreRefusedAndNothingIsWritten)
{
    const QString key = QStringLiteral("UrgentMessageEvent");
    // The default is already stored before any choice is made. Without this precondition the
    // checks in the loop could not show that a refusal left the stored value alone.
    ASSERT_EQ(storedSoundSetting(key).toString(), QStringLiteral("Urgent"));
    // The two headings are entries of soundNames() and still cannot be chosen. "urgent" differs
    // from a real name in case alone, "Gong" is not in the list, and the last one is a null
    // string.
    for (const QString& name : {QStringLiteral("--- Sounds ---"), QStringLiteral("--- KivoSounds ---"),
                                QStringLiteral("urgent"), QStringLiteral("Gong"), QString()}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(sounds->setSound(SoundManager::UrgentMessageEvent, name));
        EXPECT_EQ(sounds->soundName(SoundManager::UrgentMessageEvent), QStringLiteral("Urgent"));
        EXPECT_EQ(storedSoundSetting(key).toString(), QStringLiteral("Urgent"));
    }
    // The same setter accepts a listed name and changes both the getter and the store, so the
    // refusals above come from the names and not from a setter that never works.
    EXPECT_TRUE(sounds->setSound(SoundManager::UrgentMessageEvent, QStringLiteral("Pager")));
    EXPECT_EQ(sounds->soundName(SoundManager::UrgentMessageEvent), QStringLiteral("Pager"));
    EXPECT_EQ(storedSoundSetting(key).toString(), QStringLiteral("Pager"));
}

TEST_F(SoundManagerTest, AnUnchangedSwitchOrLevelIsNotWrittenAgain)
{
    EXPECT_TRUE(sounds->setVolumeLevel(SoundManager::HighVolume));
    EXPECT_EQ(storedSoundSetting(QStringLiteral("volumeLevel")).toInt(), 1);
    // Changed behind the manager's back: a second write would show.
    storeSoundSetting(QStringLiteral("volumeLevel"), 0);
    // The manager still holds High, so it answers true and skips the write. The 0 planted in the
    // store survives; a write would have put the 1 back.
    EXPECT_TRUE(sounds->setVolumeLevel(SoundManager::HighVolume));
    EXPECT_EQ(storedSoundSetting(QStringLiteral("volumeLevel")).toInt(), 0);

    // Sounds are on in a fresh manager, so asking for true changes nothing and the planted false
    // must remain.
    storeSoundSetting(QStringLiteral("areSoundsEnabled"), false);
    EXPECT_TRUE(sounds->setSoundsEnabled(true));
    EXPECT_FALSE(storedSoundSetting(QStringLiteral("areSoundsEnabled")).toBool());
}

TEST_F(SoundManagerTest, StoredChoicesAreReadAtStart)
{
    storeSoundSetting(QStringLiteral("areSoundsEnabled"), false);
    // The level is stored as a number: -1 is Low, and High was seen as 1 in the test before.
    storeSoundSetting(QStringLiteral("volumeLevel"), -1);
    storeSoundSetting(QStringLiteral("SendMessageEvent"), QStringLiteral("Bamboo"));
    restart();
    EXPECT_FALSE(sounds->areSoundsEnabled());
    EXPECT_EQ(sounds->volumeLevel(), SoundManager::LowVolume);
    EXPECT_EQ(sounds->soundName(SoundManager::SendMessageEvent), QStringLiteral("Bamboo"));
    // Nothing was planted for this event, so it keeps its default while the planted ones are taken
    // over.
    EXPECT_EQ(sounds->soundName(SoundManager::AckMessageEvent), QStringLiteral("Acknowledgement"));
    // Every accepted choice, the defaults included, is in the store afterwards.
    EXPECT_EQ(storedSoundSetting(QStringLiteral("FyiMessageEvent")).toString(), QStringLiteral("No sound"));
}

TEST_F(SoundManagerTest, AnUnknownStoredSoundFallsBackToTheDefault)
{
    storeSoundSetting(QStringLiteral("UrgentMessageEvent"), QStringLiteral("Gong"));
    // A heading is in the list of names, so a plain lookup in that list would let it through. It
    // has to be refused at the start just as setSound() refuses it.
    storeSoundSetting(QStringLiteral("AckMessageEvent"), QStringLiteral("--- Sounds ---"));
    restart();
    EXPECT_EQ(sounds->soundName(SoundManager::UrgentMessageEvent), QStringLiteral("Urgent"));
    EXPECT_EQ(sounds->soundName(SoundManager::AckMessageEvent), QStringLiteral("Acknowledgement"));
    // The fallback is also written back, so the unknown name is gone from the store and the next
    // start finds a valid one.
    EXPECT_EQ(storedSoundSetting(QStringLiteral("UrgentMessageEvent")).toString(), QStringLiteral("Urgent"));
    sounds->playSound(SoundManager::UrgentMessageEvent);
    EXPECT_EQ(player.calls, (QStringList{QStringLiteral("stop"), QStringLiteral("play :/sounds/Urgent_Medium.wav")}));
}

TEST_F(SoundManagerTest, NamesLevelsAndPriorities)
{
    // The order counts as well: a heading stands directly before its group. Of the 14 entries, two
    // headings and "No sound" have no file, which leaves the 11 sounds that the wave file test
    // counts.
    const QStringList expected = {"No sound", "--- KivoSounds ---", "Acknowledgement", "kivoChime", "Send",
                                  "Urgent", "VoiceMail", "Pager", "--- Sounds ---", "Bamboo", "Chopsticks",
                                  "Droplet", "Star", "Zing"};
    EXPECT_EQ(sounds->soundNames(), expected);
    EXPECT_EQ(sounds->eventToString(SoundManager::NormalMessageEvent), QStringLiteral("NormalMessageEvent"));
    EXPECT_EQ(sounds->eventToString(SoundManager::AckMessageEvent), QStringLiteral("AckMessageEvent"));
    // A number outside the enum gives an empty name instead of reading past a table.
    EXPECT_EQ(sounds->eventToString(static_cast<Event>(6)), QString());
    EXPECT_EQ(SoundManager::volumeLevelToString(SoundManager::LowVolume), QStringLiteral("Low"));
    EXPECT_EQ(SoundManager::volumeLevelToString(SoundManager::HighVolume), QStringLiteral("High"));
    // An unknown level is named Medium, so a path built from it still has a usable level in it.
    EXPECT_EQ(SoundManager::volumeLevelToString(static_cast<SoundManager::VolumeLevel>(7)), QStringLiteral("Medium"));
    EXPECT_EQ(SoundManager::priorityToEvent(ChatMessage::Fyi), SoundManager::FyiMessageEvent);
    EXPECT_EQ(SoundManager::priorityToEvent(ChatMessage::Asap), SoundManager::AsapMessageEvent);
    EXPECT_EQ(SoundManager::priorityToEvent(ChatMessage::Urgent), SoundManager::UrgentMessageEvent);
    EXPECT_EQ(SoundManager::priorityToEvent(ChatMessage::Normal), SoundManager::NormalMessageEvent);
    // An unknown priority is treated as a normal message, so it still has an event to play.
    EXPECT_EQ(SoundManager::priorityToEvent(9), SoundManager::NormalMessageEvent);
}

TEST_F(SoundManagerTest, TheManagerIsTheSingletonWhileItLives)
{
    EXPECT_EQ(SoundManager::instance(), sounds.get());
    {
        // The newer manager takes the singleton over although the first one is still alive. The
        // player is declared first so that it outlives the manager that was given its address.
        RecordingSoundPlayer other;
        SoundManager second(&other);
        EXPECT_EQ(SoundManager::instance(), &second);
    }
    // What instance() answers right after the inner scope is left unchecked. A manager made
    // afterwards must be the singleton again; restart() may safely reset the pointer a second
    // time.
    sounds.reset();
    restart();
    EXPECT_EQ(SoundManager::instance(), sounds.get());
}

// A pane or settings page that asks before any manager exists gets one that
// goes with the application, not one left over at exit.
TEST_F(SoundManagerTest, OneMadeOnDemandBelongsToTheApplication)
{
    // The fixture's manager has to go first, or instance() would return that one and nothing would
    // be made on demand.
    sounds.reset();
    const QPointer<SoundManager> made = SoundManager::instance();
    ASSERT_FALSE(made.isNull());
    EXPECT_EQ(made->parent(), QCoreApplication::instance());
    // Deleted by hand so that it does not live on into later tests of the same process. Its
    // QObject destructor takes it out of the application's children, so it is not deleted twice.
    delete made.data();
}

// The chat engine plays through the manager as its sound player.
TEST_F(SoundManagerTest, IsTheChatEnginesSoundPlayer)
{
    // Calls go through the engine's interface, so this checks both the virtual playSound() and the
    // interface's own mapping from priority to event.
    core::connect::ChatSoundPlayer* enginePlayer = sounds.get();
    enginePlayer->playSound(core::connect::ChatSoundPlayer::eventForPriority(ChatMessage::Urgent));
    EXPECT_EQ(player.played(), QStringList{QStringLiteral(":/sounds/Urgent_Medium.wav")});
}

// Received messages stay silent while the user's application switch is off.
TEST_F(SoundManagerTest, TellsTheEngineTheApplicationSwitch)
{
    const core::connect::ChatSoundPlayer* enginePlayer = sounds.get();
    // Asked before a NotificationsManager is made in this test: the answer without one is yes, so
    // messages are not silenced.
    EXPECT_TRUE(enginePlayer->appNotificationsEnabled());
    Settings settings;
    NotificationsManager switches;
    EXPECT_TRUE(enginePlayer->appNotificationsEnabled());
    // The same pointer answers differently afterwards, so the manager looks the switch up when
    // asked and does not keep a copy from its construction.
    EXPECT_TRUE(switches.setAppNotificationsEnabled(false));
    EXPECT_FALSE(enginePlayer->appNotificationsEnabled());
}

// Each sound of the list has its three wave files among the resources: PCM
// mono 16-bit with sound in it, louder from level to level.
TEST_F(SoundManagerTest, EverySoundHasAWaveFilePerLevel)
{
    // Counted because a shortened or empty list of names would let the loop pass without looking
    // at enough files.
    int checked = 0;
    for (const QString& name : sounds->soundNames()) {
        if (name.startsWith(QLatin1Char('-')) || name == QLatin1String("No sound"))
            continue;
        // Starts again for each sound, since peaks are compared within one sound. With 0 as the
        // start, a Low file of pure silence fails, and the levels must be walked from quiet to
        // loud.
        int previousPeak = 0;
        for (const char* level : {"Low", "Medium", "High"}) {
            const QString path = QStringLiteral(":/sounds/%1_%2.wav").arg(name, QLatin1String(level));
            SCOPED_TRACE(path.toStdString());
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            // The header takes 44 bytes when the format chunk has 16 bytes and the data chunk
            // follows directly. This has to be an ASSERT, because the reads at fixed offsets below
            // would otherwise run past a short file.
            ASSERT_GT(bytes.size(), 44);
            EXPECT_EQ(bytes.left(4), QByteArrayLiteral("RIFF"));
            EXPECT_EQ(bytes.mid(8, 8), QByteArrayLiteral("WAVEfmt "));
            EXPECT_EQ(qFromLittleEndian<quint16>(bytes.constData() + 20), 1); // PCM
            EXPECT_EQ(qFromLittleEndian<quint16>(bytes.constData() + 22), 1); // mono
            // Offset 34 holds the bits per sample. The peak loop depends on this value, as it
            // reads the data as signed 16-bit numbers.
            EXPECT_EQ(qFromLittleEndian<quint16>(bytes.constData() + 34), 16);
            EXPECT_EQ(bytes.mid(36, 4), QByteArrayLiteral("data"));
            const quint32 dataSize = qFromLittleEndian<quint32>(bytes.constData() + 40);
            // The samples must fill the rest of the file: 1044 bytes have to announce 1000. A
            // further chunk after them would be read as sound by the loop below.
            ASSERT_EQ(dataSize, static_cast<quint32>(bytes.size() - 44));
            int peak = 0;
            // The condition i + 1 keeps both bytes of a sample inside the array. The sample is
            // widened to int before abs(), since 32768, the size of the lowest value, does not fit
            // into 16 bits.
            for (int i = 44; i + 1 < bytes.size(); i += 2)
                peak = std::max(peak, std::abs(static_cast<int>(qFromLittleEndian<qint16>(bytes.constData() + i))));
            EXPECT_GT(peak, previousPeak);
            previousPeak = peak;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 11 * 3);
}

// The desktop's player takes a resource as the effect's source and returns at
// once, with or without a sound server.
TEST(SoundEffectPlayer, PlaysAResourceWithoutWaiting)
{
    // Declared first, so it is in place before the manager is made and is taken down after it.
    TempHome home;
    SoundManager manager;
    SoundEffectPlayer player;
    EXPECT_TRUE(player.currentSource().isEmpty());
    // Stopping before anything was played must be harmless, because the manager sends a stop ahead
    // of its first sound too.
    player.stop();
    player.play(manager.soundFilePath(QStringLiteral("Send")));
    // The manager's path begins with ":/", while the effect's source is a URL, so the player has
    // to turn it into the "qrc:" form. It is checked without running the event loop in between.
    EXPECT_EQ(player.currentSource(), QStringLiteral("qrc:/sounds/Send_Medium.wav"));
    player.stop();
}

} // namespace
} // namespace kivo::test
