#include "duvoz/duvoz/log/web/KxWebLogRecordDao.h"

#include "duvoz/duvoz/dao/KxRowDataObserver.h"

#include "../LogDbTest.h"

#include <string>
#include <vector>

using namespace kivo::test;

namespace {

using kx::WebLogRecord;
using kx::WebLogRecordDao;

class RecordingObserver : public kx::RowDataObserver
{
public:
    void onRowInserted(int rowId) override { calls.push_back("inserted " + std::to_string(rowId)); }
    void onRowChanged(int rowId) override { calls.push_back("changed " + std::to_string(rowId)); }
    void onRowRemoved(int rowId) override { calls.push_back("removed " + std::to_string(rowId)); }
    std::vector<std::string> calls;
};

class KxWebLogRecordDaoTest : public LogDbTest
{
protected:
    void SetUp() override
    {
        LogDbTest::SetUp();
        ASSERT_TRUE(applySchema());
        WebLogRecordDao::addRowDataObserver(&observer);
    }
    void TearDown() override
    {
        WebLogRecordDao::removeRowDataObserver(&observer);
        LogDbTest::TearDown();
    }

    void queue(int key, const std::string& url)
    {
        WebLogRecordDao::insertRequestToQueue(key, 4, WebLogRecord::Post, url.c_str(), "{}");
    }
    std::string storedUrls() { return single("SELECT group_concat(id || '=' || url, ' ' ORDER BY id) FROM web_log"); }

    RecordingObserver observer;
};

TEST_F(KxWebLogRecordDaoTest, RequestAndReplyFillOneRowAndTellTheObserverOnce)
{
    clock.set(1700000100);
    const int id = WebLogRecordDao::insertRequest(3, WebLogRecord::Put, "https://kivo.example/services/put_file",
                                                  "PUT /services/put_file", db());
    ASSERT_GT(id, 0);
    EXPECT_EQ(observer.calls, std::vector<std::string>({"inserted " + std::to_string(id)}));

    EXPECT_TRUE(WebLogRecordDao::updateResponse(id, 250, 200, 0, "{\"Message\":{}}", db()));
    EXPECT_TRUE(WebLogRecordDao::updateJsonError(id, 7, db()));
    EXPECT_EQ(observer.calls, std::vector<std::string>({"inserted " + std::to_string(id),
                                                        "changed " + std::to_string(id),
                                                        "changed " + std::to_string(id)}));

    KxStatement query(db(), "SELECT * FROM web_log");
    ASSERT_TRUE(query.executeStep());
    const WebLogRecord row = KxBaseDao<WebLogRecord>::fromQuery(query);
    EXPECT_EQ(row.module, 3);
    EXPECT_EQ(row.method, WebLogRecord::Put);
    EXPECT_EQ(row.timestamp, 1700000100);
    EXPECT_EQ(row.session, kxlog::Logger::instance().sessionId());
    EXPECT_EQ(row.duration, 250);
    EXPECT_EQ(row.response_code, 200);
    EXPECT_EQ(row.json_error, 7);
    EXPECT_EQ(row.request, "PUT /services/put_file");
    EXPECT_EQ(row.response, "{\"Message\":{}}");
}

TEST_F(KxWebLogRecordDaoTest, UpdatesOfMissingRowsAndFailedInsertsAreReportedAsSuch)
{
    EXPECT_FALSE(WebLogRecordDao::updateResponse(41, 1, 200, 0, "", db()));
    EXPECT_FALSE(WebLogRecordDao::updateJsonError(41, 1, db()));
    EXPECT_TRUE(observer.calls.empty());

    db().exec("DROP TABLE web_log");
    EXPECT_EQ(WebLogRecordDao::insertRequest(0, WebLogRecord::Get, "u", "r", db()), 0);
    EXPECT_EQ(observer.calls, std::vector<std::string>({"inserted 0"}));
    EXPECT_EQ(countLines(QStringLiteral("DB exception for query: 'INSERT INTO web_log (module, session, "
                                        "sequence_id, timestamp, method, url, response_code, duration, json_error, "
                                        "request, response) VALUES (:module, :session, :sequence_id, :timestamp, "
                                        ":method, :url, :response_code, :duration, :json_error, :request, "
                                        ":response)'")),
              1);
}

TEST_F(KxWebLogRecordDaoTest, ObserversAreRegisteredOnceAndToldInOrder)
{
    RecordingObserver second;
    WebLogRecordDao::addRowDataObserver(&second);
    WebLogRecordDao::addRowDataObserver(&observer); // already there
    WebLogRecordDao::removeRowDataObserver(nullptr);
    WebLogRecordDao::notifyObservers(WebLogRecordDao::RowRemoved, 5);
    WebLogRecordDao::removeRowDataObserver(&second);
    WebLogRecordDao::removeRowDataObserver(&second); // no longer there
    WebLogRecordDao::notifyObservers(WebLogRecordDao::RowChanged, 6);

    EXPECT_EQ(observer.calls, std::vector<std::string>({"removed 5", "changed 6"}));
    EXPECT_EQ(second.calls, std::vector<std::string>({"removed 5"}));
}

TEST_F(KxWebLogRecordDaoTest, QueueIsWrittenInKeyOrderUnderNewIds)
{
    queue(7, "seven");
    queue(3, "three");
    queue(5, "five-first");
    queue(5, "five"); // replaces the record under 5
    WebLogRecordDao::updateResponseInQueue(3, 12, 404, 0, "not found");
    WebLogRecordDao::updateJsonErrorInQueue(7, 2);
    WebLogRecordDao::updateResponseInQueue(9, 1, 1, 1, "nothing queued under 9");

    const std::vector<WebLogRecord> queued = WebLogRecordDao::queuedRecords();
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[0].id, 3);
    EXPECT_EQ(queued[0].response_code, 404);

    EXPECT_TRUE(WebLogRecordDao::flushQueueToDatabase(db()));
    EXPECT_EQ(storedUrls(), "1=three 2=five 3=seven");
    EXPECT_EQ(single("SELECT response || ' ' || duration FROM web_log WHERE url = 'three'"), "not found 12");
    EXPECT_EQ(single("SELECT json_error FROM web_log WHERE url = 'seven'"), "2");
    EXPECT_TRUE(WebLogRecordDao::queuedRecords().empty());
    EXPECT_TRUE(observer.calls.empty());

    // An empty queue flushes without touching the table; a flushed key is gone.
    WebLogRecordDao::updateResponseInQueue(3, 1, 500, 0, "late");
    EXPECT_TRUE(WebLogRecordDao::flushQueueToDatabase(db()));
    EXPECT_EQ(count("web_log"), 3);
}

TEST_F(KxWebLogRecordDaoTest, FailedFlushWritesNothingAndKeepsTheWholeQueue)
{
    db().exec("CREATE TRIGGER refuse BEFORE INSERT ON web_log WHEN NEW.url = 'second' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    queue(1, "first");
    queue(2, "second");
    queue(3, "third");

    EXPECT_FALSE(WebLogRecordDao::flushQueueToDatabase(db()));
    EXPECT_EQ(count("web_log"), 0);
    EXPECT_EQ(WebLogRecordDao::queuedRecords().size(), 3u);

    db().exec("DROP TRIGGER refuse");
    EXPECT_TRUE(WebLogRecordDao::flushQueueToDatabase(db()));
    EXPECT_EQ(storedUrls(), "1=first 2=second 3=third"); // once each
}

TEST_F(KxWebLogRecordDaoTest, QueueDropsItsOldestRecordsBeyondItsBounds)
{
    const int total = static_cast<int>(WebLogRecordDao::maxQueuedRecords) + 5;
    for (int key = 1; key <= total; ++key)
        queue(key, "u" + std::to_string(key));
    std::vector<WebLogRecord> queued = WebLogRecordDao::queuedRecords();
    ASSERT_EQ(queued.size(), WebLogRecordDao::maxQueuedRecords);
    EXPECT_EQ(queued.front().id, 6);
    EXPECT_EQ(queued.back().id, total);
    EXPECT_EQ(countLines(QStringLiteral("The web log queue is full")), 1);

    // Bytes count too: a few large replies push the oldest records out.
    WebLogRecordDao::discardQueue();
    const std::string large(WebLogRecordDao::maxQueuedBytes / 3, 'x');
    for (int key = 1; key <= 4; ++key) {
        queue(key, "big");
        WebLogRecordDao::updateResponseInQueue(key, 0, 200, 0, large.c_str());
    }
    queued = WebLogRecordDao::queuedRecords();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued.front().id, 3);
}

TEST_F(KxWebLogRecordDaoTest, StoredTextsHaveTheirSecretsMasked)
{
    const std::string request = "POST https://kivo.example/services/login\r\n"
                                "Authorization: Basic dXNlcjphcGkta2V5\r\n"
                                "User-Agent: kivo 2.0.0\r\n"
                                "\r\n"
                                "{\"Message\":{\"Data\":{\"username\":\"a@kivo.example\",\"password\":\"hunter2\","
                                "\"device_uuid\":\"d-1\"}}}";
    const int id = WebLogRecordDao::insertRequest(0, WebLogRecord::Post,
                                                  "https://kivo.example/services/login?api_key=k-123", request.c_str(),
                                                  db());
    WebLogRecordDao::updateResponse(id, 5, 200, 0, "{\"Message\":{\"Data\":{\"api_key\":\"k-123\",\"kivo_id\":\"1001\"}}}",
                                    db());
    WebLogRecordDao::insertRequestToQueue(1, 0, WebLogRecord::Post, "https://kivo.example/services/login",
                                          request.c_str());

    const std::string stored = single("SELECT url || ' ' || request || ' ' || response FROM web_log");
    // The address too: the log names accounts by their id.
    for (const char* secret : {"hunter2", "dXNlcjphcGkta2V5", "k-123", "a@kivo.example"})
        EXPECT_EQ(stored.find(secret), std::string::npos) << secret << " in " << stored;
    for (const char* kept : {"\"username\":\"[address]\"", "d-1", "1001", "Authorization: Basic [masked]",
                             "User-Agent: kivo 2.0.0"})
        EXPECT_NE(stored.find(kept), std::string::npos) << kept << " not in " << stored;
    EXPECT_EQ(WebLogRecordDao::queuedRecords().at(0).request.find("hunter2"), std::string::npos);
}

} // namespace
