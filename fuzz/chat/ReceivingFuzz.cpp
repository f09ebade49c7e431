#include "FuzzTargets.h"

#include "core/connect/RiruDodevar.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/SipContactDao.h"
#include "db/Database.h"
#include "models/Invitation.h"
#include "models/KivoGroup.h"
#include "sip/KivoSip.h"
#include "json/qt-json/Json.h"

#include <QCoreApplication>
#include <QList>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

namespace kivo::fuzz {

namespace {

constexpr char me[] = "bob";
const QString hexKey = QStringLiteral("2dd29ca851e7b56e4697b0e1f08507293d761a05ce4d1b628663f411a8086d99");

// Bob's chat engine over his own database and a SIP layer that is never
// started: what the layer hands it after decryption goes through the engine's
// own reading, routing and storing. Alice, a group, a role and a multiparty
// chat are known; any other id is looked up, which nothing answers here, so
// its message is kept for later. The engine is made anew now and then, so
// the kept messages of a long run do not pile up in memory.
class ReceivingEngine
{
public:
    static ReceivingEngine& instance()
    {
        static ReceivingEngine engine;
        return engine;
    }

    // The engine of this input: a fresh one every thousand inputs.
    core::connect::RiruDodevar& engine()
    {
        if (!m_engine || ++m_inputs % 1000 == 0) {
            m_engine.reset();
            m_engine = std::make_unique<core::connect::RiruDodevar>(nullptr, m_sip.get(), nullptr);
            m_engine->setDatabase(db());
            KivoUser user;
            user.kivoId = QLatin1String(me);
            m_engine->setUser(user);
        }
        return *m_engine;
    }
    KivoSip& sip() { return *m_sip; }
    QSqlDatabase db() const { return m_database->database(); }

    qint64 count(const char* table) const
    {
        QSqlQuery query(db());
        require(query.exec(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table))) && query.next(),
                "a table cannot be counted");
        return query.value(0).toLongLong();
    }

private:
    ReceivingEngine()
    {
        ensureApplication();
        require(m_folder.isValid(), "no temporary folder");
        m_database = std::make_unique<Database>();
        m_database->setDatabasePath(m_folder.filePath(QStringLiteral("kivo.db")));
        m_database->setEncryptionKeyHexString(hexKey);
        m_database->setMyKivoId(QLatin1String(me));
        QString error;
        require(m_database->open(&error), "the database does not open");
        KivoUserDao::setMyId(QLatin1String(me));
        for (const char* id : {me, "alice"}) {
            KivoUser user;
            user.kivoId = QLatin1String(id);
            require(KivoUserDao::insertOrUpdate(user, db()), "a user cannot be stored");
        }
        for (const auto& [id, type] : {std::pair{"grp", int(KivoGroup::Regular)}, {"role1", int(KivoGroup::RoleGroup)}}) {
            KivoGroup group;
            group.kivoId = QLatin1String(id);
            group.groupType = type;
            require(KivoGroupDao::insertOrUpdate(group, db()), "a group cannot be stored");
        }
        SipContact chat(SipContact::Multiparty);
        chat.kivoId = QStringLiteral("mp1");
        require(SipContactDao::insertOrUpdate(chat, db()), "a multiparty chat cannot be stored");
        for (const char* id : {me, "alice", "grp", "role1", "mp1"})
            require(SipContactDao::existsWith(SipContactDao::ContactKivoId, QLatin1String(id), db()),
                    "a known party has no key row");
        KivoSip::setIgnoreTraffic(false, nullptr);
        m_sip = std::make_unique<KivoSip>();
        m_sip->setDatabase(db());
    }

    QTemporaryDir m_folder;
    std::unique_ptr<Database> m_database;
    std::unique_ptr<KivoSip> m_sip;
    std::unique_ptr<core::connect::RiruDodevar> m_engine;
    int m_inputs = 0;
};

// The Command and Subject of an envelope text, as the rule of the receiving
// path reads them: only a chat message stores a message, only an invitation
// an invitation.
QString routeOf(const QByteArray& body)
{
    bool ok = false;
    const QVariantMap message =
        Json::parse(QString::fromUtf8(body), ok).toMap().value(QStringLiteral("Message")).toMap();
    if (!ok)
        return QString();
    return message.value(QStringLiteral("Command")).toString() + QLatin1Char('/') +
           message.value(QStringLiteral("Subject")).toString();
}

void deliverPostedCalls()
{
    QCoreApplication::sendPostedEvents();
}

} // namespace

// "Name: value" lines up to the first empty line are the SIP headers the layer
// passes on ("To" and "From" name the authenticated parties, Bob and Alice by
// default); what follows is the decrypted body.
int receivedEnvelope(const uint8_t* data, size_t size)
{
    ReceivingEngine& fixture = ReceivingEngine::instance();
    fixture.engine();
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const int end = input.indexOf("\n\n");
    const QByteArray head = end < 0 ? QByteArray() : input.left(end);
    const QByteArray body = end < 0 ? input : input.mid(end + 2);

    QString to = QLatin1String(me);
    QString from = QStringLiteral("alice");
    QVariantMap headers;
    for (const QByteArray& line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QString name = QString::fromUtf8(line.left(colon)).trimmed();
        const QString value = QString::fromUtf8(line.mid(colon + 1)).trimmed();
        if (name == QLatin1String("To"))
            to = value;
        else if (name == QLatin1String("From"))
            from = value;
        else
            headers.insert(name, value);
    }

    const qint64 messages = fixture.count("message");
    const qint64 invitations = fixture.count("invitation");
    // The layer hands an envelope that travelled as "application/x-binary" to
    // the engine as bytes; the engine reads it as any envelope.
    emit fixture.sip().binaryMessageReceived(to, from, body, headers);
    deliverPostedCalls();

    const QString route = routeOf(body);
    if (route != QLatin1String("extended-im/text"))
        require(fixture.count("message") == messages, "a message stored from another command");
    if (route != QLatin1String("invitation/text"))
        require(fixture.count("invitation") == invitations, "an invitation stored from another command");
    require(fixture.count("message") <= messages + 1, "one envelope stored two messages");
    return 0;
}

// The "Data" of a received invitation as JSON text.
int invitationBody(const uint8_t* data, size_t size)
{
    ReceivingEngine& fixture = ReceivingEngine::instance();
    fixture.engine();
    bool ok = false;
    const QVariant parsed =
        Json::parse(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size)), ok);
    if (!ok)
        return 0;
    const QVariantMap invitation = parsed.toMap();
    const QVariantMap envelope{{QStringLiteral("Type"), QStringLiteral("a2a")},
                               {QStringLiteral("Command"), QStringLiteral("invitation")},
                               {QStringLiteral("Subject"), QStringLiteral("text")},
                               {QStringLiteral("Data"), parsed}};
    const qint64 before = fixture.count("invitation");
    emit fixture.sip().messageReceived(QLatin1String(me), QStringLiteral("alice"), envelope, QVariantMap());
    deliverPostedCalls();
    const qint64 after = fixture.count("invitation");
    require(after <= before + 1, "one invitation stored twice");
    if (after == before + 1) {
        const QString uuid = invitation.value(QStringLiteral("invitation_uuid")).toString();
        require(!uuid.isEmpty(), "an invitation stored without its uuid");
        QSqlQuery query(fixture.db());
        query.prepare(QStringLiteral("SELECT status, kivo_id FROM invitation WHERE uuid = ?"));
        query.addBindValue(uuid);
        require(query.exec() && query.next(), "the stored invitation is not found by its uuid");
        require(query.value(0).toInt() == Invitation::ReceivedPending, "a received invitation is not pending");
        require(query.value(1).toString() == QLatin1String("alice"), "the inviter is not who sent it");
    }
    return 0;
}

} // namespace kivo::fuzz
