#pragma once

namespace kivo::test {

class OperationRegistry;

// A signed-in user's own account: "get_key_pair", "get_group_keypair",
// "get_security_settings", "update_escalated_callnotify_info", and
// "reset_password" (before any login).
void registerAccountOperations(OperationRegistry& registry);

} // namespace kivo::test
