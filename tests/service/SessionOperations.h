#pragma once

namespace kivo::test {

class OperationRegistry;

// "login", "logout", "get_user_config" and "get_key_pair".
void registerSessionOperations(OperationRegistry& registry);

} // namespace kivo::test
