#pragma once

namespace kivo::test {

class OperationRegistry;

// get_contact_pubkey: a contact's public key.
void registerContactKeyOperations(OperationRegistry& registry);

} // namespace kivo::test
