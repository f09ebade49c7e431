#pragma once

namespace kivo::test {

class OperationRegistry;

// "get_group_keypair": the key pair of a group (or role) the signed-in user
// belongs to, as the test set it on the group.
void registerKeyPairOperations(OperationRegistry& registry);

} // namespace kivo::test
