#pragma once

#include "OperationRegistry.h"

namespace kivo::test {

// The paged downloads of what the service kept for the signed-in user
// (ServiceState::keepItem): "get_paged_secure_messages",
// "get_paged_secure_message_statuses" and "get_paged_change_notifications".
// A marker is the number of items handed out before the next page, in
// decimal; a request without one starts at the first item. A page that has
// items carries the marker after it; one past the end is empty and carries none.
void registerStoredTrafficOperations(OperationRegistry& registry);

// One page of the kept items under the items key, for a test that wraps an
// operation (to fail one page, say).
OperationReply pageOfKeptItems(OperationContext& context, const char* itemsKey, const char* markerKey,
                               const char* lastMarkerKey);

} // namespace kivo::test
