#pragma once

namespace kivo::test {

class OperationRegistry;

// A signed-in user's view of other users: "get_contact_pubkey",
// "get_contact_info", "get_presence_status", "delete_personal_contact",
// "kivo_message_to_kivo_user", and "ami_kivo_user" (before any login).
void registerContactOperations(OperationRegistry& registry);

// "get_device_status" and "set_device_status".
void registerDeviceOperations(OperationRegistry& registry);

} // namespace kivo::test
