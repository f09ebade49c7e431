#pragma once

namespace kivo::test {

class OperationRegistry;

// Multiparty chats: "create_multiparty", "modify_multiparty",
// "get_multiparty" and "delete_multiparty". A chat's private key is answered
// encrypted under the password of the user who asks.
void registerMultipartyOperations(OperationRegistry& registry);

// Invitations and quick messages: "create_invitation", "invitation_action",
// "get_quick_messages", "add_quick_messages" and "delete_quick_messages".
void registerInvitationOperations(OperationRegistry& registry);

// On-call groups: "get_all_oncall_groups", "get_oncall_group" and "get_oncall_updates".
void registerOnCallOperations(OperationRegistry& registry);

} // namespace kivo::test
