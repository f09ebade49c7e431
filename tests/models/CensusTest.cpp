// The HL7 census records read from and written to the JSON objects of a census
// list, their validity, and the medical record numbers.

#include "models/Census.h"
#include "models/Appointment.h"
#include "json/qt-json/Json.h"

#include "QtMessageCapture.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>

#include <mutex>
#include <thread>
#include <vector>

namespace {

// Text that does not parse fails the test but still yields a map, an empty one. Valid JSON that is
// not an object also comes back empty, and without a failure.
QVariantMap object(const char* json)
{
    bool ok = false;
    const QVariant value = Json::parse(QString::fromUtf8(json), ok);
    EXPECT_TRUE(ok) << json;
    return value.toMap();
}

// Maps are compared as JSON text: a QVariantMap is sorted by key, so equal content gives equal
// text whatever the order of insertion, and a failed comparison prints readable JSON.
std::string text(const QVariantMap& map)
{
    return Json::toJson(map).toStdString();
}

// What a census object with nothing in it is written back as.
QVariantMap emptyCensus()
{
    // These members are written even when nothing was read into them. Others that the rows below
    // use, such as room, mrn, dischargeDate and metadata, are left out when they have no value.
    return object(R"({"admitDate":"","type":"Admit",
                      "admittingPhysician":{"name":"","npi":""},
                      "facility":{"name":"","npi":""},
                      "patient":{"firstName":"","lastName":"","gender":"U"}})");
}

TEST(CensusTest, ACensusObjectIsWrittenBackAsItWasMeant)
{
    // The type is matched with its case, so consult in lower case falls back to Admit. Times keep
    // the zone they came with and lose fractions of a second: .250Z is written as Z. A birth date
    // keeps its written day and is not converted, because 23:30 UTC on 1 March is already 2 March
    // in a zone two hours ahead. metadata depends on its uuid, and a referring physician on the
    // NPI, even when a name is given.
    const struct
    {
        const char* name;
        const char* input;
        // Members of the written object beyond those of an empty census;
        // null replaces one.
        const char* written;
    } cases[] = {
        {"a consult in lower case is an admission", R"({"type":"consult"})", R"({})"},
        {"no type is an admission", R"({"room":"4B"})", R"({"room":"4B"})"},
        {"a consult", R"({"type":"Consult"})", R"({"type":"Consult"})"},
        {"a local admission time stays local", R"({"admitDate":"2024-03-01T08:30:00"})",
         R"({"admitDate":"2024-03-01T08:30:00"})"},
        {"UTC and an offset keep their zones, to whole seconds",
         R"({"admitDate":"2024-03-01T08:30:00.250Z","dischargeDate":"2024-03-04T12:00:00+02:00"})",
         R"({"admitDate":"2024-03-01T08:30:00Z","dischargeDate":"2024-03-04T12:00:00+02:00"})"},
        {"an unreadable discharge date is none", R"({"dischargeDate":"next week"})", R"({})"},
        {"a birth date with a time and a zone keeps the date as written",
         R"({"patient":{"firstName":"Ann","lastName":"Lee","dob":"1950-03-01T23:30:00Z","gender":"f"}})",
         R"({"patient":{"firstName":"Ann","lastName":"Lee","dob":"1950-03-01","gender":"F"}})"},
        {"a birth date in another format is none", R"({"patient":{"dob":"03/01/1950","uuid":"p-1"}})",
         R"({"patient":{"firstName":"","lastName":"","gender":"U","uuid":"p-1"}})"},
        {"numbers are read as their text", R"({"room":12,"mrn":4711,"patient":{"phone":5550142}})",
         R"({"room":"12","mrn":"4711","patient":{"firstName":"","lastName":"","gender":"U","phone":"5550142"}})"},
        {"a physician with only a name and an NPI is written as exactly those",
         R"({"activePhysician":{"name":"Dr. Brandt","npi":"1093817465","email":""}})",
         R"({"activePhysician":{"name":"Dr. Brandt","npi":"1093817465"}})"},
        {"a referring physician whose NPI is blank is no one",
         R"({"referringPhysician":{"name":"Dr. Asante","npi":"   "}})", R"({})"},
        {"physician details", R"({"admittingPhysician":{"name":"H","npi":"1","fax":"555","zip":"02114"}})",
         R"({"admittingPhysician":{"name":"H","npi":"1","fax":"555","zip":"02114"}})"},
        {"metadata with a uuid", R"({"metadata":{"uuid":"m-1","author":"u9","seq":3}})",
         R"({"metadata":{"uuid":"m-1","author":"u9","seq":3}})"},
        {"metadata without a uuid is dropped", R"({"metadata":{"author":"u9","seq":3}})", R"({})"},
        {"objects where texts belong read as empty", R"({"room":{"a":1},"mrn":[1],"patient":"p-1"})",
         R"({})"},
    };
    for (const auto& c : cases) {
        // Starts from the empty census and replaces whole members, without merging inside them. A
        // row that changes patient must therefore list firstName, lastName and gender too, even
        // when they keep their defaults.
        QVariantMap expected = emptyCensus();
        const QVariantMap changes = object(c.written);
        for (auto it = changes.begin(); it != changes.end(); ++it)
            expected.insert(it.key(), it.value());
        const Census census = Census::fromVariant(object(c.input));
        EXPECT_EQ(text(census.toVariant()), text(expected)) << c.name;
        // What was written reads back to the same.
        EXPECT_EQ(text(Census::fromVariant(census.toVariant()).toVariant()), text(expected)) << c.name;
        EXPECT_EQ(census.toJson(), Json::toJson(census.toVariant())) << c.name;
    }
}

TEST(CensusTest, GenderIsReadWhateverItsCaseAndUnknownIsKeptAsSuch)
{
    // Letters and whole words are accepted in upper or lower case and with blanks around them, but
    // Mister shows that the first letter is not enough. 77 is the character code of M, yet a
    // number counts as its text and gives U.
    const struct
    {
        const char* gender;
        int code;
        const char* written;
    } cases[] = {
        {R"("M")", 'M', "M"}, {R"("m")", 'M', "M"},      {R"("male")", 'M', "M"},   {R"(" Male ")", 'M', "M"},
        {R"("F")", 'F', "F"}, {R"("f")", 'F', "F"},      {R"("FEMALE")", 'F', "F"}, {R"("U")", 'U', "U"},
        {R"("X")", 'U', "U"}, {R"("")", 'U', "U"},       {R"(77)", 'U', "U"},       {R"(null)", 'U', "U"},
        {R"({})", 'U', "U"},  {R"("Mister")", 'U', "U"},
    };
    for (const auto& c : cases) {
        const QByteArray json =
            QByteArray(R"({"firstName":"Ann","lastName":"Lee","gender":)") + c.gender + '}';
        const Patient patient = Patient::fromVariant(object(json.constData()));
        EXPECT_EQ(patient.gender, c.code) << c.gender;
        EXPECT_EQ(patient.toVariant().value(QStringLiteral("gender")).toString(), QLatin1String(c.written))
            << c.gender;
        // Both names are present in these rows, so the gender alone decides validity; an unknown
        // one makes the patient invalid but not null.
        EXPECT_EQ(patient.isValid(), c.code != 'U') << c.gender;
        EXPECT_FALSE(patient.isNull()) << c.gender;
    }
    const QVariantMap missing = Patient::fromVariant(object(R"({"lastName":"Lee"})")).toVariant();
    EXPECT_EQ(missing.value(QStringLiteral("gender")).toString(), QStringLiteral("U"));
    EXPECT_EQ(Patient().toVariant().value(QStringLiteral("gender")).toString(), QStringLiteral("U"));
}

TEST(CensusTest, ValidityNeedsTheNamesAndNumbersThatMakeARecordUsable)
{
    Patient blank = Patient::fromVariant(object(R"({"firstName":"Ann","lastName":"   ","gender":"F"})"));
    EXPECT_FALSE(blank.isEmpty()) << "blanks are a last name";
    EXPECT_FALSE(blank.isValid());
    EXPECT_TRUE(Patient().isNull());
    EXPECT_TRUE(Patient().isEmpty());

    // A complete record. The rows below break it one member at a time, so each failure has a
    // single cause.
    const QVariantMap whole = object(R"({"admitDate":"2024-03-01T08:30:00",
        "admittingPhysician":{"name":"Dr. Brandt","npi":"1093817465"},
        "patient":{"firstName":"Ann","lastName":"Lee","gender":"F","uuid":"p-1"},
        "facility":{"name":"Riverside General","npi":"1999999999"}})");
    EXPECT_TRUE(Census::fromVariant(whole).isValid());
    EXPECT_FALSE(Census::fromVariant(whole).isNull());
    const struct
    {
        const char* name;
        const char* key;
        const char* value;
    } breaking[] = {
        {"no admission date", "admitDate", R"("")"},
        {"an admitting physician without an NPI", "admittingPhysician", R"({"name":"Dr. Brandt","npi":" "})"},
        {"a patient of unknown gender", "patient", R"({"firstName":"Ann","lastName":"Lee"})"},
        {"a facility without a name", "facility", R"({"name":" ","npi":"1999999999"})"},
    };
    for (const auto& b : breaking) {
        QVariantMap map = whole;
        map.insert(QLatin1String(b.key), Json::parse(QString::fromUtf8(b.value)));
        const Census census = Census::fromVariant(map);
        EXPECT_FALSE(census.isValid()) << b.name;
        // isNull follows the admission date alone: the first row gives a null census, while the
        // other three are invalid but not null.
        EXPECT_EQ(census.isNull(), census.admitDate.isNull()) << b.name;
    }
    EXPECT_TRUE(Census().isNull());

    // An empty NPI does not make a nurse invalid, whereas a name with nothing else does. On
    // writing, the empty npi is dropped and fax does not appear at all.
    const Nurse nurse = Nurse::fromVariant(object(R"({"name":"Kim","npi":"","email":"kim@h.example",
                                                       "facilityNpi":"1999999999","fax":"555"})"));
    EXPECT_TRUE(nurse.isValid());
    EXPECT_EQ(nurse.toJson(),
              QStringLiteral(R"({"email":"kim@h.example","facilityNpi":"1999999999","name":"Kim"})"));
    EXPECT_TRUE(Nurse().isNull());
    EXPECT_FALSE(Nurse::fromVariant(object(R"({"name":"Kim"})")).isValid());
}

// A date the list cannot give is said on the debug output, without the text:
// a date of a stay is health data.
TEST(CensusTest, AnUnreadableAdmissionDateIsToldWithoutItsText)
{
    QStringList lines;
    Census census;
    {
        kivo::test::QtMessageCapture capture;
        census = Census::fromVariant(object(R"({"admitDate":"admitted 3/1 by Dr. Who"})"));
        Census::fromVariant(object(R"({"dischargeDate":"soon","patient":{"dob":"long ago"}})"));
        lines = capture.messages();
    }
    EXPECT_FALSE(census.admitDate.isValid());
    // One line for each record, both about the admission date. The ASSERT stops the test before
    // lines[0] and lines[1] are read from a shorter list.
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("Cannot parse date:"))) << lines[0].toStdString();
    EXPECT_FALSE(lines[0].contains(QStringLiteral("Dr. Who"))) << lines[0].toStdString();
    // The second list lacks only the admission date: no further line for
    // the discharge date or the birth date.
    EXPECT_TRUE(lines[1].contains(QStringLiteral("of 0 characters"))) << lines[1].toStdString();
}

TEST(CensusTest, AnAppointmentKeepsTheZoneItsTimeWasGivenIn)
{
    // UTC, an offset and a local time without a zone must come back as given, since converting
    // would lose which clock was meant: 10:30 at -05:00 is 15:30 UTC. An unreadable time is
    // written as an empty string.
    const struct
    {
        const char* given;
        const char* written;
    } cases[] = {
        {"2024-05-01T10:30:00Z", "2024-05-01T10:30:00Z"},
        {"2024-05-01T10:30:00-05:00", "2024-05-01T10:30:00-05:00"},
        {"2024-05-01T10:30:00", "2024-05-01T10:30:00"},
        {"tomorrow", ""},
    };
    for (const auto& c : cases) {
        // The record is complete except for dateTime, which is inserted below, so the time alone
        // decides whether the appointment is valid or null.
        QVariantMap map = object(R"({"duration":45,"procedure":"MRI","surgeon":"Dr. Who",
            "provider":{"name":"Dr. Brandt","npi":"1093817465"},
            "patient":{"firstName":"Ann","lastName":"Lee","gender":"F"},
            "facility":{"name":"Riverside General","npi":"1999999999"},
            "nurse":{"name":"Kim"}})");
        map.insert(QStringLiteral("dateTime"), QString::fromLatin1(c.given));
        const Appointment appointment = Appointment::fromVariant(map);
        const QVariantMap written = appointment.toVariant();
        EXPECT_EQ(written.value(QStringLiteral("dateTime")).toString(), QLatin1String(c.written)) << c.given;
        EXPECT_EQ(appointment.isValid(), *c.written != '\0') << c.given;
        EXPECT_EQ(appointment.isNull(), *c.written == '\0') << c.given;
        EXPECT_EQ(written.value(QStringLiteral("duration")), QVariant(45));
        EXPECT_EQ(written.value(QStringLiteral("surgeon")).toString(), QStringLiteral("Dr. Who"));
        EXPECT_EQ(text(written.value(QStringLiteral("nurse")).toMap()), R"({"name":"Kim"})");
        EXPECT_FALSE(written.contains(QStringLiteral("room")));
    }
    const QVariantMap empty = Appointment::fromVariant(QVariantMap()).toVariant();
    EXPECT_EQ(empty.value(QStringLiteral("procedure")), QVariant(QString()));
    EXPECT_EQ(empty.value(QStringLiteral("duration")), QVariant(0));
}

TEST(CensusTest, MedicalRecordNumbersCountOnFromTheSourcePart)
{
    // A number has 20 upper-case hex digits. Digits 9 to 16 begin the MD5 of the source part and
    // the last four are the counter.
    static const QRegularExpression form(QStringLiteral("^[0-9A-F]{20}$"));
    // The source part and the counter belong to Census as a whole, not to an instance, so this
    // call affects numbers drawn anywhere in the process.
    Census::setMrnSourcePart(QStringLiteral("abc"));
    const QString first = Census::generateMrn();
    ASSERT_TRUE(form.match(first).hasMatch()) << first.toStdString();
    // MD5 of "abc": 900150983cd24fb0d6963f7d28e17f72.
    EXPECT_EQ(first.mid(8, 8), QStringLiteral("90015098"));

    // The counter runs 1 ... 65534, then 0.
    QString mrn = first;
    // Reads the counter out of the number instead of assuming that it starts at 1, then draws
    // until it stands at 65534, FFFE in hex. The next draw wraps to 0000, so FFFF does not occur.
    for (unsigned counter = first.right(4).toUInt(nullptr, 16); counter != 65534; ++counter)
        mrn = Census::generateMrn();
    EXPECT_EQ(mrn.right(4), QStringLiteral("FFFE"));
    EXPECT_EQ(Census::generateMrn().right(4), QStringLiteral("0000"));
    EXPECT_EQ(Census::generateMrn().right(4), QStringLiteral("0001"));

    // Threads at once never draw the same number within a turn of the counter.
    std::vector<std::thread> threads;
    std::mutex mutex;
    QSet<QString> drawn;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Numbers are collected without the lock, so the threads meet inside generateMrn
            // itself; the mutex guards drawn alone.
            QStringList mine;
            // The right 12 digits are the digest part and the counter. Leaving out the first eight
            // keeps a difference there from hiding a counter value drawn twice.
            for (int i = 0; i < 2000; ++i)
                mine << Census::generateMrn().right(12);
            std::lock_guard<std::mutex> lock(mutex);
            for (const QString& m : mine)
                drawn.insert(m);
        });
    for (std::thread& thread : threads)
        thread.join();
    // 4 times 2000 draws stay well below the 65535 values of one turn, so the numbers must all be
    // distinct; a repeat would shrink the set.
    EXPECT_EQ(drawn.size(), 8000);

    Census::setMrnSourcePart(QStringLiteral("another source"));
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayLiteral("another source"), QCryptographicHash::Md5)
            .toHex()
            .toUpper();
    EXPECT_EQ(Census::generateMrn().mid(8, 8).toLatin1(), digest.left(8));
}

} // namespace
