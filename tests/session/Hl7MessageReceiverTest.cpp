// Census lists applied to the patient table of a migrated database: which
// messages count as one, who may send one, and what each entry does.

#include "session/Hl7MessageReceiver.h"

#include "MainDatabase.h"
#include "MisshapenVariants.h"

#include "json/qt-json/Json.h"

#include <QSqlQuery>
#include <QSqlRecord>

namespace {

using kivo::test::LogCapture;
using kivo::test::TempHome;

constexpr char Service[] = "notifier";

// Gives each test a migrated database copy and a receiver bound to it, whose service name comes
// from a callback that returns "notifier". Tests reach the receiver in two ways: deliver() goes
// through the message entry point with its checks of type, command, subject and sender, while
// processHl7Message() takes the bare entry list and returns counters.
class Hl7MessageReceiverTest : public kivo::test::MainDatabaseTest
{
protected:
    void SetUp() override
    {
        MainDatabaseTest::SetUp();
        // The database has to be open before setDatabase() below can hand its connection to the
        // receiver.
        openMigratedCopy();
        receiver = std::make_unique<Hl7MessageReceiver>([] { return QString::fromLatin1(Service); });
        receiver->setDatabase(m_database->database());
        // Cleared last, so that lines logged during setup cannot satisfy or break a test's log
        // checks.
        LogCapture::instance().clear();
    }

    void TearDown() override
    {
        // The receiver holds the connection handed over in SetUp(), so it goes before the base
        // class tears down.
        receiver.reset();
        MainDatabaseTest::TearDown();
    }

    // Wraps a JSON list in the envelope of an acceptable census message. Malformed JSON fails the
    // test at the EXPECT but does not stop it, and the text is printed to show which list was
    // wrong.
    static QVariantMap census(const char* entries)
    {
        bool ok = false;
        const QVariant data = Json::parse(QString::fromUtf8(entries), ok);
        EXPECT_TRUE(ok) << entries;
        return {{QStringLiteral("Type"), QStringLiteral("a2a")},
                {QStringLiteral("Command"), QStringLiteral("hl7message")},
                {QStringLiteral("Subject"), QStringLiteral("census")},
                {QStringLiteral("Data"), data}};
    }

    // Sends as the service itself unless a test names another sender, so a message dropped under
    // the default was not dropped for its sender.
    void deliver(const QVariantMap& message, const QString& from = QString::fromLatin1(Service))
    {
        receiver->onJsonMessageReceived(QStringLiteral("u1"), from, message,
                                        {{QStringLiteral("Call-ID"), QStringLiteral("call-1")}});
    }

    // "uuid:last name:gender" of every patient row, in uuid order.
    QStringList patients()
    {
        // In SQLite a NULL operand makes the whole concatenation NULL, so IFNULL keeps a row with
        // a missing column readable in a failure. Gender comes back as a number: "F" is stored as
        // 70, the character code of F.
        QSqlQuery query(m_database->database());
        EXPECT_TRUE(query.exec(QStringLiteral(
            "SELECT IFNULL(patient_uuid, '<null>') || ':' || IFNULL(last_name, '<null>') || ':' || "
            "IFNULL(gender, '<null>') FROM patient ORDER BY patient_uuid")));
        QStringList rows;
        while (query.next())
            rows << query.value(0).toString();
        return rows;
    }

    // The table name is joined into the SQL because a name cannot be bound as a parameter, so pass
    // literals. The -1 for a missing result cannot be mistaken for an expected count of 0.
    int count(const char* table)
    {
        QSqlQuery query(m_database->database());
        EXPECT_TRUE(query.exec(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table)));
        return query.next() ? query.value(0).toInt() : -1;
    }

    std::unique_ptr<Hl7MessageReceiver> receiver;
};

// One admission with no dischargeDate, so applying it stores patient p-1. Later tests rely on its
// email and dob being set.
constexpr char Admission[] = R"([{"admitDate":"2024-03-01T08:30:00","room":"4B-12","mrn":"MRN-1",
    "patient":{"firstName":"Zelphine","lastName":"Quarrington","gender":"F","email":"z@mail.example",
               "dob":"1951-07-23","uuid":"p-1"},
    "admittingPhysician":{"name":"Dr. Brandt","npi":"1093817465"},
    "facility":{"name":"Riverside General","npi":"1999999999"},
    "metadata":{"uuid":"m-1","author":"u9","seq":1}}])";

TEST_F(Hl7MessageReceiverTest, OnlyACensusListIsTaken)
{
    // Each case spoils one member of an otherwise acceptable message, so a row that appears points
    // to that one check. An invalid QVariant means the member is removed; an empty QVariantList is
    // still valid and is inserted.
    const struct
    {
        const char* name;
        const char* member;
        QVariant value;
    } cases[] = {
        {"a capital Census", "Subject", QStringLiteral("Census")},
        {"another subject", "Subject", QStringLiteral("adt")},
        {"a type in capitals", "Type", QStringLiteral("A2A")},
        {"a person's message", "Type", QStringLiteral("p2p")},
        {"another command", "Command", QStringLiteral("change-notification")},
        {"a command in other case", "Command", QStringLiteral("HL7message")},
        {"no command", "Command", QVariant()},
        {"data that is an object", "Data", census(Admission).value(QStringLiteral("Data")).toList().first()},
        {"data that is empty", "Data", QVariantList()},
        {"no data", "Data", QVariant()},
    };
    for (const auto& c : cases) {
        // Built afresh for each case, so the change made by one does not carry over to the next.
        QVariantMap message = census(Admission);
        if (c.value.isValid())
            message.insert(QLatin1String(c.member), c.value);
        else
            message.remove(QLatin1String(c.member));
        deliver(message);
        EXPECT_EQ(count("patient"), 0) << c.name;
    }
    // The unspoiled message must store its patient; without this, a receiver that ignored
    // everything would pass the loop above.
    deliver(census(Admission));
    EXPECT_EQ(patients(), QStringList{QStringLiteral("p-1:Quarrington:70")});
    // The census itself, its physicians and its metadata are read and dropped.
    EXPECT_EQ(count("census"), 0);
    EXPECT_EQ(count("physician"), 0);
}

TEST_F(Hl7MessageReceiverTest, EntriesApplyInTheirOrder)
{
    // Admitted then discharged in one list: gone. Discharged then admitted
    // again: stored. A discharge of someone never stored adds no one.
    const Hl7MessageReceiver::Outcome outcome = receiver->processHl7Message(census(R"([
        {"admitDate":"2024-03-01T08:30:00","patient":{"lastName":"Gone","gender":"M","uuid":"p-1"}},
        {"admitDate":"2024-03-01T08:30:00","dischargeDate":"2024-03-02T09:00:00Z","patient":{"uuid":"p-1"}},
        {"admitDate":"2024-03-01T08:30:00","dischargeDate":"2024-03-02T09:00:00","patient":{"uuid":"p-2"}},
        {"admitDate":"2024-03-03T08:30:00","patient":{"lastName":"Back","gender":"male","uuid":"p-2"}},
        {"admitDate":"2024-03-01T08:30:00","dischargeDate":"2024-03-02T09:00:00","patient":{"uuid":"p-3"}},
        {"admitDate":"2024-03-01T08:30:00","dischargeDate":"not a date","patient":{"lastName":"Kept","uuid":"p-4"}}
    ])")
                                                                                .value(QStringLiteral("Data"))
                                                                                .toList());
    EXPECT_TRUE(outcome.committed);
    // Counts operations, not remaining rows: p-1, p-2 and p-4 were each stored once, though p-1 is
    // gone at the end. The unreadable dischargeDate of p-4 does not count as a discharge.
    EXPECT_EQ(outcome.stored, 3);
    // Only p-1 had a row to delete. The discharges of p-2 and p-3 found none, and they are counted
    // neither here nor as skipped.
    EXPECT_EQ(outcome.removed, 1);
    EXPECT_EQ(outcome.skipped, 0);
    EXPECT_EQ(outcome.failed, 0);
    // "male" gives 77, the code of M, just as "M" would; p-4 has no gender and gets 85, the code
    // of U.
    EXPECT_EQ(patients(), (QStringList{QStringLiteral("p-2:Back:77"), QStringLiteral("p-4:Kept:85")}));
}

TEST_F(Hl7MessageReceiverTest, ALaterListOverwritesThePatientWholly)
{
    deliver(census(Admission));
    deliver(census(R"([{"admitDate":"2024-03-05T08:30:00",
        "patient":{"firstName":"Zelphine","lastName":"Quarrington-Hale","gender":"f","uuid":"p-1"}}])"));
    // Still a single row, because the uuid decides which patient is meant. The lower-case "f" maps
    // to 70 as "F" does.
    EXPECT_EQ(patients(), QStringList{QStringLiteral("p-1:Quarrington-Hale:70")});
    QSqlQuery query(m_database->database());
    // The first list set both email and dob, so finding NULL here proves they were cleared and not
    // merely never written.
    ASSERT_TRUE(query.exec(QStringLiteral("SELECT COUNT(*) FROM patient WHERE email IS NULL AND "
                                          "date_of_birth IS NULL AND first_name = 'Zelphine'")));
    ASSERT_TRUE(query.next());
    EXPECT_EQ(query.value(0).toInt(), 1) << "what the later list lacks is NULL";
}

TEST_F(Hl7MessageReceiverTest, EntriesThatNameNoPatientLeaveNoRow)
{
    const Hl7MessageReceiver::Outcome outcome = receiver->processHl7Message(census(R"([
        "p-1", 17, null, [{"patient":{"uuid":"p-1"}}],
        {"admitDate":"2024-03-01T08:30:00"},
        {"admitDate":"2024-03-01T08:30:00","patient":"p-1"},
        {"admitDate":"2024-03-01T08:30:00","patient":{}},
        {"admitDate":"2024-03-01T08:30:00","patient":{"lastName":"No uuid","gender":"F"}},
        {"admitDate":"2024-03-01T08:30:00","patient":{"lastName":"Blank uuid","uuid":"  "}},
        {"dischargeDate":"2024-03-02T09:00:00","patient":{"lastName":"No uuid"}}
    ])")
                                                                                .value(QStringLiteral("Data"))
                                                                                .toList());
    // Four entries are not objects and six are objects without a usable patient uuid, which makes
    // ten. A uuid of blanks counts as missing, and a discharge needs one as much as an admission
    // does.
    EXPECT_EQ(outcome.skipped, 10);
    EXPECT_EQ(outcome.stored + outcome.removed + outcome.failed, 0);
    EXPECT_EQ(count("patient"), 0);
    // The same list again still adds no one.
    deliver(census(R"([{"admitDate":"2024-03-01T08:30:00","patient":{"lastName":"No uuid","gender":"F"}}])"));
    EXPECT_EQ(count("patient"), 0);
}

TEST_F(Hl7MessageReceiverTest, OnlyTheServiceAndTheConfiguredSendersChangeThePatients)
{
    deliver(census(Admission), QStringLiteral("u2"));
    deliver(census(Admission), QString());
    // No senders are configured yet, so neither a stranger nor an empty sender may store anything.
    EXPECT_EQ(count("patient"), 0);
    bool warned = false;
    for (const kivo::test::CapturedLine& line : LogCapture::instance().lines()) {
        // Patient names must stay out of the log even when the list is dropped; the warning names
        // the sender instead.
        EXPECT_FALSE(line.text.contains(QStringLiteral("Quarrington"))) << line.text.toStdString();
        warned = warned || (line.text.contains(QStringLiteral("Dropping a census list")) &&
                            line.text.contains(QStringLiteral("u2")));
    }
    EXPECT_TRUE(warned);

    // Set after the receiver was built, and the same receiver accepts hl7-feed below, so the list
    // is not fixed at construction. Blanks around the names are trimmed.
    TempHome::setInstallerValue(QLatin1String(Hl7MessageReceiver::CensusSendersKey),
                                QStringLiteral(" hl7-feed , adt-2"));
    EXPECT_EQ(Hl7MessageReceiver::configuredSenders(), (QStringList{"hl7-feed", "adt-2"}));
    EXPECT_TRUE(receiver->isAcceptedSender(QStringLiteral("adt-2")));
    EXPECT_FALSE(receiver->isAcceptedSender(QStringLiteral("u2")));
    deliver(census(Admission), QStringLiteral("hl7-feed"));
    EXPECT_EQ(count("patient"), 1);

    // The row stored just above makes this meaningful: its removal shows that configuring senders
    // does not shut out the service. It also shows that a discharge needs no admitDate.
    deliver(census(R"([{"dischargeDate":"2024-03-02T09:00:00","patient":{"uuid":"p-1"}}])"));
    EXPECT_EQ(count("patient"), 0) << "the service itself";

    // Before the SIP layer names the service, no one passes for it.
    Hl7MessageReceiver unnamed([] { return QString(); });
    // Both the service name and the sender are empty here, so a bare comparison of the two would
    // match.
    EXPECT_FALSE(unnamed.isAcceptedSender(QString()));
    EXPECT_TRUE(unnamed.isAcceptedSender(QStringLiteral("hl7-feed")));
}

// An entry with a member of a type the readers cannot take is refused: read
// as empty, the member would be stored over the patient's.
TEST_F(Hl7MessageReceiverTest, AnEntryWithAMemberOfTheWrongTypeLeavesThePatientAsStored)
{
    const QVariantMap entry =
        census(R"([{"admitDate":"2024-03-01T08:30:00Z","room":"12","mrn":"M1","type":"Consult",
        "patient":{"uuid":"p-1","firstName":"Ann","lastName":"Doe","middleName":"B","dob":"1960-02-03",
                   "race":"R","gender":"F","email":"e","phone":"p","insurance":"i"},
        "admittingPhysician":{"name":"Dr A","npi":"1"},"referringPhysician":{"name":"Dr R"},
        "activePhysician":{"name":"Dr C"},"facility":{"name":"F","npi":"2"},
        "metadata":{"uuid":"m","author":"u1","rev":"r","seq":3,"version":2}}])")
            .value(QStringLiteral("Data"))
            .toList()
            .first()
            .toMap();
    // A row must exist first, since the test is about what a bad entry does to data already
    // stored.
    ASSERT_EQ(receiver->processHl7Message({entry}).stored, 1);
    // Flattens all columns of all patients into one list, so a change to any of them, or an added
    // or lost row, shows up in the comparison.
    const auto stored = [this] {
        QSqlQuery query(m_database->database());
        EXPECT_TRUE(query.exec(QStringLiteral("SELECT * FROM patient ORDER BY id")));
        QStringList values;
        while (query.next())
            for (int i = 0; i < query.record().count(); ++i)
                values << query.value(i).toString();
        return values;
    };
    const QStringList before = stored();
    std::vector<kivo::test::Misshapen> rows = kivo::test::misshapenVariants(entry);
    // The entry has no dischargeDate, so this variant is added by hand. Read as absent, the list
    // would store the patient again; read as its inner date, it would delete the patient.
    QVariantMap discharged = entry;
    discharged.insert(QStringLiteral("dischargeDate"), QVariantList{QStringLiteral("2024-03-09")});
    rows.push_back({QStringLiteral("dischargeDate"), QStringLiteral("dischargeDate"), discharged});
    for (const kivo::test::Misshapen& row : rows) {
        // The variants run one after another against the same row with no reset, which works
        // because each must leave it untouched.
        const Hl7MessageReceiver::Outcome outcome = receiver->processHl7Message({row.record});
        EXPECT_EQ(outcome.stored + outcome.removed, 0) << row.place.toStdString();
        // Either counter will do, but the entry must be counted exactly once and not vanish
        // silently.
        EXPECT_EQ(outcome.refused + outcome.skipped, 1) << row.place.toStdString();
        EXPECT_EQ(stored(), before) << row.place.toStdString();
    }
}

} // namespace
