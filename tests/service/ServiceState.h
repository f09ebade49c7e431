#pragma once

#include "ChatState.h"
#include "FaxState.h"
#include "PatientSearchOperations.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace kivo::test {

class ServiceNotifier;

struct TestUser
{
    QString kivoId;
    QString email;
    QString password; // in clear, as the user types it
    QString firstName;
    QString lastName;
    QStringList groups;   // kivo ids of the groups the user belongs to
    QStringList contacts; // kivo ids of the users in the user's contact list
    QString publicKey;    // PEM
    QString privateKey;   // PEM, encrypted under the password
    int presenceStatus = 0;
    QString presenceMessage;
    QString forwardingKivoId;
    // What get_device_status answers ("lock_state", "wipe_state", optional
    // "log_level" and "logdb_enabled"); unlocked and none when empty.
    QVariantMap deviceStatus;
    // The last set_device_status of the user, without the credentials.
    QVariantMap reportedDeviceStatus;

    // --- login and configuration (members initialised, so that brace lists
    // naming only the members above stay complete) ---
    // "security_settings" of login and "Data" of get_security_settings; the
    // service's usual policy when empty.
    QVariantMap securitySettings{};
    // Every set_device_status of the user, in order (without the credentials).
    QList<QVariantMap> deviceStatusReports{};
    // "kivo_roles" and "escalated_callnotify_info" of get_user_config, and the
    // "features_info" of login and get_user_config.
    QVariantList roles{};
    QVariantMap escalatedCallNotifyInfo{};
    QVariantMap features{};
    // "avatar" of every user object the service answers with; none when empty.
    QString avatarUrl{};
    // login's "config_changed".
    bool configChanged = false;
    // "sip_server_info" of login and get_user_config ("url", "port",
    // "transport", "multi_device"); the service's usual server when empty.
    QVariantMap sipServerInfo{};
    // "mobile" of every user object the service answers with, and what
    // get_contact_info finds the user by when it is asked by number alone.
    QString mobile{};
    // The device_uuid of every login the password let in: such a device
    // reports and asks its own lock state without a password.
    QStringList devices{};
};

struct TestGroup
{
    QString kivoId;
    QString name;
    QString acronym;

    // --- login and configuration (members initialised, so that brace lists
    // naming only the members above stay complete) ---
    // The group's archive server ("kivo_id", "sip_uri", "manager") in get_user_config; none when empty.
    QVariantMap kivoStorInfo{};
    // The group's key pair as get_group_keypair hands it to a member: the
    // public key in PEM, and either the private key as the test prepared it
    // (served as it stands) or the unencrypted PEM, which the service encrypts
    // under the asking member's password.
    QString publicKey{};
    QString privateKey{};
    QString privateKeyClear{};

    // --- roles ---
    // A role group: its object says "role_type" true.
    bool roleType{};

    // --- what the signed-in user may send to the group ---
    // Said in the group's object only when true, as "can_broadcast" and
    // "can_group_message".
    bool canBroadcast{};
    bool canGroupMessage{};

    // --- membership ---
    // Anyone may join or leave: said as "open_membership".
    bool openMembership{};
};

struct StoredMessage
{
    QString from;
    QString to;
    QString body;
    qint64 timestampMs = 0;
};

// Everything the test service knows: users with their passwords and key
// pairs, groups, contacts, presence, stored messages and the API keys of open
// sessions. Operations read and change it under the service's lock; tests
// read it through TestService::withState.
class ServiceState
{
public:
    // Read from the users file's JSON (see README.md); false with the reason
    // when it is not such a file.
    static bool fromJson(const QByteArray& json, ServiceState* state, QString* error);
    // Two users in one group, contacts of each other, without key pairs.
    static ServiceState sample();

    void addUser(const TestUser& user);
    void addGroup(const TestGroup& group);
    TestUser* userByEmail(const QString& email);
    TestUser* userById(const QString& kivoId);
    const TestGroup* group(const QString& kivoId) const;
    QList<TestUser> users() const { return m_users.values(); }
    // Who a MESSAGE to this id reaches: the participants of the multiparty
    // chat (care channels are such chats), else the users in the group;
    // empty for an id that is neither.
    QStringList members(const QString& chatOrGroup) const;

    // Makes a key pair for every user without one, the private key encrypted
    // under the user's password, and for every group without one, kept in
    // clear (get_group_keypair encrypts it for the asking member).
    bool makeMissingKeyPairs(QString* error);

    // A new API key for the user; the key names the session until it is closed.
    QString openSession(const QString& kivoId);
    void closeSession(const QString& apiKey);
    QString sessionUser(const QString& apiKey) const; // empty when no such session
    bool hasSession(const QString& kivoId) const;
    int sessionCount() const { return m_sessions.size(); }

    // Files of the file server by their saved name, as get_file serves them.
    void storeFile(const QString& savedName, const QByteArray& bytes) { m_files.insert(savedName, bytes); }
    bool hasFile(const QString& savedName) const { return m_files.contains(savedName); }
    QByteArray file(const QString& savedName) const { return m_files.value(savedName); }

    void storeMessage(const StoredMessage& message) { m_messages.append(message); }
    QList<StoredMessage> messages() const { return m_messages; }

    // The user and group objects of the service's replies.
    QVariantMap userObject(const TestUser& user) const;
    // A presence status as the replies carry it: the word, never the number.
    static QString presenceWord(int status);
    // The group as the service describes it to a viewer: "belongs" says
    // whether the viewer is a member.
    QVariantMap groupObject(const TestGroup& group, bool belongs = true) const;

    // Base URL of the running service, for the file server address in replies.
    QString serviceUrl;
    // Members every login reply carries besides its own, as the service
    // offers a new version of the program ("current_version", "update_url",
    // "installer_url", "release_notes_url", "update_message"); the package
    // itself is a public file.
    QVariantMap updateOffer;

    // --- plain files, uploads, reports and encounters ---
    // Files served to a GET of their path ("/avatars/u1.png"), as a web server serves pictures.
    void storePublicFile(const QString& path, const QByteArray& bytes) { m_publicFiles.insert(path, bytes); }
    void removePublicFile(const QString& path) { m_publicFiles.remove(path); }
    bool hasPublicFile(const QString& path) const { return m_publicFiles.contains(path); }
    QByteArray publicFile(const QString& path) const { return m_publicFiles.value(path); }
    // The next number of the service's own names: saved files, incidents, encounters.
    int nextSerial() { return ++m_serial; }
    // FHIR encounter resources by their id.
    QHash<QString, QByteArray> encounters;
    // What the service kept for a user to download page by page, by the
    // reply's items key ("secure_messages", "msg_statuses",
    // "change_notifications"), in the order it was kept.
    void keepItem(const QString& kivoId, const QString& itemsKey, const QVariantMap& item)
    {
        m_keptItems[kivoId + QLatin1Char('/') + itemsKey].append(item);
    }
    QVariantList keptItems(const QString& kivoId, const QString& itemsKey) const
    {
        return m_keptItems.value(kivoId + QLatin1Char('/') + itemsKey);
    }
    // A new RSA 2048 key pair, made in process; the private key PKCS#8 PEM,
    // encrypted with AES-256-CBC under the password, unencrypted for an empty one.
    static bool makeKeyPair(const QString& password, QString* publicKey, QString* privateKey, QString* error);
    // The private key (PEM, unencrypted) encrypted under the password.
    static QString encryptPrivateKey(const QString& privateKey, const QString& password);
    // Multiparty chats, invitations, quick messages and on-call groups.
    ChatState chats;
    // Fax contacts of each user (FaxOperations).
    FaxState fax;
    // The EMR's patients and the searches of "search_patients".
    PatientSearchState patientSearch;
    // The SIP side serving this service, if any (ServiceSip::serve).
    ServiceNotifier* notifier = nullptr;

private:
    QMap<QString, TestUser> m_users;
    QMap<QString, TestGroup> m_groups;
    QHash<QString, QString> m_sessions; // API key -> kivo id
    QList<StoredMessage> m_messages;
    QHash<QString, QByteArray> m_files;
    QHash<QString, QByteArray> m_publicFiles;
    int m_serial = 0;
    QHash<QString, QVariantList> m_keptItems;
};

} // namespace kivo::test
