#pragma once

#include <QString>
#include <QStringList>

// What the user must hear of a session that ended (a change of hers the
// service refused while the logout waited for it), when no login window
// follows to tell it: the program quit. Kept in the settings as the texts
// shown, which name no person and carry nothing of what she typed, and told
// under the next start's login window.
namespace LogoutNotice {

// False (logged) when the settings file did not take it.
[[nodiscard]] bool keepForNextStart(const QStringList& texts);
// What an earlier run kept, removed from the settings; empty when nothing.
QString takeKept();

} // namespace LogoutNotice
