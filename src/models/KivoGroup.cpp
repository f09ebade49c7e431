/*
 * Builds groups from maps and gives the names under which they are shown. A child group's name
 * needs the acronym of its parent, which is looked up by kivo id on first use and then kept in the
 * group, so later calls need no read. Equality and hash both go by the kivo id alone, so they
 * agree in hashed containers.
 */
#include "models/KivoGroup.h"

#include "models/ContactLookup.h"
#include "models/RecordFields.h"

#include <QHash>

QString KivoGroup::debugName() const
{
    const QString shown = displayNameCache.isEmpty() ? name : displayNameCache;
    return shown + QLatin1String(" (") + kivoId + QLatin1Char(')');
}

QString KivoGroup::displayName(QSqlDatabase connection) const
{
    if (parentKivoId.isEmpty())
        return name;
    if (!displayNameCache.isEmpty())
        return displayNameCache;
    const KivoGroup parent = ContactLookup::instance()->groupById(parentKivoId, connection);
    // Without a parent record the plain name is returned but not cached, so the next call tries
    // the lookup again.
    if (parent.kivoId.isEmpty())
        return name;
    displayNameCache = parent.acronym + QStringLiteral(" \u00B7 ") + name;
    return displayNameCache;
}

KivoGroup KivoGroup::fromMap(const QVariantMap& map, QStringList* misread)
{
    KivoGroup group;
    const RecordFields fields(map, misread);
    const auto text = [&fields](const char* key) { return fields.text(key); };
    const auto flag = [&fields](const char* key) { return fields.flag(key); };
    group.kivoId = text("kivo_id");
    group.name = text("name");
    group.acronym = text("acronym");
    group.address = text("address");
    group.city = text("city");
    group.state = text("state");
    group.zip = text("zip");
    group.phone = text("phone");
    group.fax = text("fax");
    group.taxonomyCode = text("taxonomy_code");
    group.npi = text("npi");
    group.belongs = flag("belongs");
    group.openMembership = flag("open_membership");
    group.canBroadcast = flag("can_broadcast");
    group.canMessage = flag("can_group_message");
    group.parentKivoId = fields.inner("parent_group").text("kivo_id");
    // The role flag wins when both flags are set. Only a role changes the contact type; an on-call
    // group keeps the Group type from the constructor.
    if (flag("role_type")) {
        group.groupType = RoleGroup;
        group.contactType = SipContact::Role;
    } else if (flag("oncall_type")) {
        group.groupType = OnCall;
    }
    return group;
}

bool operator==(const KivoGroup& a, const KivoGroup& b)
{
    return a.kivoId == b.kivoId;
}

uint qHash(const KivoGroup& group, uint seed)
{
    return qHash(group.kivoId, seed);
}
