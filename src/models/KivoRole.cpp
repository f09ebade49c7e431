#include "models/KivoRole.h"

KivoRole KivoRole::fromMap(const QVariantMap& map)
{
    KivoRole role;
    role.kivoId = map.value(QStringLiteral("kivo_id")).toString();
    role.name = map.value(QStringLiteral("name")).toString();
    role.acronym = map.value(QStringLiteral("acronym")).toString();
    const QVariantMap parent = map.value(QStringLiteral("parent_group")).toMap();
    role.parentGroup.kivoId = parent.value(QStringLiteral("kivo_id")).toString();
    role.parentGroup.name = parent.value(QStringLiteral("name")).toString();
    role.parentGroup.acronym = parent.value(QStringLiteral("acronym")).toString();
    return role;
}
