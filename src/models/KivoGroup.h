#pragma once

#include "models/KivoUser.h"
#include "models/SipContact.h"

#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QVariantMap>

// A group, an on-call group or a role group.
class KivoGroup : public SipContact
{
public:
    enum GroupType {
        Regular = 0,
        OnCall = 1,
        RoleGroup = 2,
    };

    KivoGroup() : SipContact(SipContact::Group) {}

    QString debugName() const;
    // "Acronym · Name" for a child group, the parent read once through the
    // connection and the result kept in displayNameCache.
    QString displayName(QSqlDatabase connection) const;

    static KivoGroup fromMap(const QVariantMap& map, QStringList* misread = nullptr);

    QString parentKivoId;
    QString name;
    QString acronym;
    QString address;
    QString city;
    QString state;
    QString zip;
    QString phone;
    QString fax;
    QString taxonomyCode;
    QString npi;
    bool belongs = false;
    bool openMembership = false;
    bool canBroadcast = false;
    bool canMessage = false;
    bool deleted = false;
    int groupType = Regular;
    QSet<QString> idSet;
    QList<KivoUser> users;
    KivoUser attachedUser;
    QString parentName;
    QString parentAcronym;
    mutable QString displayNameCache;
};

// Sets of groups hold one record per kivo id.
bool operator==(const KivoGroup& a, const KivoGroup& b);
inline bool operator!=(const KivoGroup& a, const KivoGroup& b)
{
    return !(a == b);
}
uint qHash(const KivoGroup& group, uint seed = 0);
