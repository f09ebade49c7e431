#pragma once

#include <QString>

namespace EmailAddress {

// One address and nothing else: a second "@" or a blank in the domain is never
// a real address. The login window and the chat's recipients share this test.
bool isValid(const QString& text);

} // namespace EmailAddress
