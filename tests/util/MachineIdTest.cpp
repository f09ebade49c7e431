#include "OpenSslCli.h"
#include "ProbeProcess.h"
#include "TempHome.h"
#include "util/platform/MachineGuid.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>

#include <gtest/gtest.h>

using kivo::test::ProbeProcess;

namespace {

const QRegularExpression
    UuidForm(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
const QByteArray MachineIdText = "3d1219c7c4c5404aaa1f6d2a48adfda4\n";
constexpr char ErrorLine[] = "Cannot read MachineGuid from registry, will generate a fallback UUID";

// What one run of the program sees: each "key value" line of the probe, and
// its log lines.
struct ProgramRun
{
    QMultiMap<QByteArray, QByteArray> values;
    QList<QByteArray> log;

    QByteArray value(const char* key) const { return values.value(key); }
    QList<QByteArray> all(const char* key) const { return values.values(key); }
    // Every read of the uuid, by the desktop and by kxlib, gave this one.
    bool uuidEverywhere(const QByteArray& id) const
    {
        const QList<QByteArray> reads = all("id") + all("getId") + all("kx-uuid");
        return reads.size() == 5 && reads.count(id) == reads.size();
    }
    int logged(const char* text) const
    {
        int count = 0;
        for (const QByteArray& line : log)
            count += line.contains(text) ? 1 : 0;
        return count;
    }
};

class MachineIdTest : public kivo::test::TempHomeTest
{
protected:
    // A process start of the program: the device identity is read once per run.
    ProgramRun run(const QString& machineIdPath, const QStringList& options = {})
    {
        ProbeProcess probe;
        ProgramRun result;
        if (!probe.start(ProbeProcess::probePath(),
                         QStringList{QStringLiteral("machine-id"), machineIdPath} + options)) {
            ADD_FAILURE() << "probe did not start";
            return result;
        }
        for (const QByteArray& line : probe.readAllLines()) {
            if (line.startsWith("log: ")) {
                result.log << line.mid(5);
                continue;
            }
            const int blank = line.indexOf(' ');
            result.values.insert(line.left(blank), line.mid(blank + 1));
        }
        EXPECT_TRUE(probe.waitForExit(10000));
        return result;
    }

    QString machineIdFile(const QByteArray& content)
    {
        const QString path = home.filePath(QStringLiteral("machine-id"));
        EXPECT_TRUE(kivo::test::writeFile(path, content));
        return path;
    }

    QString missing() const { return home.filePath(QStringLiteral("no-machine-id")); }

    static QVariant storedFallback()
    {
        QSettings settings;
        settings.sync();
        return settings.value(QStringLiteral("FallbackMachineGuid"));
    }
};

TEST_F(MachineIdTest, TheMachineIdGivesTheSameUuidEveryRunButNeverItself)
{
    const QString path = machineIdFile(MachineIdText);
    const ProgramRun first = run(path);
    const ProgramRun second = run(path);

    const QByteArray id = first.value("id");
    EXPECT_TRUE(UuidForm.match(QString::fromLatin1(id)).hasMatch()) << id.toStdString();
    EXPECT_EQ(second.value("id"), id);
    EXPECT_TRUE(first.uuidEverywhere(id)) << first.all("getId").value(0).toStdString();

    // Nothing of the machine's secret shows.
    const QByteArray raw = MachineIdText.trimmed();
    QByteArray digits = id;
    digits.replace('-', "");
    EXPECT_NE(digits, raw);
    for (int offset = 0; offset + 8 <= raw.size(); offset += 8)
        EXPECT_FALSE(digits.contains(raw.mid(offset, 8))) << offset;

    EXPECT_EQ(first.logged(ErrorLine), 0);
    EXPECT_FALSE(storedFallback().isValid());
}

TEST_F(MachineIdTest, OnlyAMachineIdGivesAUuid)
{
    const QString uuid = platform::machineGuidFromMachineId(MachineIdText);
    ASSERT_FALSE(uuid.isEmpty());
    const struct
    {
        const char* name;
        QByteArray text;
        bool same;
    } cases[] = {
        {"upper case", MachineIdText.trimmed().toUpper(), true},
        {"blanks around", "  " + MachineIdText.trimmed() + " \n\n", true},
        {"another machine", "3d1219c7c4c5404aaa1f6d2a48adfda5\n", false},
    };
    for (const auto& c : cases) {
        const QString other = platform::machineGuidFromMachineId(c.text);
        EXPECT_TRUE(UuidForm.match(other).hasMatch()) << c.name;
        EXPECT_EQ(other == uuid, c.same) << c.name;
    }
    for (const QByteArray& text :
         {QByteArray("3d1219c7c4c5404aaa1f6d2a48adfda"), QByteArray("3d1219c7c4c5404aaa1f6d2a48adfda4a"),
          QByteArray("3d1219c7-c4c5-404a-aa1f-6d2a48adfda4"), QByteArray("uninitialized\n"),
          QByteArray(32, '0'), QByteArray("zd1219c7c4c5404aaa1f6d2a48adfda4"), QByteArray()})
        EXPECT_TRUE(platform::machineGuidFromMachineId(text).isEmpty()) << text.toStdString();
}

// Every device uuid the servers know was made this way: HMAC-SHA256 of the
// application's id under the machine id, the first 16 bytes with the bits of
// a random uuid set. The openssl command line computes the same MAC.
TEST_F(MachineIdTest, TheUuidIsTheMacOfTheApplicationIdUnderTheMachineId)
{
    const QByteArray applicationId =
        QByteArray::fromHex("19f77d9ec5f14844a2d4c960c76da73a");
    const kivo::test::CliResult mac = kivo::test::openssl(
        {QStringLiteral("mac"), QStringLiteral("-digest"), QStringLiteral("SHA256"), QStringLiteral("-macopt"),
         QStringLiteral("hexkey:") + QString::fromLatin1(MachineIdText.trimmed()), QStringLiteral("HMAC")},
        applicationId);
    ASSERT_TRUE(mac.succeeded()) << mac.err.toStdString();
    QByteArray bytes = QByteArray::fromHex(mac.out.trimmed()).left(16);
    ASSERT_EQ(bytes.size(), 16);
    bytes[6] = char((bytes[6] & 0x0f) | 0x40);
    bytes[8] = char((bytes[8] & 0x3f) | 0x80);
    const QByteArray hex = bytes.toHex();
    const QString expected = QString::fromLatin1(hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' +
                                                 hex.mid(16, 4) + '-' + hex.mid(20));
    EXPECT_EQ(platform::machineGuidFromMachineId(MachineIdText), expected);
}

TEST_F(MachineIdTest, WithoutAMachineIdTheFallbackIsMadeOnceAndKept)
{
    const ProgramRun first = run(missing());
    const QByteArray id = first.value("id");
    EXPECT_TRUE(UuidForm.match(QString::fromLatin1(id)).hasMatch()) << id.toStdString();
    EXPECT_TRUE(first.uuidEverywhere(id)) << first.all("getId").value(0).toStdString();
    EXPECT_EQ(first.logged(ErrorLine), 1);
    EXPECT_EQ(storedFallback().toString(), QString::fromLatin1(id));

    const ProgramRun second = run(missing());
    EXPECT_EQ(second.value("id"), id);
    EXPECT_EQ(second.logged(ErrorLine), 0);

    // A machine id showing up later wins over the fallback, which stays stored.
    const ProgramRun third = run(machineIdFile(MachineIdText));
    EXPECT_NE(third.value("id"), id);
    EXPECT_EQ(storedFallback().toString(), QString::fromLatin1(id));
}

TEST_F(MachineIdTest, AFallbackThatCannotBeStoredIsReportedAndKeptForTheRun)
{
    // A folder where the settings file belongs: no write can succeed, also as root.
    QSettings settings;
    ASSERT_TRUE(QDir().mkpath(settings.fileName()));

    const ProgramRun first = run(missing());
    const QByteArray id = first.value("id");
    EXPECT_TRUE(UuidForm.match(QString::fromLatin1(id)).hasMatch()) << id.toStdString();
    EXPECT_TRUE(first.uuidEverywhere(id)) << first.all("getId").value(0).toStdString();
    EXPECT_EQ(first.logged(ErrorLine), 1);
    EXPECT_EQ(first.logged("Cannot store the fallback device uuid in the settings:"), 1);
}

TEST_F(MachineIdTest, OverridesReachKxlibAndSpareTheSources)
{
    const ProgramRun overridden =
        run(missing(), {QStringLiteral("set-id=override-uuid"), QStringLiteral("set-name=ward-7-pc")});
    EXPECT_EQ(overridden.all("id"), QList<QByteArray>({"override-uuid", "override-uuid"}));
    EXPECT_EQ(overridden.value("kx-uuid"), "override-uuid");
    EXPECT_EQ(overridden.value("name"), "ward-7-pc");
    EXPECT_EQ(overridden.value("kx-name"), "ward-7-pc");
    EXPECT_EQ(overridden.logged("Overriding device uuid with: \"override-uuid\""), 1);
    EXPECT_EQ(overridden.logged("Overriding device name with: \"ward-7-pc\""), 1);
    EXPECT_EQ(overridden.logged(ErrorLine), 0);
    EXPECT_FALSE(storedFallback().isValid());

    const ProgramRun plain = run(machineIdFile(MachineIdText));
    EXPECT_EQ(plain.value("name").toStdString(), QSysInfo::machineHostName().toStdString());
    EXPECT_EQ(plain.value("kx-name"), plain.value("name"));
}

} // namespace
