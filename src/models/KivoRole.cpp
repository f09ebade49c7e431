/*
 * Fills a role from a map, taking the parent group's kivo id, name and acronym from the nested
 * parent_group object rather than through the full group reader.
 */
#include "models/KivoRole.h"

#include "models/RecordFields.h"

KivoRole KivoRole::fromMap(const QVariantMap& map, QStringList* misread)
{
    KivoRole role;
    const RecordFields fields(map, misread);
    role.kivoId = fields.text("kivo_id");
    role.name = fields.text("name");
    role.acronym = fields.text("acronym");
    const RecordFields parent = fields.inner("parent_group");
    role.parentGroup.kivoId = parent.text("kivo_id");
    role.parentGroup.name = parent.text("name");
    role.parentGroup.acronym = parent.text("acronym");
    return role;
}
