/*
 * Times full-text searches, a message page read and a roster page on an encrypted temporary
 * database. The first benchmark to call fixture() has it created and filled, and the later ones
 * share it. Each benchmark hands timeQueries() a lambda that runs one query and returns its number
 * of hits; timeQueries() clocks each call, stops with an error on 0 hits and reports the median
 * and 95th percentile. Lambdas whose query may rightly find nothing add 1 to their result to pass
 * that check.
 */
#include "QuietBenchmarkMain.h"
#include "dao/ChatMessageDao.h"
#include "dao/ConversationDao.h"
#include "db/Database.h"
#include "db/DebugSqlQuery.h"
#include "duvoz/duvoz/db/KxDatabase.h"

#include <benchmark/benchmark.h>

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

// The roster's searches and the chat view's page read on an encrypted file of
// 100,000 messages in 2,000 conversations (a tenth of them care channels).
// Each message holds ten words of a 5,000-word vocabulary, and one of three
// marker words in a share of them: "alpha" in 10 %, "beta" in 1 %, "gamma"
// in 0.1 %, so a query matches 10,000, 1,000 or 100 messages. Every query asks
// for the roster's page of 20 hits. Each benchmark reports the median and the
// 95th percentile of its single queries beside Google Benchmark's mean.
namespace {

constexpr int messageCount = 100000;
constexpr int conversationCount = 2000;
constexpr int vocabularySize = 5000;
const QString hexKey = QStringLiteral("2dd29ca851e7b56e4697b0e1f08507293d761a05ce4d1b628663f411a8086d99");
const QString begin = QStringLiteral("<delegate_begin_highlight>");
const QString end = QStringLiteral("<delegate_end_highlight>");

// Spells the index with one syllable per decimal digit, lowest digit first, then adds "n": 0 gives
// "kan" and 42 gives "mipen". Different indexes therefore give different words, and the final "n"
// keeps them apart from the marker words, which end in "a". The index must not be negative, as its
// digits select array elements.
QString word(int index)
{
    // Pronounceable, distinct, and never one of the marker words.
    static const char* const syllables[] = {"ka", "lo", "mi", "nu", "pe", "ra", "si", "to", "vu", "ze"};
    QString text;
    int n = index;
    do {
        text += QLatin1String(syllables[n % 10]);
        n /= 10;
    } while (n > 0);
    return text + QLatin1String("n");
}

// The folder is declared before the database so that it is destroyed after it, when the file in it
// is no longer in use. db() may be called only once fixture() has created the database; ok stays
// false if opening or filling fails.
struct Fixture
{
    QTemporaryDir folder;
    std::unique_ptr<Database> database;
    bool ok = false;

    QSqlDatabase db() const { return database->database(); }
};

bool exec(QSqlQuery& query)
{
    if (query.exec())
        return true;
    qWarning("benchmark fixture: %s", qPrintable(query.lastError().text()));
    return false;
}

// Writes all rows in one transaction, since a commit for each of the 100,000 messages would make
// the setup far slower. The first failed insert ends it with false and nothing is committed.
bool fill(QSqlDatabase db)
{
    // The fixed seed gives the same data on every run with the same standard library, so figures
    // can be compared.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> anyWord(0, vocabularySize - 1);
    std::uniform_int_distribution<int> anyConversation(1, conversationCount);
    // Despite the name this draws tenths of a percent: a value below 100 has a chance of 10 %, one
    // below 10 has 1 %.
    std::uniform_int_distribution<int> percent(0, 999);

    if (!db.transaction())
        return false;
    QSqlQuery contact(db);
    contact.prepare(QStringLiteral("INSERT INTO sip_contact (contact_kivo_id, type) VALUES (?, 1)"));
    QSqlQuery conversation(db);
    conversation.prepare(
        QStringLiteral("INSERT INTO conversation (id, subject, created_at, last_updated, status, "
                       "contact_kivo_id, conversation_uuid, is_broadcast) VALUES (?, ?, ?, ?, 0, ?, "
                       "?, 0)"));
    QSqlQuery encounter(db);
    encounter.prepare(QStringLiteral("INSERT INTO fhir_encounter (uuid, patient) VALUES (?, 1)"));
    for (int c = 1; c <= conversationCount; ++c) {
        const QString contactId = QStringLiteral("U%1").arg(c);
        // Positional binding starts over after each exec(), so a prepared query is reused by
        // adding its values again in the order of the question marks.
        contact.addBindValue(contactId);
        if (!exec(contact))
            return false;
        const QString uuid = QStringLiteral("conversation-%1").arg(c);
        conversation.addBindValue(c);
        conversation.addBindValue(
            QStringLiteral("%1 %2 ward %3").arg(word(anyWord(random)), word(anyWord(random))).arg(c % 40));
        conversation.addBindValue(1600000000 + c);
        // Steps of 100 seconds give each conversation its own place in an order by last update,
        // with number 2000 the newest.
        conversation.addBindValue(1600000000 + c * 100);
        conversation.addBindValue(contactId);
        conversation.addBindValue(uuid);
        if (!exec(conversation))
            return false;
        // An encounter row with the conversation's uuid is what sets the care channels apart: 200
        // of the 2,000 conversations get one.
        if (c % 10 == 0) {
            encounter.addBindValue(uuid);
            if (!exec(encounter))
                return false;
        }
    }

    QSqlQuery message(db);
    message.prepare(
        QStringLiteral("INSERT INTO message (conversation_id, from_user_id, to_user_id, message, uuid, "
                       "timestamp, read_at, deleted, recall_status, type, priority) "
                       "VALUES (?, 'U1', 'U2', ?, ?, ?, ?, 0, 0, 0, 0)"));
    for (int m = 1; m <= messageCount; ++m) {
        QStringList words;
        for (int w = 0; w < 10; ++w)
            words << word(anyWord(random));
        // One draw decides all three markers, so the rarer ones come on top of the commoner: 57
        // adds only "alpha", 7 adds "alpha" and "beta", 0 adds all three. A separate draw for each
        // would leave "alpha beta" with about 100 matches instead of 1,000.
        const int draw = percent(random);
        if (draw < 100)
            words.insert(3, QStringLiteral("alpha"));
        if (draw < 10)
            words.insert(5, QStringLiteral("beta"));
        if (draw < 1)
            words.insert(7, QStringLiteral("gamma"));
        // The range of 1 to 2,000 matches the ids inserted above; a conversation gets about 50
        // messages on average.
        message.addBindValue(anyConversation(random));
        message.addBindValue(words.join(QLatin1Char(' ')));
        message.addBindValue(QStringLiteral("message-%1").arg(m));
        message.addBindValue(1600000000 + m);
        // About 5 % of the messages, some 5,000, keep a read time of 0.
        message.addBindValue(percent(random) < 50 ? 0 : 1600000000 + m);
        if (!exec(message))
            return false;
    }
    return db.commit();
}

// Asks made() before instance(), because only the call that creates the fixture may fill it. A
// failed setup is not tried again: ok stays false and each benchmark then skips itself with an
// error.
Fixture& fixture()
{
    const bool fresh = !BenchmarkFixture<Fixture>::made();
    Fixture& f = BenchmarkFixture<Fixture>::instance();
    if (fresh) {
        f.database = std::make_unique<Database>();
        // Path, key and user id are set before open(), and fill() runs only if opening succeeded.
        f.database->setDatabasePath(f.folder.filePath(QStringLiteral("kivo.db")));
        f.database->setEncryptionKeyHexString(hexKey);
        f.database->setMyKivoId(QStringLiteral("12"));
        QString error;
        f.ok = f.database->open(&error) && fill(f.db());
    }
    return f;
}

// Runs `query` once per iteration and reports its median and 95th percentile.
template <typename Query> void timeQueries(benchmark::State& state, Query query)
{
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("cannot build the fixture database");
        return;
    }
    std::vector<double> micros;
    int iteration = 0;
    for (auto _ : state) {
        // The clock encloses the query alone; storing the sample and checking the hits count only
        // towards the library's mean. The iteration number lets a query choose a different word or
        // page each time, and starts at 0 on every call of the benchmark.
        const auto start = std::chrono::steady_clock::now();
        const int hits = query(f.db(), iteration++);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(hits);
        // An empty result would be timed as a fast search, so it ends the benchmark as an error.
        if (hits == 0) {
            state.SkipWithError("a query found nothing");
            break;
        }
    }
    // With no samples the indexes below would be out of range.
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    // Integer division keeps both indexes below the size: 200 samples use elements 100 and 190, a
    // single sample uses element 0 twice.
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p95_us"] = micros[micros.size() * 95 / 100];
}

// Repeats the same text in every iteration, unlike the benchmarks that choose a word by the
// iteration number. Capturing by reference is fine because timeQueries() runs the lambda before it
// returns.
void searchWord(benchmark::State& state, const char* text,
                ChatMessageDao::ConversationType filter = ChatMessageDao::RegularConversations)
{
    timeQueries(state, [&](QSqlDatabase db, int) {
        return ChatMessageDao::fullTextSearch(QLatin1String(text), false, filter, begin, end, 20, 0, db)
            .size();
    });
}

void BM_SearchMatching10000(benchmark::State& state)
{
    searchWord(state, "alpha");
}
BENCHMARK(BM_SearchMatching10000)->Unit(benchmark::kMillisecond);

void BM_SearchMatching10000AllConversations(benchmark::State& state)
{
    searchWord(state, "alpha", ChatMessageDao::AllConversations);
}
BENCHMARK(BM_SearchMatching10000AllConversations)->Unit(benchmark::kMillisecond);

// The 10,000 counts the messages with the word; only about 1,000 of them are in care channels, as
// every tenth conversation is one.
void BM_SearchMatching10000CareChannels(benchmark::State& state)
{
    searchWord(state, "alpha", ChatMessageDao::CareChannels);
}
BENCHMARK(BM_SearchMatching10000CareChannels)->Unit(benchmark::kMillisecond);

void BM_SearchMatching1000(benchmark::State& state)
{
    searchWord(state, "beta");
}
BENCHMARK(BM_SearchMatching1000)->Unit(benchmark::kMillisecond);

void BM_SearchMatching100(benchmark::State& state)
{
    searchWord(state, "gamma");
}
BENCHMARK(BM_SearchMatching100)->Unit(benchmark::kMillisecond);

// Each message with "beta" also has "alpha", so the messages with both words are the same 1,000 or
// so that "beta" alone finds.
void BM_SearchTwoWords(benchmark::State& state)
{
    searchWord(state, "alpha beta");
}
BENCHMARK(BM_SearchTwoWords)->Unit(benchmark::kMillisecond);

void BM_SearchVocabularyWord(benchmark::State& state)
{
    // Each vocabulary word is in about 200 messages.
    timeQueries(state, [](QSqlDatabase db, int i) {
        // 7919 shares no factor with 5,000, so the index visits every word once before repeating:
        // 0, 2919, 838 and so on. The product fits an int up to i = 271,181.
        return ChatMessageDao::fullTextSearch(word((i * 7919) % vocabularySize), false,
                                              ChatMessageDao::RegularConversations, begin, end, 20, 0, db)
            .size();
    });
}
BENCHMARK(BM_SearchVocabularyWord)->Unit(benchmark::kMillisecond);

void BM_SearchAsTyped(benchmark::State& state)
{
    // The roster's search field: what was typed so far, the last word cut short.
    timeQueries(state, [](QSqlDatabase db, int i) {
        // For i = 1 this is "zelozemin al". No syllable starts with "a", so among the words stored
        // "al" can only be the start of "alpha".
        const QString typed = word((i * 7919) % vocabularySize) + QStringLiteral(" al");
        // Only about 20 messages hold both a given word and "alpha", and chance may leave none, so
        // 1 is added to keep a rightful empty result from ending the benchmark.
        return ChatMessageDao::fullTextSearch(typed, true, ChatMessageDao::RegularConversations, begin, end,
                                              20, 0, db)
                   .size() +
               1;
    });
}
BENCHMARK(BM_SearchAsTyped)->Unit(benchmark::kMillisecond);

void BM_SearchSubjectWord(benchmark::State& state)
{
    // A vocabulary word: in the subjects of a conversation or two, if any.
    timeQueries(state, [](QSqlDatabase db, int i) {
        // The subjects hold 4,000 random words from a vocabulary of 5,000, so many words are in
        // none; the added 1 lets those searches count as well.
        return ChatMessageDao::conversationFullTextSearch(word((i * 7919) % vocabularySize), false,
                                                          ChatMessageDao::RegularConversations, begin, end,
                                                          20, 0, db)
                   .size() +
               1;
    });
}
BENCHMARK(BM_SearchSubjectWord)->Unit(benchmark::kMillisecond);

void BM_SearchSubjectsMatchingAll(benchmark::State& state)
{
    // "ward" is in every subject: 2,000 conversations ranked for one page.
    timeQueries(state, [](QSqlDatabase db, int) {
        return ChatMessageDao::conversationFullTextSearch(
                   QStringLiteral("ward"), false, ChatMessageDao::RegularConversations, begin, end, 20, 0, db)
            .size();
    });
}
BENCHMARK(BM_SearchSubjectsMatchingAll)->Unit(benchmark::kMillisecond);

void BM_ReadPageOf50Messages(benchmark::State& state)
{
    // The chat view's page: the newest 50 whole rows of a conversation,
    // through the template's mapping.
    timeQueries(state, [](QSqlDatabase db, int i) {
        DebugSqlQuery query(db);
        query.prepare(
            QStringLiteral("SELECT * FROM message WHERE conversation_id = :id ORDER BY id DESC LIMIT 50"));
        // Gives ids from 1 to 2,000 and visits each conversation before repeating, for example 1
        // and then 1920. One with fewer than 50 messages gives a shorter page.
        query.bindValue(QStringLiteral(":id"), 1 + (i * 7919) % conversationCount);
        // A failed query returns 0, which timeQueries() reports as an error.
        if (!query.exec())
            return 0;
        int read = 0;
        while (query.next()) {
            const core::connect::ChatMessage message =
                BaseDao<core::connect::ChatMessage>::fromRecord(query.record(), QString());
            // Counts only rows whose id came through the mapping, so a mapping that lost the ids
            // would show up as no hits.
            read += message.id > 0;
        }
        return read;
    });
}
BENCHMARK(BM_ReadPageOf50Messages)->Unit(benchmark::kMillisecond);

void BM_RosterPageWithUnreadCounts(benchmark::State& state)
{
    timeQueries(state, [](QSqlDatabase db, int i) {
        // The value before db runs through 0, 20, up to 180 and starts over, so ten different
        // pages take turns.
        QList<Conversation> page =
            ConversationDao::conversationsByLastUpdatedOfType(Conversation::Ordinary, 20, (i % 10) * 20, db);
        // Works on the page just read, so both calls make up one timed query.
        ConversationDao::populateUnreadCountForConversations(&page, db);
        return page.size();
    });
}
BENCHMARK(BM_RosterPageWithUnreadCounts)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksQuietly(argc, argv, [] {
        // The fixture, which owns the Database and its folder, is released before the default
        // KxDatabase instance is deleted.
        BenchmarkFixture<Fixture>::release();
        KxDatabase::deleteDefaultInstance();
    });
}
