// Replies a hostile server sends, through every kind of request the web
// client makes: each is refused on its headers or cut at its bound, costs
// the program little memory, stores nothing, and leaves the session's next
// request as it was.
#include "WebClientFixture.h"

#include "service/ReplyGuard.h"
#include "util/platform/Sanitizers.h"
#include "duvoz/duvoz/web/KxWebClient.h"

#include <QDir>
#include <QFile>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QRegularExpression>

#include <zlib.h>

#include <atomic>
#include <memory>

namespace kivo::test {
namespace {

// Arms the test service with one bad reply for the operation a call is about to use, starts the
// call through the client, and runs the event loop until the caller has been told the outcome.
// hostileResponse() builds the reply, start() maps each Call to the client method behind it, and
// the fixture notes for each finished reply which rule cut it. One suite crosses the bad replies
// with the calls; the other sends a slow reply to each call and moves the clock itself. Both end
// with an ordinary request in the same session, which has to succeed.
constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 HugeBody = 1024 * MiB;
// What may pass the bound before the client cuts: the read buffer, the TLS
// records in flight and the sockets' buffers on loopback.
constexpr qint64 CutSlack = 16 * MiB;
// The bombs unpack to 256 MiB, four times this limit, so a client that expanded one in memory
// would go over it.
constexpr qint64 PeakGrowthLimit = 64 * MiB;
// AddressSanitizer keeps freed memory resident in its quarantine (256 MB by
// default): the process's growth there is the sanitizer's, not the program's.
#if KIVO_ADDRESS_SANITIZER
constexpr bool MeasuresPeak = false;
#else
constexpr bool MeasuresPeak = true;
#endif

// `bytes` zero bytes compressed as gzip (`gzip` true) or as zlib's deflate stream.
QByteArray bomb(qint64 bytes, bool gzip)
{
    z_stream stream{};
    // 15 + 16 asks zlib for gzip framing, 15 alone for its own framing, which HTTP names deflate.
    // If the set-up fails the result is empty.
    if (deflateInit2(&stream, 9, Z_DEFLATED, gzip ? 15 + 16 : 15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    const QByteArray zeros(int(MiB), '\0');
    QByteArray out;
    QByteArray buffer(int(MiB), '\0');
    // Feeds whole blocks of 1 MiB, so bytes is in effect rounded up to the next MiB. For 256 MiB
    // there are 256 rounds, and the last one, at done = 255 MiB, closes the stream with Z_FINISH.
    for (qint64 done = 0; done < bytes; done += zeros.size()) {
        const bool last = done + zeros.size() >= bytes;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        stream.avail_in = uInt(zeros.size());
        // A completely filled buffer means deflate may hold more output, so it is called again
        // until some room is left over.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = uInt(buffer.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer.constData(), buffer.size() - int(stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

// The resident memory of this process.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // The second field counts resident pages, converted at 4096 bytes each; a missing field gives
    // 0.
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * 4096;
}

enum class Hostile { GzipBomb, DeflateBomb, LyingLength, MissingLength, ManyHeaders, ManyCookies, HugeDownload };
// A new value needs a case in nameOf(), operationOf() and start(), and a branch in the forKind()
// choices of both tests, where whatever is not named falls through to Update.
enum class Call { Json, Attachment, Archive, Avatar, Update };

const char* nameOf(Hostile hostile)
{
    switch (hostile) {
    case Hostile::GzipBomb:
        return "GzipBomb";
    case Hostile::DeflateBomb:
        return "DeflateBomb";
    case Hostile::LyingLength:
        return "LyingLength";
    case Hostile::MissingLength:
        return "MissingLength";
    case Hostile::ManyHeaders:
        return "ManyHeaders";
    case Hostile::ManyCookies:
        return "ManyCookies";
    case Hostile::HugeDownload:
        return "HugeDownload";
    }
    return "?";
}

const char* nameOf(Call call)
{
    switch (call) {
    case Call::Json:
        return "JsonCall";
    case Call::Attachment:
        return "Attachment";
    case Call::Archive:
        return "ArchiveFile";
    case Call::Avatar:
        return "Avatar";
    case Call::Update:
        return "Update";
    }
    return "?";
}

// The reply the hostile server sends, and the counter of what it sent of a huge body.
HttpResponse hostileResponse(Hostile hostile, const std::shared_ptr<std::atomic<qint64>>& sent)
{
    // Built once and shared by the tests of a run. The test calls this function before it takes
    // its first memory reading, so the work of compressing does not count as the client's growth.
    static const QByteArray gzipBomb = bomb(256 * MiB, true);
    static const QByteArray deflateBomb = bomb(256 * MiB, false);
    HttpResponse response = HttpResponse::raw(200, "application/octet-stream", QByteArray());
    switch (hostile) {
    case Hostile::GzipBomb:
        response.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        response.body = gzipBomb;
        break;
    case Hostile::DeflateBomb:
        response.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("deflate")));
        response.body = deflateBomb;
        break;
    case Hostile::LyingLength:
        // Claims a length no bound would take, then sends a gigabyte and closes.
        response.delivery.length = Delivery::ClaimedLength;
        response.delivery.claimedLength = 1024 * 1024 * MiB;
        response.delivery.repeatedBodyBytes = HugeBody;
        break;
    case Hostile::MissingLength:
        response.delivery.length = Delivery::NoLength;
        response.delivery.repeatedBodyBytes = HugeBody;
        break;
    case Hostile::ManyHeaders:
        // The body is small and valid JSON here and for the cookies below, so that only the
        // headers give a reason to refuse the reply.
        for (int i = 0; i < 20000; ++i)
            response.headers.append(qMakePair("X-Filler-" + QByteArray::number(i), QByteArray("v")));
        response.body = "{}";
        break;
    case Hostile::ManyCookies:
        // Each line comes to about 68 bytes, so the cookies add up to some 340 KB of headers. The
        // later request checks that none of them is sent back.
        for (int i = 0; i < 5000; ++i)
            response.headers.append(
                qMakePair(QByteArray("Set-Cookie"), "c" + QByteArray::number(i) + "=" + QByteArray(40, 'v') + "; Path=/"));
        response.body = "{}";
        break;
    case Hostile::HugeDownload:
        response.delivery.repeatedBodyBytes = HugeBody;
        break;
    }
    // The counter is shared, so the test can read it while the service may still be sending. It is
    // read only for the three kinds with a repeated body.
    response.delivery.bodyBytesSent = sent;
    return response;
}

using Case = std::tuple<Hostile, Call>;

class HostileRepliesFixture : public WebClientTest
{
protected:
    void SetUp() override
    {
        WebClientTest::SetUp();
        folder = home.filePath(QStringLiteral("downloads"));
        ASSERT_TRUE(QDir().mkpath(folder));
        auto* manager = client->findChild<QNetworkAccessManager*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_TRUE(manager);
        // After the client's own handling, before the reply is deleted.
        QObject::connect(manager, &QNetworkAccessManager::finished, &context, [this](QNetworkReply* reply) {
            // Connected before the login, so replies to the login can be listed too and a test has
            // to look at the last entry. An empty entry means that no rule cut the reply.
            refusals << ReplyGuard::refusalOf(reply);
        });
        ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    }

    // The operation the service sees for the call.
    static QString operationOf(Call call)
    {
        // For the avatar and the update this is the URL path, which start() also appends to the
        // service's address, so that the fault and the request meet.
        switch (call) {
        case Call::Json:
            return QStringLiteral("get_security_settings");
        case Call::Attachment:
        case Call::Archive:
            return QStringLiteral("get_file");
        case Call::Avatar:
            return QStringLiteral("/avatars/bob.png");
        case Call::Update:
            return QStringLiteral("/downloads/kivo-9.9.deb");
        }
        return QString();
    }

    // Starts the call as the program makes it; `done` becomes true when it ended,
    // `good` whether the caller was told of success.
    void start(Call call)
    {
        const QString destination = folder + QStringLiteral("/file.bin");
        switch (call) {
        case Call::Json:
            client->getSecuritySettings([this](const KivoWebError& error, const QVariant&) {
                done = true;
                good = error.isSuccess();
            });
            break;
        case Call::Attachment:
            // The message announced a file of 100 KB.
            client->downloadAttachment(
                QStringLiteral("att-1.bin"), destination, 7, false,
                [this](const KivoWebError& error, const QVariant&) {
                    done = true;
                    good = error.isSuccess();
                },
                nullptr, 100 * 1024);
            break;
        case Call::Archive:
            static_cast<kx::web::WebClient&>(*client).postJsonRequest(
                kx::web::WebClient::FileServer, "/services/get_file", kx::Json{{"file_name", "doc-1.bin"}},
                [this](const auto& error, const auto&) {
                    done = true;
                    good = error.isSuccess();
                },
                destination.toStdString(), "doc-1", {});
            break;
        case Call::Avatar:
        case Call::Update: {
            // The update offer announced a package of 100 KB.
            const int sequence = client->downloadUrl(
                service.url() + operationOf(call), destination,
                call == Call::Avatar ? ReplyLimits::Avatar : ReplyLimits::Update, 100 * 1024);
            // The signals are shared by the client's downloads, so each handler compares the id
            // with the number downloadUrl() returned. A failure sets done alone and leaves good
            // false.
            QObject::connect(client.get(), &WebClient::urlDownloaded, &context, [this, sequence](int id) {
                if (id == sequence)
                    done = good = true;
            });
            QObject::connect(client.get(), &WebClient::urlDownloadFailed, &context, [this, sequence](int id) {
                if (id == sequence)
                    done = true;
            });
            break;
        }
        }
    }

    // Hidden files count too, so a temporary file left behind under a dotted name would be found.
    QStringList filesInFolder() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

    QString folder;
    QObject context;
    QStringList refusals;
    // Both have to be reset before another request is started, or the wait would end at once on
    // the old outcome.
    bool done = false;
    bool good = false;
};

class HostileRepliesTest : public HostileRepliesFixture, public ::testing::WithParamInterface<Case>
{};

class TrickleTest : public HostileRepliesFixture, public ::testing::WithParamInterface<Call>
{};

TEST_P(HostileRepliesTest, IsRefusedOrCutAtItsBoundAndTheNextRequestIsUnaffected)
{
    const auto [hostile, call] = GetParam();
    auto sent = std::make_shared<std::atomic<qint64>>(0);
    const HttpResponse response = hostileResponse(hostile, sent);
    Fault fault;
    fault.answer = response;
    service.addFault(operationOf(call), fault);

    const qint64 before = residentBytes();
    qint64 peak = before;
    start(call);
    ASSERT_TRUE(processEventsUntil(
        [&] {
            // The wait's condition also takes the memory readings: it is checked while events are
            // processed, and peak keeps the highest value seen.
            peak = qMax(peak, residentBytes());
            return done;
        },
        60000));
    EXPECT_FALSE(good) << "a hostile reply was taken as a good answer";
    ASSERT_FALSE(refusals.isEmpty());
    EXPECT_FALSE(refusals.last().isEmpty()) << "the reply ended without a rule cutting it";
    if (MeasuresPeak)
        EXPECT_LT(peak - before, PeakGrowthLimit) << "peak growth in bytes";
    EXPECT_TRUE(filesInFolder().isEmpty()) << filesInFolder().join(QLatin1Char(' ')).toStdString();
    // Only the kinds with a repeated body have a count worth checking. The 100 * 1024 repeats the
    // size start() announces, and the two have to change together. A client that read everything
    // would leave the counter at 1 GiB.
    if (response.delivery.repeatedBodyBytes > 0) {
        const ReplyLimits bound = ReplyLimits::forKind(
            call == Call::Json         ? ReplyLimits::Json
            : call == Call::Attachment ? ReplyLimits::Attachment
            : call == Call::Archive    ? ReplyLimits::Archive
            : call == Call::Avatar     ? ReplyLimits::Avatar
                                       : ReplyLimits::Update,
            100 * 1024);
        EXPECT_LT(sent->load(), bound.maxBodyBytes + CutSlack) << "the server was let send on";
    }

    // The next request of the session: answered, with no cookie and no compression asked for.
    done = good = false;
    // For Call::Json the bad reply came from this same operation, so without clearing, the list
    // would hold two requests. The check also relies on the fault having answered one request
    // only.
    service.clearRequests();
    client->getSecuritySettings([this](const KivoWebError& error, const QVariant&) {
        done = true;
        good = error.isSuccess();
    });
    ASSERT_TRUE(processEventsUntil([&] { return done; }, 15000));
    EXPECT_TRUE(good);
    const QList<HttpRequest> requests = service.requests(QStringLiteral("get_security_settings"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_FALSE(requests.first().hasHeader("Cookie"));
    EXPECT_EQ(requests.first().header("Accept-Encoding"), QByteArray("identity"));
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, HostileRepliesTest,
    ::testing::Combine(::testing::Values(Hostile::GzipBomb, Hostile::DeflateBomb, Hostile::LyingLength,
                                         Hostile::MissingLength, Hostile::ManyHeaders, Hostile::ManyCookies,
                                         Hostile::HugeDownload),
                       ::testing::Values(Call::Json, Call::Attachment, Call::Archive, Call::Avatar, Call::Update)),
    [](const ::testing::TestParamInfo<Case>& info) {
        return std::string(nameOf(std::get<0>(info.param))) + "_" + nameOf(std::get<1>(info.param));
    });

// A reply that trickles one byte now and then is never quiet: it ends at the
// whole-request time of its kind, on a clock the test moves.
TEST_P(TrickleTest, EndsAtTheWholeTimeOfItsKind)
{
    const Call call = GetParam();
    auto now = std::make_shared<std::atomic<std::int64_t>>(0);
    client->setRequestTimeout(24 * 3600 * 1000, 20); // never quiet for that long
    client->setActivityClock([now] { return now->load(); });
    // 64 * 1024 single bytes sent 10 ms apart take about 655 seconds, far longer than the 60 the
    // test waits, so the wait can succeed only if the client ends the reply itself.
    HttpResponse response = HttpResponse::raw(200, "application/octet-stream", QByteArray(64 * 1024, 'x'));
    response.delivery.chunkBytes = 1;
    response.delivery.intervalMs = 10;
    Fault fault;
    fault.answer = response;
    service.addFault(operationOf(call), fault);

    start(call);
    int bytes = 0;
    auto* manager = client->findChild<QNetworkAccessManager*>(QString(), Qt::FindDirectChildrenOnly);
    // The call's reply is the manager's newest; each byte of it moves the clock a minute.
    const QList<QNetworkReply*> replies = manager->findChildren<QNetworkReply*>();
    ASSERT_FALSE(replies.isEmpty());
    QPointer<QNetworkReply> reply = replies.last();
    QObject::connect(reply, &QNetworkReply::downloadProgress, &context, [&](qint64 received, qint64) {
        // Several bytes may be reported at once and a count may be repeated, so the clock moves by
        // the difference: 3 new bytes add 180000 ms, a repeated count nothing.
        if (received > bytes) {
            *now += 60 * 1000 * (received - bytes);
            bytes = int(received);
        }
    });
    ASSERT_TRUE(processEventsUntil([&] { return done; }, 60000));
    EXPECT_FALSE(good);
    EXPECT_TRUE(filesInFolder().isEmpty());
    const ReplyLimits limits = ReplyLimits::forKind(call == Call::Json         ? ReplyLimits::Json
                                                    : call == Call::Attachment ? ReplyLimits::Attachment
                                                    : call == Call::Archive    ? ReplyLimits::Archive
                                                    : call == Call::Avatar     ? ReplyLimits::Avatar
                                                                               : ReplyLimits::Update);
    // The extra ten minutes stand for ten bytes that may arrive before the client next looks at
    // the clock.
    EXPECT_LE(*now, limits.maxTotalMs + 10 * 60 * 1000) << "it ran past its time";
    EXPECT_LT(bytes, 64 * 1024) << "the whole body came";

    // The clock stays where the cut left it and is not set back to 0, so this request succeeds
    // only if its time is counted from its own start.
    done = good = false;
    client->getSecuritySettings([this](const KivoWebError& error, const QVariant&) {
        done = true;
        good = error.isSuccess();
    });
    ASSERT_TRUE(processEventsUntil([&] { return done; }, 15000));
    EXPECT_TRUE(good);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, TrickleTest,
                         ::testing::Values(Call::Json, Call::Attachment, Call::Archive, Call::Avatar, Call::Update),
                         [](const ::testing::TestParamInfo<Call>& info) { return std::string(nameOf(info.param)); });

} // namespace
} // namespace kivo::test
