#pragma once

#include <QVariantMap>

namespace kivo::test {

class OperationRegistry;
struct TestUser;

// "login", "logout" and "get_user_config".
void registerSessionOperations(OperationRegistry& registry);

// The user's security policy as login and get_security_settings send it.
QVariantMap securitySettingsOf(const TestUser& user);

} // namespace kivo::test
