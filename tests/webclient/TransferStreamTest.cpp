// One request's file alone, fed by a reply the test writes: what reaches the
// destination, what stays as it was and what the reply's handler reads.

#include "webclient/TransferStream.h"

#include "FileSizeLimit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A reply whose headers, status, error and bytes the test sets; the bytes
// wait until read, as a network reply's do.
class ScriptedReply : public QNetworkReply
{
public:
    ScriptedReply()
    {
        // A URL is set because a network reply normally carries one. The address is never
        // contacted, since the bytes come from arrive().
        setUrl(QUrl(QStringLiteral("https://files.example.test/services/get_file")));
        // Unbuffered, so that QIODevice keeps no read-ahead of its own and what is still unread is
        // just what m_pending holds. Without the open() call, reads would fail with -1.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    void setStatus(int status) { setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status); }
    // An empty contentType, a false disposition or a negative length leaves that header out
    // altogether, as from a server that did not send it. A length of 0 is still sent as a header.
    void setHeaders(const QByteArray& contentType, bool disposition, qint64 length)
    {
        if (!contentType.isEmpty())
            setRawHeader("Content-Type", contentType);
        if (disposition)
            setRawHeader("Content-Disposition", "attachment; filename=\"a.bin\"");
        if (length >= 0)
            setHeader(QNetworkRequest::ContentLengthHeader, length);
    }
    // setError() records the code and text but emits no signal and does not finish the reply, so
    // the test itself has to call finish() on the stream afterwards.
    void fail(NetworkError code) { setError(code, QStringLiteral("failed by the test")); }
    // No readyRead is emitted: bytes that arrive lie here until the test calls read() or finish()
    // on the stream, which keeps the order of events in the test's hands.
    void arrive(const QByteArray& bytes) { m_pending += bytes; }

    // The base class counts what QIODevice has buffered, and the scripted bytes come on top. The
    // tests use the sum to see whether the stream drained the reply or left its body alone.
    qint64 bytesAvailable() const override { return m_pending.size() + QNetworkReply::bytesAvailable(); }
    // Pure virtual in QNetworkReply, so it needs a body. A test plays out an abort by calling
    // fail() with OperationCanceledError.
    void abort() override {}

protected:
    // Takes bytes from the front and drops them, so none is read twice. With 23 pending and a
    // maxSize of 10 it returns 10 and leaves 13; with none pending it returns 0, which means
    // nothing for now, not an error.
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(maxSize, m_pending.size());
        memcpy(data, m_pending.constData(), size_t(n));
        m_pending.remove(0, int(n));
        return n;
    }

private:
    QByteArray m_pending;
};

// toHex() gives 32 lower-case digits, which is why the case with capitals has to call toUpper().
QString md5Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

// GoogleTest builds a new fixture object for each test, so each has a temporary folder of its own
// that goes away with the object.
class TransferStreamTest : public ::testing::Test
{
protected:
    // Hidden files are listed too, since a leftover part file whose name begins with a dot would
    // otherwise go unnoticed.
    QStringList filesInFolder() const { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir folder;
    // Initialised from folder, so it has to be declared after it: members are built in the order
    // of their declaration.
    const QString destination = folder.filePath(QStringLiteral("attachment.bin"));
    const QByteArray previous = QByteArrayLiteral("the file that was there before");
};

// Every way a download ends: only a whole, good file replaces the one that
// was there; any other end leaves that one as it was and nothing beside it.
TEST_F(TransferStreamTest, OnlyAWholeGoodDownloadTakesTheDestinationsPlace)
{
    const QByteArray file = QByteArrayLiteral("first part|second part|");
    const QByteArray jsonError =
        QByteArrayLiteral(R"({"Message":{"Error":{"error_code":7,"error_msg":"gone"}}})");
    const struct
    {
        const char* name;
        int status;
        QNetworkReply::NetworkError networkError;
        // Handed to finish() and not visible in the reply, which has status 200 and no error in
        // that case.
        bool timedOut;
        QByteArray contentType;
        bool disposition;
        QList<QByteArray> chunks; // each read as it comes
        // Arrives after the last read(), so finish() alone can pick it up.
        QByteArray tail;          // still unread when the reply ends
        QString expectedMd5;      // empty: none expected
        bool committed;
        // A prefix, because the messages go on with details that differ from case to case, such as
        // the digests.
        const char* error; // what error() starts with
        QByteArray handlerText;
    } cases[] = {
        {"whole with its MD5",
         200,
         QNetworkReply::NoError,
         false,
         "application/octet-stream",
         false,
         {"first part|", "second part|"},
         "",
         md5Of(file),
         true,
         "",
         ""},
        {"whole, the rest read at the end",
         200,
         QNetworkReply::NoError,
         false,
         "",
         false,
         {"first part|"},
         "second part|",
         QString(),
         true,
         "",
         ""},
        {"expected MD5 in capitals",
         200,
         QNetworkReply::NoError,
         false,
         "",
         false,
         {file},
         "",
         md5Of(file).toUpper(),
         true,
         "",
         ""},
        {"another MD5",
         200,
         QNetworkReply::NoError,
         false,
         "",
         false,
         {file},
         "",
         md5Of("other"),
         false,
         "MD5 mismatch: expected",
         ""},
        {"cut short",
         200,
         QNetworkReply::RemoteHostClosedError,
         false,
         "",
         false,
         {"first part|"},
         "",
         QString(),
         false,
         "The download did not complete",
         ""},
        {"given up by the time-out watch",
         200,
         QNetworkReply::NoError,
         true,
         "",
         false,
         {file},
         "",
         QString(),
         false,
         "The download did not complete",
         ""},
        {"a redirect not followed",
         302,
         QNetworkReply::NoError,
         false,
         "",
         false,
         {},
         "",
         QString(),
         false,
         "The download did not complete",
         ""},
        {"a JSON error in place of the file",
         200,
         QNetworkReply::NoError,
         false,
         "Application/JSON; charset=utf-8",
         false,
         {jsonError.left(10)},
         jsonError.mid(10),
         QString(),
         false,
         "The server answered with an error instead of the file",
         jsonError},
        {"a JSON file sent as a file",
         200,
         QNetworkReply::NoError,
         false,
         "application/json",
         true,
         {jsonError},
         "",
         md5Of(jsonError),
         true,
         "",
         ""},
    };
    // The cases share one folder and one destination. Each puts the old content back first, so a
    // file committed by one case cannot pass for the result of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner scope closes the file, and so flushes it, before the stream opens the same
            // path.
            QFile old(destination);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
            old.write(previous);
        }
        ScriptedReply reply;
        reply.setStatus(c.status);
        // The declared length is that of all the bytes the case sends. "Cut short" therefore
        // declares the 11 bytes it delivers, and its failure comes from the network error, not
        // from a length that does not match.
        QByteArray body;
        for (const QByteArray& chunk : c.chunks)
            body += chunk;
        body += c.tail;
        reply.setHeaders(c.contentType, c.disposition, body.size());

        TransferStream stream;
        ASSERT_TRUE(stream.openDestination(destination));
        EXPECT_TRUE(stream.isDownload());
        // Without an expected digest the MD5 is still asked for, so md5() can be checked for every
        // committed case.
        if (c.expectedMd5.isEmpty())
            stream.computeMd5();
        else
            stream.expectMd5(c.expectedMd5);
        // The headers are read before any body byte, because they decide whether the bytes go to
        // the file or are kept as an error text.
        stream.readHeaders(&reply);
        EXPECT_EQ(stream.expectedSize(), body.size());
        // JSON without a Content-Disposition is an error; with one it is a file. Lower-casing and
        // comparing the start lets "Application/JSON; charset=utf-8" count as JSON.
        const bool toFile = !c.contentType.toLower().startsWith("application/json") || c.disposition;
        EXPECT_EQ(stream.isErrorInsteadOfFile(), !toFile);
        // Counts what should be in the file. For a JSON error it stays 0, although the reply is
        // drained all the same.
        qint64 read = 0;
        for (const QByteArray& chunk : c.chunks) {
            reply.arrive(chunk);
            const TransferStream::Read outcome = stream.read(&reply);
            EXPECT_EQ(outcome, toFile ? TransferStream::Read::Written : TransferStream::Read::Nothing);
            read += toFile ? chunk.size() : 0;
            EXPECT_EQ(stream.bytesWritten(), read);
            EXPECT_EQ(reply.bytesAvailable(), 0) << "read whole, to the file or to memory";
        }
        // No read() follows, so finish() must take these bytes in. In the second case that is 12
        // of the file's 23 bytes.
        reply.arrive(c.tail);
        if (c.networkError != QNetworkReply::NoError)
            reply.fail(c.networkError);

        // The text for the handler is empty for file data, good or failed. For the JSON error it
        // joins the 10 bytes kept by read() with the tail.
        EXPECT_EQ(stream.finish(&reply, c.timedOut).toUtf8(), c.handlerText);
        EXPECT_EQ(stream.isCommitted(), c.committed);
        // An empty c.error compares a prefix of length 0, which matches any text, so for good
        // downloads it is the isEmpty() check below that counts.
        EXPECT_EQ(stream.error().left(int(qstrlen(c.error))), QLatin1String(c.error))
            << stream.error().toStdString();
        EXPECT_EQ(stream.error().isEmpty(), c.committed);
        EXPECT_FALSE(stream.isWriting());
        EXPECT_EQ(stream.fileName(), destination);
        EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral("attachment.bin")}) << "nothing left beside it";
        EXPECT_EQ(contentOf(destination), c.committed ? body : previous);
        if (c.committed) {
            EXPECT_EQ(stream.md5(), md5Of(body));
            // Qt reports the rights of the owner and of the current user separately. The test owns
            // the file, so both pairs are set for one read and write right, and group and others
            // have none.
            EXPECT_EQ(QFileInfo(destination).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                QFileDevice::ReadUser |
                                                                QFileDevice::WriteUser);
        }
    }
}

// A destination that cannot be made refuses the download before anything is
// sent; bytes that come anyway stop the transfer once, and nothing is made.
TEST_F(TransferStreamTest, ADestinationThatCannotBeMadeStopsTheTransferOnce)
{
    const QString unreachable = folder.filePath(QStringLiteral("missing/attachment.bin"));
    TransferStream stream;
    // The stream remains a download although the open failed. That is why read() below discards
    // the bytes instead of leaving them for the handler.
    EXPECT_FALSE(stream.openDestination(unreachable));
    EXPECT_TRUE(stream.isDownload());
    EXPECT_TRUE(stream.error().startsWith(QStringLiteral("Could not open file for writing: ") + unreachable))
        << stream.error().toStdString();

    ScriptedReply reply;
    reply.setStatus(200);
    reply.arrive("bytes");
    // Abandon tells the caller to stop the transfer. Later bytes give Nothing, so the caller is
    // not told to stop a second time.
    EXPECT_EQ(stream.read(&reply), TransferStream::Read::Abandon);
    EXPECT_EQ(reply.bytesAvailable(), 0) << "not held in memory";
    reply.arrive("more");
    EXPECT_EQ(stream.read(&reply), TransferStream::Read::Nothing) << "stopped once";
    // This is how a reply looks after an abort. The first error has to survive it and not give way
    // to the general "did not complete" text.
    reply.fail(QNetworkReply::OperationCanceledError);
    EXPECT_EQ(stream.finish(&reply, false), QString());
    EXPECT_FALSE(stream.isCommitted());
    EXPECT_TRUE(stream.error().startsWith(QStringLiteral("Could not open file for writing")));
    EXPECT_TRUE(filesInFolder().isEmpty()) << filesInFolder().join(QLatin1Char(',')).toStdString();
}

// A full disk: the write that fails stops the transfer, and the part written
// goes with it.
TEST_F(TransferStreamTest, AWriteThatFailsStopsTheTransferAndLeavesNothing)
{
    TransferStream stream;
    ASSERT_TRUE(stream.openDestination(destination));
    ScriptedReply reply;
    reply.setStatus(200);
    // 256 KiB against a limit of 16 KiB, so the data cannot be stored whole however the write is
    // split.
    reply.arrive(QByteArray(256 * 1024, 'x'));
    {
        kivo::test::FileSizeLimit full(16 * 1024);
        ASSERT_TRUE(full.isActive());
        EXPECT_EQ(stream.read(&reply), TransferStream::Read::Abandon);
    }
    // Just an upper bound, since how much gets through before the failure depends on how the
    // writes are cut.
    EXPECT_LT(stream.bytesWritten(), 256 * 1024);
    EXPECT_TRUE(stream.error().startsWith(QStringLiteral("Could not write to ") + destination))
        << stream.error().toStdString();
    reply.arrive("late bytes");
    EXPECT_EQ(stream.read(&reply), TransferStream::Read::Nothing);
    reply.fail(QNetworkReply::OperationCanceledError);
    stream.finish(&reply, false);
    EXPECT_FALSE(stream.isCommitted());
    EXPECT_TRUE(stream.error().startsWith(QStringLiteral("Could not write to ")));
    EXPECT_TRUE(filesInFolder().isEmpty()) << filesInFolder().join(QLatin1Char(',')).toStdString();
}

// The server's error is for the handler to read, but a server that sends
// without end does not fill the memory with it.
TEST_F(TransferStreamTest, TheErrorKeptInPlaceOfTheFileIsBounded)
{
    TransferStream stream;
    ASSERT_TRUE(stream.openDestination(destination));
    ScriptedReply reply;
    reply.setStatus(200);
    // The -1 leaves Content-Length out, so nothing announces how much will come.
    reply.setHeaders("application/json", false, -1);
    stream.readHeaders(&reply);
    EXPECT_EQ(stream.expectedSize(), 0) << "no length came";
    // Three times 512 KiB is 1.5 MiB, past the 1 MiB that is kept. The surplus is read and dropped
    // without stopping the transfer, and the 100 bytes at the end add nothing.
    for (int i = 0; i < 3; ++i) {
        reply.arrive(QByteArray(512 * 1024, '{'));
        EXPECT_EQ(stream.read(&reply), TransferStream::Read::Nothing);
    }
    reply.arrive(QByteArray(100, '}'));
    EXPECT_EQ(stream.finish(&reply, false).size(), 1024 * 1024);
    EXPECT_EQ(stream.bytesWritten(), 0);
    EXPECT_TRUE(filesInFolder().isEmpty());
}

// Progress is told from the reads and from Qt's own reports: a report behind
// one already told is dropped.
TEST_F(TransferStreamTest, ProgressNeverGoesBack)
{
    TransferStream stream;
    // The first report is told even at 0. After 100, 40 is dropped but a second 100 is told, since
    // an equal value is not a step back; after 250, 249 is dropped.
    const struct
    {
        qint64 bytes;
        bool told;
    } steps[] = {{0, true}, {100, true}, {40, false}, {100, true}, {250, true}, {249, false}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.bytes);
        EXPECT_EQ(stream.advanceProgress(step.bytes), step.told);
    }
}

// A request that is no download leaves its body to the handler and closes
// the file it uploaded.
TEST_F(TransferStreamTest, ARequestWithoutDestinationHandsItsBodyOverAndClosesItsUpload)
{
    // Declared before the stream, which is given its address, so the file object outlives the
    // stream.
    QFile upload(folder.filePath(QStringLiteral("report.zip")));
    ASSERT_TRUE(upload.open(QIODevice::WriteOnly));
    upload.write("zip");
    TransferStream stream;
    stream.setUploadFile(&upload);
    EXPECT_FALSE(stream.isDownload());

    ScriptedReply reply;
    reply.setStatus(200);
    reply.setHeaders("application/json", false, 2);
    stream.readHeaders(&reply);
    EXPECT_FALSE(stream.isErrorInsteadOfFile()) << "a JSON answer is what it waits for";
    reply.arrive("{}");
    EXPECT_EQ(stream.read(&reply), TransferStream::Read::Nothing);
    // Unlike a download's, the body stays in the reply through read(); finish() then reads it and
    // returns it as text.
    EXPECT_EQ(reply.bytesAvailable(), 2) << "left for the handler";
    EXPECT_EQ(stream.finish(&reply, false), QStringLiteral("{}"));
    EXPECT_FALSE(upload.isOpen());
    EXPECT_EQ(contentOf(upload.fileName()), QByteArray("zip")) << "flushed before it was closed";
    EXPECT_FALSE(stream.isCommitted());
    EXPECT_TRUE(stream.error().isEmpty());
}

} // namespace
