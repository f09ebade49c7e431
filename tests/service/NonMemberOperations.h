#pragma once

namespace kivo::test {

class OperationRegistry;

// "kivo_message_to_nonkivo_user": a message to someone without an account.
// The person, known by e-mail or mobile number, becomes a user of the service
// (kivo id "nm-" and a number, a key pair, no password anyone knows) the
// first time; the reply names that user with its public key. The connection
// is "pending" when the person had been messaged before, "new" otherwise.
// The message is kept in the stored messages.
void registerNonMemberOperations(OperationRegistry& registry);

} // namespace kivo::test
