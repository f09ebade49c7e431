// The SIP log model over a session's real log.db: columns, the error rule,
// filters, the readable bodies, the reload on SIP traffic and the file switch.

#include "debug/siplog/SipLogDatabaseTableModel.h"

#include "LogViewFixture.h"
#include "SipLogRows.h"

#include "duvoz/duvoz/log/sip/KxSipActivityListeners.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <set>
#include <thread>

namespace {

using Model = SipLogDatabaseTableModel;

// Checks the SIP log model against seven sample rows in a session's real log.db. The fixture
// writes the rows first and then starts the model, sorted by sequence id, so that row n shows id n
// + 1; the tests lean on that when they name rows by index and expect ids. They read cells, set
// filters and look at the ids left, count model resets to see reloads, and report SIP traffic from
// a second thread. The last two tests use the model's static functions alone, without the fixture
// and its session.
class SipLogModelTest : public kivo::test::LogViewTest
{
protected:
    void SetUp() override
    {
        // The base comes first: it provides the session and the writer used on the next line.
        LogViewTest::SetUp();
        ASSERT_NO_THROW(kivo::test::writeSipRows(writer(), kivo::test::sampleSipRows()));
        // On the log connection the session has opened by now.
        m_model = std::make_unique<Model>();
        // The rows are in the database by now, so the first load already shows them.
        m_model->init();
        m_model->sort(Model::SeqIdColumn, Qt::AscendingOrder);
    }

    void TearDown() override
    {
        // The model reads over the session's log connection, so it goes before the base takes the
        // session down.
        m_model.reset();
        LogViewTest::TearDown();
    }

    QString cell(int row, int column, int role = Qt::DisplayRole) const
    {
        // A cell without a value reads as an empty text here; tests that must tell the two apart
        // ask the model for the variant itself.
        return m_model->data(m_model->index(row, column), role).toString();
    }

    // The sequence ids shown, in order.
    std::vector<int> shown() const
    {
        std::vector<int> ids;
        for (int row = 0; row < m_model->rowCount(); ++row)
            ids.push_back(m_model->data(m_model->index(row, Model::SeqIdColumn)).toInt());
        return ids;
    }

    std::unique_ptr<Model> m_model;
};

TEST_F(SipLogModelTest, ShowsTenColumnsOfEveryRow)
{
    // An ASSERT, because the loops below index lists of fixed length by column and row.
    ASSERT_EQ(m_model->columnCount(), 10);
    const QStringList headers{QStringLiteral("SeqId"),  QStringLiteral("Time"),     QStringLiteral("Direction"),
                              QStringLiteral("Method"), QStringLiteral("From"),     QStringLiteral("To"),
                              QStringLiteral("Status"), QStringLiteral("Duration"), QStringLiteral("Call Id"),
                              QStringLiteral("Decryption Status")};
    for (int column = 0; column < 10; ++column)
        EXPECT_EQ(m_model->headerData(column, Qt::Horizontal).toString(), headers[column]);
    EXPECT_FALSE(m_model->headerData(0, Qt::Vertical).isValid());

    ASSERT_EQ(m_model->rowCount(), 7);
    EXPECT_EQ(cell(0, Model::TimeColumn), Model::toDateTimeString(1700300001));
    EXPECT_EQ(cell(0, Model::DirectionColumn), QStringLiteral("Out"));
    EXPECT_EQ(cell(1, Model::DirectionColumn), QStringLiteral("In"));
    // The sixth row is neither sent nor received, so its direction stays blank; the direction
    // filters further down show it in neither list.
    EXPECT_EQ(cell(5, Model::DirectionColumn), QString());
    EXPECT_EQ(cell(2, Model::FromColumn), QStringLiteral("o'brien"));
    EXPECT_EQ(cell(2, Model::DurationColumn), QStringLiteral("3 s"));
    EXPECT_EQ(cell(2, Model::CallIdColumn), QStringLiteral("c-3"));
    // An unanswered request's stored NULL shows as 0.
    EXPECT_EQ(cell(5, Model::StatusColumn), QStringLiteral("0"));
    const QStringList decryption{QStringLiteral("plain"),   QStringLiteral("unknown"), QString(),
                                 QStringLiteral("decrypted"), QStringLiteral("waiting"), QStringLiteral("error"),
                                 QStringLiteral("plain")};
    for (int row = 0; row < 7; ++row)
        EXPECT_EQ(cell(row, Model::DecryptionStatusColumn), decryption[row]) << row;
    EXPECT_FALSE(m_model->data(m_model->index(0, 0), Qt::ToolTipRole).isValid());
}

TEST_F(SipLogModelTest, OnlyFinalStatusesOutside2xxAreErrorsAndRed)
{
    // Rows: 200, 0 (pending), 404, 180 (provisional), 299, NULL, 500.
    std::vector<int> red;
    // The red ones are noted by sequence id, so the same list serves for the error filter below.
    // The method cell is looked at in each row to see that the colour stays in the status column.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_model->data(m_model->index(row, Model::StatusColumn), Qt::ForegroundRole) == QVariant(QColor(Qt::red)))
            red.push_back(row + 1);
        EXPECT_FALSE(m_model->data(m_model->index(row, Model::MethodColumn), Qt::ForegroundRole).isValid());
    }
    // 404 and 500 are left: 200 and 299 lie within 2xx, while 0, 180 and NULL are no final
    // answers.
    EXPECT_EQ(red, (std::vector<int>{3, 7}));
    m_model->setHasErrorFilter(true);
    EXPECT_EQ(shown(), (std::vector<int>{3, 7}));
    m_model->setHasErrorFilter(false);
    EXPECT_EQ(m_model->rowCount(), 7);
}

// One set of filters and the ids it should leave, in order. Direction is -1 for both ways, 0 for
// received and 1 for sent; an empty text filters nothing.
struct FilterCase
{
    const char* name;
    int direction;
    const char* method;
    const char* from;
    const char* to;
    const char* callId;
    std::vector<int> shown;
};

TEST_F(SipLogModelTest, FiltersArePrefixesAndCombine)
{
    // Read as a wildcard, the underscore in "c_" would match call ids such as "c-1"; taken
    // literally it matches none. The quote in "o'b" must not end the text in the query. Method
    // prefixes ignore case, so "mes" finds MESSAGE.
    const FilterCase cases[] = {
        {"nothing", -1, "", "", "", "", {1, 2, 3, 4, 5, 6, 7}},
        {"received", 0, "", "", "", "", {2, 4}},
        {"sent", 1, "", "", "", "", {1, 3, 5, 7}},
        {"method MES", -1, "MES", "", "", "", {1, 4, 5, 7}},
        {"method in lower case", -1, "mes", "", "", "", {1, 4, 5, 7}},
        {"sent MESSAGE", 1, "MES", "", "", "", {1, 5, 7}},
        {"From prefix", -1, "", "100", "", "", {1, 2, 4, 5, 6, 7}},
        {"a quote in From", -1, "", "o'b", "", "", {3}},
        {"To", -1, "", "", "2003", "", {2, 4, 6}},
        {"Call-ID prefix", -1, "", "", "", "c-1", {1}},
        {"wildcards are literal", -1, "", "", "", "c_", {}},
        {"everything at once", 0, "MESSAGE", "1004", "2003", "c-4", {4}},
    };
    // All five filters are set in each round, so nothing is left over from the case before; just
    // the result after the last one counts.
    for (const FilterCase& c : cases) {
        m_model->setDirectionFilter(c.direction);
        m_model->setMethodFilter(QString::fromUtf8(c.method));
        m_model->setFromFilter(QString::fromUtf8(c.from));
        m_model->setToFilter(QString::fromUtf8(c.to));
        m_model->setCallIdFilter(QString::fromUtf8(c.callId));
        EXPECT_EQ(shown(), c.shown) << c.name;
    }
}

TEST_F(SipLogModelTest, TheSameFilterValueTwiceReloadsOnce)
{
    QSignalSpy resets(m_model.get(), &QAbstractItemModel::modelReset);
    m_model->setMethodFilter(QStringLiteral("MES"));
    m_model->setMethodFilter(QStringLiteral("MES"));
    m_model->setDirectionFilter(1);
    m_model->setDirectionFilter(1);
    m_model->setHasErrorFilter(true);
    m_model->setHasErrorFilter(true);
    // Six calls, three changes. No event loop runs in between, so each changed filter resets the
    // model before its setter returns.
    EXPECT_EQ(resets.count(), 3);
}

TEST_F(SipLogModelTest, ReadableBodiesFollowTheDecryptionStatus)
{
    struct Case
    {
        int row;
        QString body;
    };
    const Case cases[] = {
        {0, QStringLiteral("{\"seq\":1}")},          // plain: after the first blank line
        {1, QString()},                                // unknown
        {3, QStringLiteral("{\"decrypted\":true}")}, // decrypted: the stored copy
        {4, QString()},                                // waiting
        {5, QString()},                                // error
        {6, QString()},                                // plain without a blank line
    };
    for (const Case& c : cases) {
        Model::Entry* entry = m_model->entry(m_model->index(c.row, 0));
        // Ends the test before a null entry is used on the next line.
        ASSERT_TRUE(entry) << c.row;
        EXPECT_EQ(entry->plainTextRequestBody(), c.body) << c.row;
    }
    Model::Entry* first = m_model->entry(m_model->index(0, 0));
    EXPECT_TRUE(first->request().startsWith(QStringLiteral("MESSAGE sip:1002@kivo.example SIP/2.0\r\n")));
    EXPECT_EQ(first->responseBody(), QStringLiteral("{\"answer\":1}"));
    // The extra text comes back whole, with its blank line: it isn't split the way a request is.
    EXPECT_EQ(m_model->entry(m_model->index(5, 0))->debugExtra(), QStringLiteral("stack says\r\n\r\n{\"extra\":6}"));
    EXPECT_EQ(first->debugExtra(), QString());
    EXPECT_EQ(m_model->entry(QModelIndex()), nullptr);
    // Seven rows end at index 6, so this asks past the end and gets null, just as an invalid index
    // does.
    EXPECT_EQ(m_model->entry(m_model->index(7, 0)), nullptr);
}

TEST_F(SipLogModelTest, AnyTwoBlankLinesSplitAtTheFirst)
{
    // The eighth row, at index 7 after the samples. The headers end at the first blank line; the
    // second belongs to the body and has to stay in it.
    kivo::test::SipRow twice;
    twice.sequence = 8;
    twice.callId = "c-8";
    twice.request = "MESSAGE sip:x SIP/2.0\r\nCall-ID: c-8\r\n\r\nfirst\r\n\r\nsecond";
    kivo::test::writeSipRows(writer(), {twice});
    m_model->reload();
    Model::Entry* entry = m_model->entry(m_model->index(7, 0));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->plainTextRequestBody(), QStringLiteral("first\r\n\r\nsecond"));
}

TEST_F(SipLogModelTest, SipTrafficOnAnotherThreadIsOneReloadOnTheModelsThread)
{
    QSignalSpy resets(m_model.get(), &QAbstractItemModel::modelReset);
    QThread* resetThread = nullptr;
    // Connected without a receiver object, the lambda runs in whichever thread emits the signal,
    // so it records where the reset really happened.
    QObject::connect(m_model.get(), &QAbstractItemModel::modelReset, [&] { resetThread = QThread::currentThread(); });
    // All three notifications are sent and the thread joined before this thread handles events
    // again, so they are all waiting when it does and must come out as a single reload.
    std::thread sipThread([] {
        for (int n = 0; n < 3; ++n)
            kx::notifySipActivityListeners();
    });
    sipThread.join();
    QTRY_COMPARE_WITH_TIMEOUT(resets.count(), 1, 5000);
    // One more turn of the event loop gives a second reload the chance to show up before the count
    // is checked again.
    QCoreApplication::processEvents();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(resetThread, m_model->thread());

    // Auto reload off: the model no longer listens.
    m_model->setAutoReload(false);
    // Sent from another thread as before, so the count would go up in the next event round if the
    // model were still listening.
    std::thread(kx::notifySipActivityListeners).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(resets.count(), 1);
    m_model->setAutoReload(true);
    std::thread(kx::notifySipActivityListeners).join();
    QTRY_COMPARE_WITH_TIMEOUT(resets.count(), 2, 5000);
}

TEST(SipLogModelStatics, FileLoggingHandsOnePrivateFolderToTheTrafficLog)
{
    // The switch belongs to the whole process: a test that left it on would be noticed here.
    ASSERT_FALSE(Model::isFileLoggingEnabled());
    Model::setFileLoggingEnabled(true);
    const QString folder = Model::fileLoggingDirectory();
    // Switching on what is already on keeps the folder and makes no second one.
    Model::setFileLoggingEnabled(true);
    EXPECT_EQ(Model::fileLoggingDirectory(), folder);
    ASSERT_TRUE(Model::isFileLoggingEnabled());
    EXPECT_TRUE(Model::isLoggingEnabled());
    EXPECT_TRUE(folder.startsWith(QDir::tempPath() + QStringLiteral("/riruDODEVAR SIP log/")));
    // Owner, group and others (the "user" bits repeat whichever applies to us).
    const QFileDevice::Permissions notUser(0x7077);
    const QFileInfo info(folder);
    ASSERT_TRUE(info.isDir());
    // The mask keeps the bits of group and others, so being equal to the owner's three means that
    // nobody else has any right to the folder. The message file below is held to the same, without
    // the execute bit.
    EXPECT_EQ(info.permissions() & notUser, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The traffic log writes every message there now, and stops when off.
    kx::SipLogModule::onSent(kivo::test::sipRequest("OPTIONS", "file-1", ""), true);
    const QStringList written = QDir(folder).entryList(QDir::Files);
    // One message makes one file; the ASSERT also guards the access to the first name below.
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(QFileInfo(QDir(folder).filePath(written[0])).permissions() & notUser,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    Model::setFileLoggingEnabled(false);
    EXPECT_FALSE(Model::isFileLoggingEnabled());
    kx::SipLogModule::onSent(kivo::test::sipRequest("OPTIONS", "file-2", ""), true);
    // Still the one file of the first message: the second was sent with the switch off. The count
    // has to come before the folder is removed.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
    QDir(folder).removeRecursively();
}

// The counter must still be at its start when this test begins, since it expects exactly 1 and
// then 2. Without a session the SIP and crypto accessors give null, so callers have to check.
TEST(SipLogModelStatics, SequenceStartsAtOneAndNoSessionMeansNoCrypto)
{
    EXPECT_EQ(Model::nextSequenceId(), 1);
    EXPECT_EQ(Model::nextSequenceId(), 2);
    EXPECT_EQ(Model::sip(), nullptr);
    EXPECT_EQ(Model::crypto(), nullptr);
}

} // namespace
