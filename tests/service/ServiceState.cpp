/*
 * Holds the users, groups, sessions and chats that the operations of the test service work on, and
 * builds the JSON objects their replies carry. The state starts from fromJson or sample, neither
 * of which makes keys; makeMissingKeyPairs then fills in what is absent, going through makeKeyPair
 * and privateKeyPem. The lookups hand out pointers into the maps, so a change made through a
 * TestUser pointer is a change of the stored user. Sessions are kept apart from users, as a table
 * from API key to user id. Nothing here takes a lock, so callers need to hold the service's.
 */
#include "ServiceState.h"

#include "PreparedKeys.h"

#include "json/qt-json/Json.h"

#include <QRandomGenerator>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

namespace kivo::test {

namespace {

// A missing member arrives as an invalid QVariant, whose toList() is empty, so an absent "groups"
// or "contacts" simply means none.
QStringList stringList(const QVariant& value)
{
    QStringList list;
    for (const QVariant& item : value.toList())
        list << item.toString();
    return list;
}

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The bytes still belong to the BIO after BIO_get_mem_data, so they are copied into the QString
// before the caller frees it. PEM is plain ASCII, which makes Latin-1 enough.
QString bioText(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? QString::fromLatin1(data, int(size)) : QString();
}

// ERR_get_error takes the oldest entry off the calling thread's queue, so the loop both collects
// the reasons and empties the queue. It has to run on the thread where the OpenSSL call failed.
QString openSslErrors()
{
    QStringList errors;
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        errors << QString::fromLatin1(text);
    }
    return errors.isEmpty() ? QStringLiteral("no reason given") : errors.join(QStringLiteral("; "));
}

// PKCS#8 PEM, as "openssl pkey" writes it: under AES-256-CBC with the
// password's UTF-8 bytes, or unencrypted for an empty password.
QString privateKeyPem(EVP_PKEY* key, const QString& password)
{
    const Bio out(BIO_new(BIO_s_mem()), &BIO_free);
    // A copy of its own, because OpenSSL wants a writable char pointer and because the bytes are
    // wiped below.
    QByteArray secret = password.toUtf8();
    const bool written =
        out && (secret.isEmpty()
                    ? PEM_write_bio_PKCS8PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                    : PEM_write_bio_PKCS8PrivateKey(out.get(), key, EVP_aes_256_cbc(), secret.data(),
                                                    int(secret.size()), nullptr, nullptr)) == 1;
    // Wiped whether or not the write succeeded. OPENSSL_cleanse is used since a plain memset
    // before the array's release could be optimised away. Only this UTF-8 copy is cleared; the
    // caller's QString keeps the password.
    OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    return written ? bioText(out.get()) : QString();
}

} // namespace

// Everything is read into a local result and assigned to *state at the very end, so a file refused
// halfway leaves the caller's state as it was. Groups come before users because each user's group
// ids are checked against the groups already added. Contact ids are not checked, and an id given
// twice keeps the later entry, as addUser and addGroup replace.
bool ServiceState::fromJson(const QByteArray& json, ServiceState* state, QString* error)
{
    bool ok = false;
    const QVariantMap root = Json::parse(QString::fromUtf8(json), ok).toMap();
    // Only the presence of "users" is required: an empty list gives a state without users. A root
    // that is an array becomes an empty map and is refused here too.
    if (!ok || !root.contains(QStringLiteral("users"))) {
        if (error)
            *error = QStringLiteral("the users file is not a JSON object with \"users\"");
        return false;
    }
    ServiceState result;
    for (const QVariant& item : root.value(QStringLiteral("groups")).toList()) {
        const QVariantMap map = item.toMap();
        TestGroup group;
        group.kivoId = map.value(QStringLiteral("kivo_id")).toString();
        group.name = map.value(QStringLiteral("name")).toString();
        group.acronym = map.value(QStringLiteral("acronym")).toString();
        group.kivoStorInfo = map.value(QStringLiteral("kivostor_info")).toMap();
        group.canGroupMessage = map.value(QStringLiteral("can_group_message")).toBool();
        group.canBroadcast = map.value(QStringLiteral("can_broadcast")).toBool();
        if (group.kivoId.isEmpty()) {
            if (error)
                *error = QStringLiteral("a group without \"kivo_id\"");
            return false;
        }
        result.addGroup(group);
    }
    for (const QVariant& item : root.value(QStringLiteral("users")).toList()) {
        const QVariantMap map = item.toMap();
        TestUser user;
        user.kivoId = map.value(QStringLiteral("kivo_id")).toString();
        user.email = map.value(QStringLiteral("email")).toString();
        user.password = map.value(QStringLiteral("password")).toString();
        user.firstName = map.value(QStringLiteral("first_name")).toString();
        user.lastName = map.value(QStringLiteral("last_name")).toString();
        user.groups = stringList(map.value(QStringLiteral("groups")));
        user.contacts = stringList(map.value(QStringLiteral("contacts")));
        user.publicKey = map.value(QStringLiteral("public_key")).toString();
        user.privateKey = map.value(QStringLiteral("private_key")).toString();
        user.presenceStatus = map.value(QStringLiteral("presence_status")).toInt();
        user.presenceMessage = map.value(QStringLiteral("presence_message")).toString();
        if (map.contains(QStringLiteral("features")))
            user.features = map.value(QStringLiteral("features")).toMap();
        // A member that is absent reads as an empty string, so this one test covers both missing
        // and empty values.
        if (user.kivoId.isEmpty() || user.email.isEmpty() || user.password.isEmpty()) {
            if (error)
                *error = QStringLiteral("a user needs \"kivo_id\", \"email\" and \"password\"");
            return false;
        }
        // With only "g100" among the groups, a user listing "g100" and "g200" is refused at
        // "g200", and the whole file with it.
        for (const QString& groupId : user.groups) {
            if (!result.group(groupId)) {
                if (error)
                    *error = QStringLiteral("user %1 names the unknown group %2").arg(user.kivoId, groupId);
                return false;
            }
        }
        result.addUser(user);
    }
    *state = result;
    return true;
}

// The two users name each other by id in their contacts, which works in either order since addUser
// checks no ids. The group's brace list fills only kivoId, name and acronym; the other members
// keep their initialisers, so it has no keys and its flags are false.
ServiceState ServiceState::sample()
{
    ServiceState state;
    state.addGroup({QStringLiteral("g100"), QStringLiteral("Cardiology"), QStringLiteral("CARD")});
    TestUser alice;
    alice.kivoId = QStringLiteral("u100");
    alice.email = QStringLiteral("alice@example.test");
    alice.password = QStringLiteral("Alice-pw-1");
    alice.firstName = QStringLiteral("Alice");
    alice.lastName = QStringLiteral("Archer");
    alice.groups = QStringList{QStringLiteral("g100")};
    alice.contacts = QStringList{QStringLiteral("u101")};
    state.addUser(alice);
    TestUser bob;
    bob.kivoId = QStringLiteral("u101");
    bob.email = QStringLiteral("bob@example.test");
    bob.password = QStringLiteral("Bob-pw-2");
    bob.firstName = QStringLiteral("Bob");
    bob.lastName = QStringLiteral("Baker");
    bob.groups = QStringList{QStringLiteral("g100")};
    bob.contacts = QStringList{QStringLiteral("u100")};
    state.addUser(bob);
    return state;
}

void ServiceState::addUser(const TestUser& user)
{
    m_users.insert(user.kivoId, user);
}

void ServiceState::addGroup(const TestGroup& group)
{
    m_groups.insert(group.kivoId, group);
}

TestUser* ServiceState::userByEmail(const QString& email)
{
    for (TestUser& user : m_users) {
        if (user.email.compare(email, Qt::CaseInsensitive) == 0)
            return &user;
    }
    return nullptr;
}

TestUser* ServiceState::userById(const QString& kivoId)
{
    const auto found = m_users.find(kivoId);
    return found == m_users.end() ? nullptr : &found.value();
}

const TestGroup* ServiceState::group(const QString& kivoId) const
{
    const auto found = m_groups.constFind(kivoId);
    return found == m_groups.constEnd() ? nullptr : &found.value();
}

// Stops at the first failure but keeps the pairs made so far; another call skips those and goes on
// with the rest.
bool ServiceState::makeMissingKeyPairs(QString* error)
{
    // Every group a member can write to has its key pair, as at the real
    // service: a message to a group is encrypted to the group's key. Kept in
    // clear, and encrypted under each asking member's password.
    for (TestGroup& group : m_groups) {
        // One key member set is enough to leave the group alone, so a test that prepared only part
        // of a pair gets exactly that part served.
        if (!group.publicKey.isEmpty() || !group.privateKey.isEmpty() || !group.privateKeyClear.isEmpty())
            continue;
        QString reason;
        if (!makeKeyPair(QString(), &group.publicKey, &group.privateKeyClear, &reason)) {
            if (error)
                *error =
                    QStringLiteral("openssl could not make a key pair for group %1: %2").arg(group.kivoId, reason);
            return false;
        }
    }
    for (TestUser& user : m_users) {
        // A user needs both halves. If one is missing, both are replaced, because a new private
        // key would not match an old public one.
        if (!user.publicKey.isEmpty() && !user.privateKey.isEmpty())
            continue;
        QString reason;
        if (!makeKeyPair(user.password, &user.publicKey, &user.privateKey, &reason)) {
            if (error)
                *error =
                    QStringLiteral("openssl could not make a key pair for %1: %2").arg(user.kivoId, reason);
            return false;
        }
    }
    return true;
}

// The outputs are written only after both PEM texts exist, so a failure never leaves half a pair
// behind. The Key owns the pair it takes and frees it on every return.
bool ServiceState::makeKeyPair(const QString& password, QString* publicKey, QString* privateKey,
                               QString* error)
{
    // In process: the service runs on a thread of a test, where a child
    // process of its own would stall under a sanitizer's runtime.
    const Key key(takePreparedKeyPair(), &EVP_PKEY_free);
    const QString privatePem = key ? privateKeyPem(key.get(), password) : QString();
    const Bio out(BIO_new(BIO_s_mem()), &BIO_free);
    // The order matters: without a key privatePem is empty, so the condition ends before key.get()
    // would pass null to the PEM writer.
    if (privatePem.isEmpty() || !out || PEM_write_bio_PUBKEY(out.get(), key.get()) != 1) {
        if (error)
            *error = openSslErrors();
        return false;
    }
    *privateKey = privatePem;
    *publicKey = bioText(out.get());
    return true;
}

// Reads the clear PEM and writes it again under the password. Text that holds no readable key
// gives an empty string; an empty password gives the key back unencrypted.
QString ServiceState::encryptPrivateKey(const QString& privateKey, const QString& password)
{
    const QByteArray pem = privateKey.toLatin1();
    // BIO_new_mem_buf does not copy, so `pem` has to outlive `in`; being declared first, it is
    // destroyed last.
    const Bio in(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    // The key is in clear: an empty password answers a prompt for one.
    char empty[] = "";
    const Key key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, empty) : nullptr, &EVP_PKEY_free);
    // Drops what a failed read left in the queue, so that a later openSslErrors() does not report
    // it as the reason for something else.
    ERR_clear_error();
    return key ? privateKeyPem(key.get(), password) : QString();
}

QString ServiceState::openSession(const QString& kivoId)
{
    // generate() fills whole 32-bit words, so the length must be a multiple of four: 24 bytes are
    // six words. Being a multiple of three as well, they become 32 Base64 characters without "="
    // padding.
    QByteArray bytes(24, '\0');
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(bytes.data()),
                                         reinterpret_cast<quint32*>(bytes.data() + bytes.size()));
    const QString apiKey = QString::fromLatin1(bytes.toBase64());
    // Earlier keys of the same user stay valid, so one user can have several sessions open at
    // once.
    m_sessions.insert(apiKey, kivoId);
    return apiKey;
}

void ServiceState::closeSession(const QString& apiKey)
{
    m_sessions.remove(apiKey);
}

QString ServiceState::sessionUser(const QString& apiKey) const
{
    return m_sessions.value(apiKey);
}

// Walks all sessions, since the table is keyed by API key and not by user.
bool ServiceState::hasSession(const QString& kivoId) const
{
    for (auto it = m_sessions.constBegin(); it != m_sessions.constEnd(); ++it) {
        if (it.value() == kivoId)
            return true;
    }
    return false;
}

// 0 takes the default branch like every number without a word of its own, such as 4, so an unknown
// status reads as "offline".
QString ServiceState::presenceWord(int status)
{
    switch (status) {
    case 1:
        return QStringLiteral("online");
    case 2:
        return QStringLiteral("away");
    case 3:
        return QStringLiteral("dnd");
    case 5:
        return QStringLiteral("pager");
    default:
        return QStringLiteral("offline");
    }
}

// A chat id is looked up first, and a chat without participants answers an empty list instead of
// falling through to the groups.
QStringList ServiceState::members(const QString& chatOrGroup) const
{
    const auto chat = chats.multiparties.constFind(chatOrGroup);
    if (chat != chats.multiparties.constEnd())
        return chat->participants;
    QStringList members;
    // addUser accepts users that name a group never added; without this check such an id would
    // still collect them as members.
    if (!m_groups.contains(chatOrGroup))
        return members;
    for (const TestUser& user : m_users)
        if (user.groups.contains(chatOrGroup))
            members << user.kivoId;
    return members;
}

// An empty avatar or mobile is left out altogether, while the presence message and forwarding id
// are there even when empty.
QVariantMap ServiceState::userObject(const TestUser& user) const
{
    QVariantMap object;
    object.insert(QStringLiteral("kivo_id"), user.kivoId);
    object.insert(QStringLiteral("primary_email"), user.email);
    object.insert(QStringLiteral("first_name"), user.firstName);
    object.insert(QStringLiteral("last_name"), user.lastName);
    object.insert(QStringLiteral("sip_uri"), user.kivoId + QStringLiteral("@sip.example.test"));
    object.insert(QStringLiteral("presence_status"), presenceWord(user.presenceStatus));
    object.insert(QStringLiteral("presence_message"), user.presenceMessage);
    // Every contact record carries it: a client takes a record without it
    // as "forwarding off".
    object.insert(QStringLiteral("forwarding_kivo_id"), user.forwardingKivoId);
    object.insert(QStringLiteral("user_status"), QStringLiteral("active"));
    if (!user.avatarUrl.isEmpty())
        object.insert(QStringLiteral("avatar"), user.avatarUrl);
    if (!user.mobile.isEmpty())
        object.insert(QStringLiteral("mobile"), user.mobile);
    return object;
}

// "belongs" is said either way, unlike the flags, which appear only when true. The sample's
// Cardiology group, with no flag set, therefore gives six members. "access_type" stays "member"
// even when `belongs` is false.
QVariantMap ServiceState::groupObject(const TestGroup& group, bool belongs) const
{
    QVariantMap object;
    object.insert(QStringLiteral("kivo_id"), group.kivoId);
    object.insert(QStringLiteral("name"), group.name);
    object.insert(QStringLiteral("acronym"), group.acronym);
    object.insert(QStringLiteral("sip_uri"), group.kivoId + QStringLiteral("@sip.example.test"));
    object.insert(QStringLiteral("access_type"), QStringLiteral("member"));
    if (group.roleType)
        object.insert(QStringLiteral("role_type"), true);
    if (group.canBroadcast)
        object.insert(QStringLiteral("can_broadcast"), true);
    if (group.canGroupMessage)
        object.insert(QStringLiteral("can_group_message"), true);
    object.insert(QStringLiteral("belongs"), belongs);
    if (group.openMembership)
        object.insert(QStringLiteral("open_membership"), true);
    return object;
}

} // namespace kivo::test
