// Which "X-" headers of a received message are believed, and from whom; and
// the lists, read from the sources, of every header the program names and
// of every way a received message enters the SIP layer.

#include "sip/SipHeaderRules.h"
#include "KivoTestPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QString me = QStringLiteral("alice");
const QString bob = QStringLiteral("bob");
const QString service = QStringLiteral("notifier");

// Who wrote a message, as the layer proves it.
struct Writer
{
    const char* name;
    QString from;
    QString xSender; // empty: none
    bool fromService;
    bool ownCopy;
    // Which setters of the table it counts as.
    int counts;
};

const Writer writers[] = {
    {"the service's own word", service, QString(), true, false, SipHeaderRules::Service},
    {"the service relaying a colleague", service, bob, true, false, 4},
    {"the service relaying the user", service, me, true, false, SipHeaderRules::OwnCopy},
    {"the user's own copy", me, QString(), false, true, SipHeaderRules::OwnCopy},
    {"a colleague", bob, QString(), false, false, 4},
};

QVariantMap kept(const Writer& writer, QVariantMap headers, const QString& to = me,
                 const SipHeaderRules::RoleLookup& isRole = {}, QVariantMap* dropped = nullptr)
{
    if (!writer.xSender.isEmpty())
        headers.insert(QStringLiteral("X-sender"), writer.xSender);
    SipHeaderRules::Writer w;
    w.from = writer.from;
    w.to = to;
    w.me = me;
    w.fromService = writer.fromService;
    w.ownCopy = writer.ownCopy;
    QVariantMap ignored;
    EXPECT_TRUE(SipHeaderRules::keepAllowed(&headers, w, isRole, dropped ? dropped : &ignored));
    return headers;
}

// Each header of the allow-list is kept from the writers it names and
// dropped from every other; a header it does not name is dropped from all.
TEST(SipHeaderRules, EachHeaderIsKeptOnlyFromTheWritersThatMaySetIt)
{
    for (const SipHeaderRules::Rule& rule : SipHeaderRules::allowList()) {
        if (rule.setters & SipHeaderRules::WriterRule)
            continue; // below
        const QString name = QString::fromLatin1(rule.name);
        for (const Writer& writer : writers) {
            const QVariantMap headers =
                kept(writer, {{name, QStringLiteral("yes")}, {QStringLiteral("Call-ID"), 1}});
            const bool expected = (rule.setters & writer.counts) != 0;
            EXPECT_EQ(headers.contains(name), expected) << rule.name << " from " << writer.name;
            EXPECT_TRUE(headers.contains(QStringLiteral("Call-ID")));
        }
    }
    for (const Writer& writer : writers) {
        QVariantMap dropped;
        const QVariantMap headers =
            kept(writer, {{QStringLiteral("X-made-up"), QStringLiteral("1")}}, me, {}, &dropped);
        EXPECT_FALSE(headers.contains(QStringLiteral("X-made-up"))) << writer.name;
        EXPECT_TRUE(dropped.contains(QStringLiteral("X-made-up"))) << writer.name;
    }
}

// "X-sender" names the writer only for the service (or the user naming
// herself); "X-redirect" stands only where it names the writer so proven;
// the service is never its own relay's writer.
TEST(SipHeaderRules, TheWriterAndWhereRepliesGoAreTheProvenOnes)
{
    struct Row
    {
        const char* what;
        QString from;
        bool fromService;
        bool ownCopy;
        QVariantMap headers;
        QVariantMap expected;
    };
    const QString xs = QStringLiteral("X-sender");
    const QString xr = QStringLiteral("X-redirect");
    const Row rows[] = {
        {"a colleague naming the service", bob, false, false, {{xs, service}}, {}},
        {"a colleague redirecting to another", bob, false, false, {{xr, QStringLiteral("carol")}}, {}},
        {"a colleague redirecting to himself", bob, false, false, {{xr, bob}}, {{xr, bob}}},
        {"the service relaying bob", service, true, false, {{xs, bob}, {xr, bob}}, {{xs, bob}, {xr, bob}}},
        {"the service relaying bob to carol",
         service,
         true,
         false,
         {{xs, bob}, {xr, QStringLiteral("carol")}},
         {{xs, bob}}},
        {"the user naming herself", me, false, true, {{xs, me}}, {{xs, me}}},
        {"the user naming bob", me, false, true, {{xs, bob}}, {}},
    };
    for (const Row& row : rows) {
        QVariantMap headers = row.headers;
        QVariantMap dropped;
        const SipHeaderRules::Writer writer{row.from, me, me, row.fromService, row.ownCopy};
        ASSERT_TRUE(SipHeaderRules::keepAllowed(&headers, writer, {}, &dropped)) << row.what;
        EXPECT_EQ(headers, row.expected) << row.what;
    }
    QVariantMap headers{{xs, service}};
    QVariantMap dropped;
    EXPECT_FALSE(SipHeaderRules::keepAllowed(&headers, {service, me, me, true, false}, {}, &dropped));
}

// The role a message is carried through: the user's own word, or a
// holder's copy to that very role; a colleague's word anywhere else is not
// taken (it would make his message the user's own, read and silent, or
// turn the user's replies to a role).
TEST(SipHeaderRules, TheSourceUserIsTheUsersOwnOrTheRolesCopy)
{
    const QString xsu = QStringLiteral("X-sourceuser");
    const auto isRole = [](const QString& id) { return id.startsWith(QLatin1Char('r')); };
    struct Row
    {
        const char* what;
        int writer; // index into writers
        QString to;
        QString value;
        bool kept;
    };
    const Row rows[] = {
        {"a colleague to the user, naming a role", 4, me, QStringLiteral("r1"), false},
        {"a colleague to a group, naming it", 4, QStringLiteral("g1"), QStringLiteral("g1"), false},
        {"a colleague to a group, naming another", 4, QStringLiteral("g1"), QStringLiteral("bob"), false},
        {"a relayed colleague to a role, naming another role", 1, QStringLiteral("r1"), QStringLiteral("r2"),
         false},
        {"a relayed holder to a role, naming it", 1, QStringLiteral("r1"), QStringLiteral("r1"), true},
        {"a holder to a role, naming it", 4, QStringLiteral("r1"), QStringLiteral("r1"), true},
        {"the user's own copy", 3, QStringLiteral("mp9"), QStringLiteral("r9"), true},
        {"the service relaying the user", 2, QStringLiteral("g1"), QStringLiteral("bob"), true},
    };
    for (const Row& row : rows) {
        const QVariantMap headers = kept(writers[row.writer], {{xsu, row.value}}, row.to, isRole);
        EXPECT_EQ(headers.contains(xsu), row.kept) << row.what;
    }
}

// --- lists read from the sources -------------------------------------------

struct Occurrence
{
    QString file;
    int line;
    QString code;
};

QVector<Occurrence> scan(const QRegularExpression& pattern)
{
    const QDir root(QStringLiteral(KIVO_SOURCE_TREE));
    QVector<Occurrence> found;
    QDirIterator files(root.path(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile source(path);
        if (!source.open(QIODevice::ReadOnly))
            continue;
        QTextStream in(&source);
        int number = 0;
        while (!in.atEnd()) {
            const QString line = in.readLine();
            ++number;
            if (line.trimmed().startsWith(QLatin1String("//")))
                continue;
            if (line.contains(pattern))
                found.append({root.relativeFilePath(path), number, line.trimmed()});
        }
    }
    return found;
}

// Headers of other protocols than SIP.
const char* const notSip[] = {"X-Api-Key", "X-Api-Secret", "X-GNOME-Autostart-enabled"};

// Every "X-" header the program names is in the allow-list, once, with who
// may set it, or is one it only sends (never read where a received message
// is read), or belongs to another protocol: a new header the engine reads
// fails here until the table says who may set it.
TEST(EveryHeaderTheProgramNames, IsInTheAllowListOrOnlySent)
{
    QSet<QString> allowed;
    for (const SipHeaderRules::Rule& rule : SipHeaderRules::allowList()) {
        EXPECT_FALSE(allowed.contains(QString::fromLatin1(rule.name))) << rule.name << " is named twice";
        allowed.insert(QString::fromLatin1(rule.name));
    }
    QSet<QString> sent;
    for (const QString& name : SipHeaderRules::sentOnly()) {
        EXPECT_FALSE(allowed.contains(name)) << name.toStdString() << " is both acted on and only sent";
        sent.insert(name);
    }
    QSet<QString> other;
    for (const char* name : notSip)
        other.insert(QString::fromLatin1(name));

    static const QRegularExpression literal(QStringLiteral(R"re("(X-[A-Za-z0-9-]+)")re"));
    // Where a received message's headers are read.
    static const QRegularExpression reading(QStringLiteral(
        R"re((header\(\s*(\w+\s*,\s*)?"X-|hasHeader\("X-|\.value\(QStringLiteral\("X-|contains\(QStringLiteral\("X-|parseAtTimeFromExtraHeader))re"));
    QVector<Occurrence> found = scan(literal);
    // The table itself.
    found.erase(std::remove_if(found.begin(), found.end(),
                               [](const Occurrence& at) {
                                   return at.file.startsWith(QLatin1String("sip/SipHeaderRules."));
                               }),
                found.end());
    ASSERT_GT(found.size(), 40);
    QSet<QString> named;
    for (const Occurrence& at : found) {
        const std::string where =
            QStringLiteral("%1:%2: %3").arg(at.file).arg(at.line).arg(at.code).toStdString();
        auto matches = literal.globalMatch(at.code);
        while (matches.hasNext()) {
            const QString name = matches.next().captured(1);
            named.insert(name);
            EXPECT_TRUE(allowed.contains(name) || sent.contains(name) || other.contains(name))
                << where << "\n  names " << name.toStdString() << ", which no table says who may set";
            if (sent.contains(name))
                EXPECT_FALSE(at.code.contains(reading) &&
                             !at.file.contains(QLatin1String("KxSendMessageWebService")))
                    << where << "\n  reads " << name.toStdString() << ", which the allow-list drops";
        }
    }
    // The tables hold no name the program no longer uses.
    for (const QString& name : allowed + sent + other)
        EXPECT_TRUE(named.contains(name)) << name.toStdString() << " is named nowhere in src/";
}

// The sender (and recipient) of a received message is read from its address
// in one place, SipServiceIdentity::partyOf, by every way a message comes
// in; the only other readings of an id from a SIP address are listed here
// with why they are not a sender's.
TEST(EveryReadingOfAnAddress, OfAReceivedMessageIsTheOneFunction)
{
    struct Reading
    {
        const char* file;
        const char* why;
    };
    const Reading readings[] = {
        {"sip/PjCallback.cpp", "the definition, and the recipient of a MESSAGE this layer sent"},
        {"sip/KivoSip.cpp", "the definition of the layer's own static form"},
        {"sip/RequestFilter.cpp", "ids for the log line of a request it refuses"},
        {"sip/PjCallback.h", "the declaration"},
        {"sip/KivoSip.h", "the declaration"},
    };
    static const QRegularExpression call(QStringLiteral(R"(\bkivoIdFromSipUri\s*\()"));
    for (const Occurrence& at : scan(call)) {
        if (at.file.startsWith(QLatin1String("duvoz/")))
            continue; // kxlib's own, under both
        const bool listed = std::any_of(std::begin(readings), std::end(readings),
                                        [&](const Reading& r) { return at.file == QLatin1String(r.file); });
        EXPECT_TRUE(listed) << at.file.toStdString() << ":" << at.line << ": " << at.code.toStdString()
                            << "\n  reads an id from a SIP address outside SipServiceIdentity::partyOf";
    }
    static const QRegularExpression party(QStringLiteral(R"(\bpartyOf\s*\()"));
    QSet<QString> readers;
    for (const Occurrence& at : scan(party))
        readers.insert(at.file);
    for (const char* door : {"sip/PjCallback.cpp", "sip/KivoSipReceiving.cpp", "sip/EncryptionModule.cpp"})
        EXPECT_TRUE(readers.contains(QLatin1String(door))) << door;
}

// Every way a received message enters the SIP layer's receive path: the
// stack's bridge (after every rule of the stack), the paged download of
// kept traffic (which passes the same rules, KivoSip::requestRules(true)),
// and the layer's own replays of a message that passed them already. A new
// way in fails here until it says which rules it passes.
TEST(EveryWayAMessageComesIn, PassesTheRulesOfTheLivePath)
{
    struct Door
    {
        const char* file;
        const char* code; // the start of the call
        const char* passes;
    };
    const Door doors[] = {
        {"sip/KivoSip.cpp", "onMessageReceived(to, from, text, mime, extraHeaders, fromSipStack)",
         "the stack's bridge: every rule of the stack ran, the bridge read the parties and headers"},
        {"session/StoredTrafficHandOver.cpp", "sip->onKeptMessageReceived(",
         "kept traffic: KivoSip::requestRules(true), the parties and headers as the bridge reads them"},
        {"sip/KivoSipReceiving.cpp", "onMessageReceived(recipient.kivoId, sender.kivoId,",
         "the end of onKeptMessageReceived, after its rules"},
        {"sip/KivoSipReceiving.cpp", "onMessageReceivedWithDatabase(to, from, text, mime,",
         "onMessageReceived's own connection"},
        {"sip/KivoSipReceiving.cpp", "processReceivedMessage(to, receivedFrom,",
         "onMessageReceivedWithDatabase"},
        {"sip/KivoSipReceiving.cpp", "processReceivedMessage(message.to, message.from,",
         "a held message once its sender is known: it passed the rules when it came"},
        {"sip/KivoSipReceiving.cpp", "onMessageReceived(message.to, message.from, entry.second,",
         "a parked message opened by its key: it passed the rules when it came"},
    };
    static const QRegularExpression entry(QStringLiteral(
        R"(\b(onMessageReceived|onMessageReceivedWithDatabase|processReceivedMessage|onKeptMessageReceived)\s*\()"));
    static const QRegularExpression definition(
        QStringLiteral(R"(^(void|bool)\s+\w+::|^\s*(void|bool)\s+\w+\()"));
    int seen = 0;
    for (const Occurrence& at : scan(entry)) {
        // Other classes' functions of the same names, and declarations.
        if (at.file.startsWith(QLatin1String("core/connect/RiruDodevar")) ||
            at.file.startsWith(QLatin1String("debug/dashboard/")) || at.code.contains(definition) ||
            at.code.contains(QLatin1String("trace(")) || at.file.endsWith(QLatin1String(".h")))
            continue;
        ++seen;
        const bool known = std::any_of(std::begin(doors), std::end(doors), [&](const Door& door) {
            return at.file == QLatin1String(door.file) && at.code.contains(QLatin1String(door.code));
        });
        EXPECT_TRUE(known)
            << at.file.toStdString() << ":" << at.line << ": " << at.code.toStdString()
            << "\n  hands a received message to the SIP layer by a way no row of the table names";
    }
    EXPECT_EQ(seen, static_cast<int>(std::size(doors)));
}

} // namespace
