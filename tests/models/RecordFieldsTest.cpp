// Every desktop record reader notes a member of a type it cannot take: the
// callers that merge a record into a stored row refuse it then, rather than
// store the empty value it reads as. The rows are made from a full record
// of each reader, every member at every depth given another type.
#include "models/RecordFields.h"
#include "models/Census.h"
#include "models/KivoGroup.h"
#include "models/KivoRole.h"
#include "models/KivoUser.h"
#include "models/OnCallGroup.h"
#include "json/qt-json/Json.h"

#include "MisshapenVariants.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

QVariantMap recordFrom(const char* json)
{
    bool ok = false;
    const QVariant value = Json::parse(QString::fromUtf8(json), ok);
    EXPECT_TRUE(ok) << json;
    return value.toMap();
}

// A reader and a record of it holding every member it takes, once.
struct RecordReader
{
    // Put in front of each failure message, to tell which reader missed a member.
    const char* name;
    // Variants are made only from members present here, so one that a reader takes but this text
    // lacks goes untested. Add new members here along with the reader.
    const char* full;
    // What the reader notes of the record.
    std::function<QStringList(const QVariantMap&)> misread;
};

// Turns a reader that reports through an out-parameter into one that returns its notes. The record
// it builds is dropped, and every call starts with an empty list, so the notes of one variant
// can't count for the next.
template <typename Record>
std::function<QStringList(const QVariantMap&)> notedBy(Record (*read)(const QVariantMap&, QStringList*))
{
    // The function pointer is captured by value, since the lambda is kept in recordReaders long
    // after this call has returned.
    return [read](const QVariantMap& map) {
        QStringList misread;
        read(map, &misread);
        return misread;
    };
}

// Within each row the adjacent raw strings join into one JSON text, so the comma between two
// members has to stand inside one of the pieces.
const RecordReader recordReaders[] = {
    {"user",
     R"({"kivo_id":"u1","first_name":"Ann","middle":"B","last_name":"Doe","address":"1 Main St","city":"C",)"
     R"("state":"S","zip":"Z","mobile":"M","phone":"P","fax":"F","profession":"MD","credentials":"Dr",)"
     R"("taxonomy_code":"T","npi":"N","primary_email":"ann@example.test","avatar":"a.png",)"
     R"("presence_status":"away","presence_message":"busy","forwarding_kivo_id":"u2","user_status":"active",)"
     R"("service":false,"pager_user":false,"pager_info":"pi"})",
     notedBy(&KivoUser::fromMap)},
    {"group",
     R"({"kivo_id":"g1","name":"Ward","acronym":"W","address":"A","city":"C","state":"S","zip":"Z",)"
     R"("phone":"P","fax":"F","taxonomy_code":"T","npi":"N","belongs":true,"open_membership":false,)"
     R"("can_broadcast":true,"can_group_message":true,"role_type":false,"oncall_type":false,)"
     R"("parent_group":{"kivo_id":"g0"}})",
     notedBy(&KivoGroup::fromMap)},
    {"role",
     R"({"kivo_id":"r1","name":"Nurse","acronym":"RN","parent_group":{"kivo_id":"g0","name":"H","acronym":"H"}})",
     notedBy(&KivoRole::fromMap)},
    {"on-call group",
     R"({"kivo_id":"oc1","name":"Night","last_updated_epoch":5,"members":["u1"],)"
     R"("member_notes":[{"kivo_id":"u1","notes":[{"author":"u2","note":"pager"}]}],)"
     R"("shifts":[{"name":"N","start_date":"2024-01-01","end_date":"2024-12-31","primary_members":["u1"],)"
     R"("backup_members":["u2"],"schedules":[{"enabled":true,"week_day":"Mon","start_time":"08:00",)"
     R"("end_time":"17:00"}],"overrides":[{"enabled":true,"date":"2024-02-01","start_time":"09:00",)"
     R"("end_time":"10:00","primary_members":["u3"],"backup_members":["u4"],"notes":"n"}]}]})",
     [](const QVariantMap& map) {
         // This reader gives one reason as a string, empty when nothing is wrong. Wrapping it as a
         // list of none or one lets the same checks run on it as on the others; the reason must
         // still contain the key of the bad member.
         const QString why = OnCallGroup::malformation(map);
         return why.isEmpty() ? QStringList() : QStringList{why};
     }},
    {"census entry",
     R"({"admitDate":"2024-03-01T08:30:00Z","dischargeDate":"2024-03-09","room":"12","mrn":"M1","type":"Consult",)"
     R"("patient":{"uuid":"p1","firstName":"Ann","lastName":"Doe","middleName":"B","dob":"1960-02-03",)"
     R"("race":"R","gender":"F","email":"e","phone":"p","insurance":"i"},)"
     R"("admittingPhysician":{"name":"Dr A","npi":"1","email":"e","specialty":"s","phone":"p","fax":"f",)"
     R"("mobile":"m","address":"a","city":"c","state":"s","zip":"z"},"referringPhysician":{"name":"Dr R"},)"
     R"("activePhysician":{"name":"Dr C"},"facility":{"name":"F","npi":"2","phone":"p","address":"a",)"
     R"("city":"c","state":"s","zip":"z"},"metadata":{"uuid":"m","author":"u1","rev":"r","seq":3,"version":2}})",
     notedBy(&Census::fromVariant)},
};

// Each reader first has to accept its full record without a note. Only then does a note on a
// variant show that the changed member caused it.
TEST(RecordFieldsTest, EveryMemberTheReadersTakeOfAnotherTypeIsNoted)
{
    for (const RecordReader& reader : recordReaders) {
        const QVariantMap full = recordFrom(reader.full);
        EXPECT_EQ(reader.misread(full), QStringList()) << reader.name << ": the full record";
        for (const kivo::test::Misshapen& row : kivo::test::misshapenVariants(full)) {
            const QStringList misread = reader.misread(row.record.toMap());
            // ASSERT leaves the whole test at the first variant that goes unnoted, so later
            // variants and readers are not tried in that run.
            ASSERT_FALSE(misread.isEmpty()) << reader.name << " " << row.place.toStdString();
            // The key is searched for within the joined notes, so a note may say more than the
            // bare key.
            EXPECT_TRUE(misread.join(' ').contains(row.key))
                << reader.name << " " << row.place.toStdString() << ": " << misread.join(' ').toStdString();
        }
    }
}

// All reads share one list of notes, which is never cleared. The accepted reads therefore come
// first and must leave it empty, and the refused ones are compared at the end in the order they
// were made.
TEST(RecordFieldsTest, WhatEachReadingTakesAndNullIsNoValue)
{
    QStringList misread;
    const RecordFields fields(
        recordFrom(
            R"({"t":"a","n":7,"w":1e3,"f":1.5,"b":true,"z":0,"o":{"k":"v"},"l":["x",2],"s":"12","null":null})"),
        &misread);
    EXPECT_EQ(fields.text("t"), QStringLiteral("a"));
    EXPECT_EQ(fields.text("n"), QStringLiteral("7")) << "a whole number is a text";
    EXPECT_EQ(fields.text("w"), QStringLiteral("1000")) << "written in decimal";
    EXPECT_TRUE(fields.flag("b"));
    EXPECT_EQ(fields.integer("n"), 7);
    EXPECT_EQ(fields.integer("w"), 1000);
    EXPECT_EQ(fields.inner("o").text("k"), QStringLiteral("v"));
    EXPECT_EQ(fields.texts("l"), (QStringList{QStringLiteral("x"), QStringLiteral("2")}));
    // A null member and a missing one behave alike: has() is false, each reading gives its empty
    // value, and nothing is noted.
    for (const char* key : {"null", "absent"}) {
        EXPECT_FALSE(fields.has(key));
        EXPECT_TRUE(fields.text(key).isEmpty());
        EXPECT_FALSE(fields.flag(key));
        EXPECT_EQ(fields.integer(key), 0);
        EXPECT_TRUE(fields.object(key).isEmpty());
        EXPECT_TRUE(fields.list(key).isEmpty());
    }
    EXPECT_EQ(misread, QStringList());

    // A number is no boolean, a fraction or a text of digits no whole number,
    // a fraction no id.
    EXPECT_TRUE(fields.text("b").isEmpty());
    EXPECT_TRUE(fields.text("f").isEmpty());
    EXPECT_FALSE(fields.flag("t"));
    // The member is 0, which is refused and noted although the result is the same false that a
    // real false would give.
    EXPECT_FALSE(fields.flag("z"));
    EXPECT_EQ(fields.integer("t"), 0);
    EXPECT_EQ(fields.integer("f"), 0);
    // Conversion goes one way only: the number 7 reads as the text "7", but the text "12" does not
    // read as a number.
    EXPECT_EQ(fields.integer("s"), 0);
    EXPECT_TRUE(fields.object("l").isEmpty());
    EXPECT_TRUE(fields.list("o").isEmpty());
    // Taking a text as an inner object notes "t" once; reading "k" from the empty result adds no
    // note of its own.
    EXPECT_TRUE(fields.inner("t").text("k").isEmpty());
    // One note per refused read, ten in all, with repeats kept: "t" appears three times, from
    // flag, integer and inner.
    EXPECT_EQ(misread, (QStringList{QStringLiteral("b"), QStringLiteral("f"), QStringLiteral("t"),
                                    QStringLiteral("z"), QStringLiteral("t"), QStringLiteral("f"),
                                    QStringLiteral("s"), QStringLiteral("l"), QStringLiteral("o"),
                                    QStringLiteral("t")}));
}

// The same shapes as kxlib's reader takes and refuses, read from the text the
// reader of replies parses.
TEST(RecordFieldsTest, WholeNumbersTextsAndFlagsOfEveryShape)
{
    // The rows next to each other mark the limits: 5060.0 is whole and taken, while -0 is refused
    // even where 0 is in range. 9223372036854775807 is taken and the number one above it refused;
    // as doubles the two would be equal, so the digits must not pass through a double.
    const struct
    {
        const char* json;
        // Both ends belong to the range: with 0 to 65535, 65535 is taken and 65536 refused.
        qint64 min;
        qint64 max;
        bool taken;
        // A refused number reads as 0, the same as a real 0, so the loop also checks the notes to
        // tell them apart.
        qint64 value;
    } integers[] = {
        {"0", 0, 65535, true, 0},
        {"65535", 0, 65535, true, 65535},
        {"5060.0", 0, 65535, true, 5060},
        {"65536", 0, 65535, false, 0},
        {"70000", 0, 65535, false, 0},
        {"-1", 0, 65535, false, 0},
        {"-0", 0, 65535, false, 0},
        {"-0.0", 0, 65535, false, 0},
        {"1.5", 0, 65535, false, 0},
        {"0.4", 0, 2147483647, false, 0},
        {"1e10", 0, 2147483647, false, 0},
        {"2147483648", 0, 2147483647, false, 0},
        {"1e10", 0, std::numeric_limits<qint64>::max(), true, 10000000000},
        {"9223372036854775807", std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), true,
         std::numeric_limits<qint64>::max()},
        {"9223372036854775808", std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), false,
         0},
        {"1e400", std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), false, 0},
        {"\"5060\"", 0, 65535, false, 0},
        {"true", 0, 65535, false, 0},
        {"[1]", 0, 65535, false, 0},
        {"{}", 0, 65535, false, 0},
    };
    for (const auto& c : integers) {
        QStringList misread;
        // Builds a record such as {"v":1.5}. The temporary byte array lives until the end of this
        // statement, so the pointer into it holds while the text is parsed.
        const RecordFields fields(recordFrom((QByteArray(R"({"v":)") + c.json + "}").constData()), &misread);
        EXPECT_EQ(fields.integer("v", c.min, c.max), c.value) << c.json;
        EXPECT_EQ(misread.isEmpty(), c.taken) << c.json;
    }

    const struct
    {
        const char* json;
        // Texts with a zero character or an unpaired surrogate are refused, also when the two
        // halves come in the wrong order. Numbers are taken only if whole and within 64 signed
        // bits: 9007199254740993 passes, 9223372036854775808 does not.
        bool taken;
    } texts[] = {
        {R"("plain")", true},
        {R"("\ud83d\ude00 paired")", true},
        {R"("Do\u0000Evil")", false},
        {R"("enc-1\u0000x")", false},
        {R"("lone \ud800 high")", false},
        {R"("lone high at the end \ud800")", false},
        {R"("lone \udc00 low")", false},
        {R"("\ude00\ud83d reversed")", false},
        {"12", true},
        {"9007199254740993", true},
        {"1.5", false},
        {"-0.0", false},
        {"9223372036854775808", false},
        {"true", false},
        {"{}", false},
        {"[\"Ward 3\"]", false},
    };
    for (const auto& c : texts) {
        QStringList misread;
        const RecordFields fields(recordFrom((QByteArray(R"({"v":)") + c.json + "}").constData()), &misread);
        // Only the note matters here; the text returned is not compared.
        fields.text("v");
        EXPECT_EQ(misread.isEmpty(), c.taken) << c.json;
        // Without this, the note left by the single read would satisfy the list check below for
        // every refused row.
        misread.clear();
        // The same value as the only element of a list, such as {"v":[1.5]}, must be taken or
        // refused just as it is on its own.
        RecordFields(recordFrom((QByteArray(R"({"v":[)") + c.json + "]}").constData()), &misread).texts("v");
        EXPECT_EQ(misread.isEmpty(), c.taken) << "in a list: " << c.json;
    }

    // None of these is a JSON boolean, so each reads as false and is noted exactly once, even the
    // quoted "true" and a list holding true.
    for (const char* json : {"1", "0", "0.5", "\"yes\"", "\"no\"", "\"true\"", "{}", "[true]"}) {
        QStringList misread;
        const RecordFields fields(recordFrom((QByteArray(R"({"v":)") + json + "}").constData()), &misread);
        EXPECT_FALSE(fields.flag("v")) << json;
        EXPECT_EQ(misread, QStringList{QStringLiteral("v")}) << json;
    }
}

} // namespace
