// The security settings and the SIP server as kxlib keeps them in the
// key/value table, with their change events.
#include "duvoz/duvoz/controller/KxEventNotifier.h"
#include "duvoz/duvoz/dao/KxKeyValueDao.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/model/KxSecuritySettings.h"
#include "duvoz/duvoz/model/KxSipServerInfo.h"

#include "KxTableTest.h"

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kivo::test;
using kx::EventNotifier;
using kx::SecuritySettings;
using kx::SipServerInfo;

namespace {

// Counts events by name, and notes whether the row was written when each came.
class EventCounter : public EventNotifier::Observer
{
public:
    // Counts and records the thread first, then runs `then` with m_mutex still held. A callback
    // must therefore not call count() or threads() on this counter, since std::mutex cannot be
    // locked twice by one thread.
    void onEvent(const EventNotifier::Event& event) override
    {
        // The events of concurrent saves may arrive on several threads, so the map and the vector
        // are changed under the lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_counts[event.name()];
        m_threads.push_back(std::this_thread::get_id());
        if (then)
            then(event);
    }
    int count(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counts[name];
    }
    // Returns a copy, so the caller can compare it after the lock is released.
    std::vector<std::thread::id> threads()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }
    // Optional hook for a test. It is assigned without the lock, so set it before the save whose
    // event it should see.
    std::function<void(const EventNotifier::Event&)> then;

private:
    std::mutex m_mutex;
    std::map<std::string, int> m_counts;
    std::vector<std::thread::id> m_threads;
};

class KxStoredSettingsTest : public KxTableTest
{
protected:
    // The base opens the database first. The observer is added before the notifier becomes the
    // global instance, so no event sent through that instance can miss the counter.
    void SetUp() override
    {
        KxTableTest::SetUp();
        notifier.addObserver(&events);
        EventNotifier::setInstance(&notifier);
    }
    // Undoes SetUp in reverse. The global pointer has to be cleared before the fixture, which owns
    // the notifier, is destroyed.
    void TearDown() override
    {
        EventNotifier::setInstance(nullptr);
        notifier.removeObserver(&events);
        KxTableTest::TearDown();
    }
    QString stored(const char* key)
    {
        return qtValue(QStringLiteral("SELECT value FROM key_value WHERE key = ?"), {QLatin1String(key)})
            .toString();
    }

    EventNotifier notifier;
    EventCounter events;
};

const char* changed = "SecuritySettingsChanged";

TEST_F(KxStoredSettingsTest, SavingTheSameSettingsTwicePostsOnce)
{
    SecuritySettings settings;
    settings.inactivity_lock = true;
    settings.inactivity_time = 10;

    // The observer is called once the row is there, on the saving thread.
    std::string seenByObserver;
    // Reads the row from inside the event. If the event were posted before the write,
    // seenByObserver would not match the saved text below.
    events.then = [&](const EventNotifier::Event&) {
        seenByObserver = kx::KeyValueDao::select("SecuritySettings", *KxDatabase::database());
    };
    EXPECT_TRUE(settings.save());
    EXPECT_EQ(events.count(changed), 1);
    EXPECT_EQ(seenByObserver, kx::json::dump(settings.toJson()));
    // One entry, equal to this thread's id: the event was delivered within save(), not handed to
    // another thread.
    EXPECT_EQ(events.threads(), std::vector<std::thread::id>{std::this_thread::get_id()});

    // An unchanged save still returns true. The result tells whether the settings are stored, not
    // whether anything was written.
    EXPECT_TRUE(settings.save());
    EXPECT_EQ(events.count(changed), 1);

    settings.inactivity_time = 11;
    EXPECT_TRUE(settings.save());
    EXPECT_EQ(events.count(changed), 2);
    EXPECT_EQ(events.count("SipServerInfoChanged"), 0);
}

TEST_F(KxStoredSettingsTest, TheStoredTextAndLoad)
{
    // With no row, load() gives the same values as a default object. personal_contacts is true
    // there, so the false stored further down can only come back from the row.
    SecuritySettings nothingStored = SecuritySettings::load();
    EXPECT_TRUE(nothingStored.personal_contacts);
    EXPECT_EQ(kx::json::dump(nothingStored.toJson()), kx::json::dump(SecuritySettings().toJson()));

    SecuritySettings settings;
    settings.personal_contacts = false;
    settings.min_password_characters = 9;
    ASSERT_TRUE(settings.save());
    EXPECT_EQ(stored("SecuritySettings").toStdString(), kx::json::dump(settings.toJson()));
    // Pins the layout of the text, with a space after each colon and comma. Saving compares texts,
    // so another layout would count as a change.
    EXPECT_TRUE(stored("SecuritySettings").startsWith(QStringLiteral("{\"block_callerid\": false, ")));

    const SecuritySettings loaded = SecuritySettings::load();
    EXPECT_FALSE(loaded.personal_contacts);
    EXPECT_EQ(loaded.min_password_characters, 9);
}

TEST_F(KxStoredSettingsTest, UnreadableStoredTextsGiveTheDefaults)
{
    // In turn: empty, cut short, not JSON, JSON of the wrong top-level type, and an object without
    // members, where each field keeps its default.
    for (const char* text : {"", "{", "not json", "[]", "{}"}) {
        qtExec(QStringLiteral("INSERT OR REPLACE INTO key_value (key, value) VALUES ('SecuritySettings', ?)"),
               {QString::fromLatin1(text)});
        const SecuritySettings loaded = SecuritySettings::load();
        EXPECT_TRUE(loaded.personal_contacts) << text;
        EXPECT_EQ(loaded.inactivity_time, 0) << text;
    }
    // A NULL value must also load as the defaults, and without a database exception in the log.
    qtExec(QStringLiteral("UPDATE key_value SET value = NULL WHERE key = 'SecuritySettings'"));
    EXPECT_TRUE(SecuritySettings::load().personal_contacts);
    EXPECT_EQ(errorLines("DB exception"), 0);
}

// A text the desktop (or an older release) wrote differently is a change.
TEST_F(KxStoredSettingsTest, ADifferentTextIsAChange)
{
    // The plain dump() writes no spaces, as in {"block_callerid":false, while save() writes them.
    // The values are equal but the texts differ, so the first save rewrites the row and posts; the
    // second finds its own text and stays silent.
    const SecuritySettings settings;
    qtExec(QStringLiteral("INSERT INTO key_value (key, value) VALUES ('SecuritySettings', ?)"),
           {QString::fromStdString(settings.toJson().dump())});
    EXPECT_TRUE(settings.save());
    EXPECT_EQ(events.count(changed), 1);
    EXPECT_TRUE(settings.save());
    EXPECT_EQ(events.count(changed), 1);
}

// Threads saving the same new settings at once: one real change, one event.
TEST_F(KxStoredSettingsTest, ConcurrentIdenticalSavesPostOnce)
{
    SecuritySettings settings;
    settings.keep_messages_for = 30;
    std::vector<std::future<bool>> saves;
    // std::launch::async gives each save its own thread, and the lambda copies the settings so the
    // threads share no object.
    for (int i = 0; i < 6; ++i)
        saves.push_back(std::async(std::launch::async, [settings] { return settings.save(); }));
    for (auto& save : saves) {
        ASSERT_EQ(save.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_TRUE(save.get());
    }
    // One event from six saves needs the comparison and the write to be one step. If two threads
    // could both compare before either wrote, both would post.
    EXPECT_EQ(events.count(changed), 1);
    EXPECT_EQ(SecuritySettings::load().keep_messages_for, 30);
}

// Inside a transaction the caller opened, saving joins it.
TEST_F(KxStoredSettingsTest, SavingInsideTheCallersTransaction)
{
    // SQLite does not nest BEGIN, so a save that opened its own transaction on this connection
    // would fail here. The event is counted after the commit, so the test leaves open on which
    // side of it the event comes.
    KxStatement::execute(kx(), "BEGIN IMMEDIATE TRANSACTION");
    SipServerInfo info;
    info.url = "sip.example";
    EXPECT_TRUE(info.save());
    KxStatement::execute(kx(), "COMMIT TRANSACTION");
    EXPECT_EQ(events.count("SipServerInfoChanged"), 1);
    EXPECT_EQ(SipServerInfo::load().url, "sip.example");
}

TEST_F(KxStoredSettingsTest, SipServerInfo)
{
    EXPECT_TRUE(SipServerInfo::load().isEmpty());

    SipServerInfo info;
    info.url = "sip.clinic.example";
    info.port = 5061;
    info.transport = "tls";
    EXPECT_TRUE(info.save());
    EXPECT_TRUE(info.save());
    EXPECT_EQ(events.count("SipServerInfoChanged"), 1);
    // The members are stored in alphabetical order, whatever order the fields were set in.
    EXPECT_EQ(stored("SipServerInfo"),
              QStringLiteral("{\"port\": 5061, \"transport\": \"tls\", \"url\": \"sip.clinic.example\"}"));

    const SipServerInfo loaded = SipServerInfo::load();
    EXPECT_EQ(loaded.url, info.url);
    EXPECT_EQ(loaded.port, 5061);
    EXPECT_EQ(loaded.transport, "tls");
    EXPECT_EQ(events.count(changed), 0);
}

// Without the database no event is posted and the save fails.
TEST_F(KxStoredSettingsTest, AFailedSavePostsNothing)
{
    Database& database = *m_database;
    database.close();
    // With the desktop's connection closed and kxlib's default instance gone, save() has to report
    // false and load() has to fall back to an empty object instead of throwing.
    KxDatabase::deleteDefaultInstance();
    SipServerInfo info;
    info.url = "sip.example";
    EXPECT_FALSE(info.save());
    EXPECT_FALSE(SecuritySettings().save());
    EXPECT_EQ(events.count("SipServerInfoChanged"), 0);
    EXPECT_EQ(events.count(changed), 0);
    EXPECT_TRUE(SipServerInfo::load().isEmpty());
}

} // namespace
