#pragma once

namespace kivo::test {

class OperationContext;
class OperationRegistry;
struct OperationReply;

// The signed-in user's directory: "get_paged_contacts" (everyone in the
// user's contact list or in a group with the user, by kivo id, in pages),
// "search_contacts", "get_group_paged_contacts", "update_group_membership",
// "find_kivo_user", "set_presence_status", "get_contact_entity_info" and
// "get_group_info". Users get their shared groups with the signed-in user.
void registerDirectoryOperations(OperationRegistry& registry);

// The operation's own answer, for a test that wraps it (a page that fails once).
OperationReply getPagedContacts(OperationContext& context);
// The operation get_group_paged_contacts, for tests that wrap it.
OperationReply getGroupPagedContacts(OperationContext& context);

} // namespace kivo::test
