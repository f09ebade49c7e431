#pragma once

#include "models/SipContact.h"

#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

#include <optional>

// A person with an account, as the server describes it and the user table
// stores it.
class KivoUser : public SipContact
{
public:
    enum PresenceStatus : int {
        Offline = 0,
        Online = 1,
        Away = 2,
        DoNotDisturb = 3,
        Invisible = 4,
        Pager = 5,
    };

    enum AccountStatus : int {
        Pending = 0,
        Active = 1,
        Deleted = 2,
        KivoStorService = 3,
        KivoDirectService = 4,
        Inactive = 5,
    };

    struct GroupAndAccessType
    {
        QString groupKivoId;
        QString accessType;
    };

    KivoUser() : SipContact(SipContact::User) {}

    QString displayNameFirstLast() const;
    QString displayNameLastFirst() const;
    QString displayName() const { return displayNameLastFirst(); }
    // Fills storedDisplayName when it is empty.
    QString debugName() const;

    static QString presenceToString(PresenceStatus status, const QString& message);
    // The one way from a stored or received number to a presence status;
    // nothing for a number no version writes (logged).
    static std::optional<PresenceStatus> presenceFromNumber(qint64 number);
    QString presenceToString() const { return presenceToString(presenceStatus, presenceMessage); }

    // Wire words of presence.
    static QString presenseStatusToString(PresenceStatus status);
    static PresenceStatus presenseStatusFromString(const QString& word);

    static AccountStatus parseAccountStatus(const QString& word);
    // The word parseAccountStatus reads back as the same status.
    static QString accountStatusToString(AccountStatus status);

    // Members of a type the reader cannot take are noted in `misread`
    // (RecordFields); so are those of each reader below.
    static KivoUser fromMap(const QVariantMap& map, QStringList* misread = nullptr);
    // Read back by fromMap without loss (the user information kept for the
    // next offline login).
    QVariantMap toMap() const;

    QString firstName;
    QString lastName;
    QString middleName;
    mutable QString storedDisplayName;
    QString address;
    QString city;
    QString state;
    QString zip;
    QString mobile;
    QString phone;
    QString fax;
    QString profession;
    QString credentials;
    QString taxonomyCode;
    QString npi;
    QString email;
    QString avatarUrl;
    QSet<QString> groupIds;
    QVector<GroupAndAccessType> groups;
    AccountStatus accountStatus = Pending;
    bool favourite = false;
    PresenceStatus presenceStatus = Offline;
    QString presenceMessage;
    QString forwardingKivoId;
    QString pagerInfo;
    bool isPagerOnlyUser = false;
    QString lastUpdateReason;
    QString extraText;
};

// Sets of users hold one record per kivo id.
bool operator==(const KivoUser& a, const KivoUser& b);
inline bool operator!=(const KivoUser& a, const KivoUser& b)
{
    return !(a == b);
}
uint qHash(const KivoUser& user, uint seed = 0);

Q_DECLARE_METATYPE(KivoUser)
Q_DECLARE_METATYPE(QList<KivoUser>)
