#pragma once

#include <QVariantMap>

namespace kivo::test {

class OperationRegistry;
struct TestUser;

// "login", "logout", "get_user_config" and "get_key_pair".
void registerSessionOperations(OperationRegistry& registry);

// The user's security policy as login and get_security_settings send it.
QVariantMap securitySettingsOf(const TestUser& user);

} // namespace kivo::test
