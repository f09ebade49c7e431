#pragma once

namespace kivo::test {

class OperationRegistry;

// "login", "logout" and "get_user_config".
void registerSessionOperations(OperationRegistry& registry);

} // namespace kivo::test
