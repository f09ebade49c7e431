/*
 * Reads an on-call group's kivo id and version stamp out of one JSON object.
 */
#include "duvoz/duvoz/model/KxOnCallGroup.h"

namespace kx {

OnCallGroup OnCallGroup::fromJson(const Json& object)
{
    OnCallGroup group;
    group.kivoId = json::stringValue(object, "kivo_id");
    group.lastUpdatedEpoch = json::int64Value(object, "last_updated_epoch");
    return group;
}

} // namespace kx
