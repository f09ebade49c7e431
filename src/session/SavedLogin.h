#pragma once

#include <QDateTime>
#include <QString>

namespace core {
class Crypto;
}
struct WebClientUserInfo;

// What the per-user settings group "KivoApplication" keeps about logins: the
// data of the last network login that allows an offline login on the same
// day, the remembered user names, and the remembered user and password. Every
// change goes through the settings file's one writer (kx::SettingsFile): one
// the file did not take leaves it as it was and is reported.
namespace SavedLogin {

enum class Path { Offline, Network };

// Offline when the saved e-mail is the user name and the last network login
// was today. "--disable-network" tries offline whatever the day when the
// e-mail matches; "--force-network-login" always goes over the network
// otherwise. A missing saved time means a network login.
Path choosePath(const QString& userName, const QString& savedEmail, const QDateTime& savedTime,
                const QDateTime& now, bool disableNetwork, bool forceNetworkLogin);
// The same with the saved values of the settings; a network login while
// the last save of the login data did not reach that file in this run.
Path choosePath(const QString& userName, const QDateTime& now, bool disableNetwork, bool forceNetworkLogin);

// The data of a network login kept for an offline login later that day:
// "lastNetworkLoginTime" (`now`), "lastNetworkLoginEmail", "lastNetworkLoginKivoId"
// and "lastNetworkLoginUserInfo", the user info (password and API key among
// it) as JSON encrypted with the user's own public key. The encrypted data
// must open again with the pair before it is kept, and the settings file
// must take it whole: otherwise the offline login is switched off for this
// run (logged), the data saved before is removed when the file takes that
// much, and false returned.
[[nodiscard]] bool saveUserInfo(const core::Crypto& crypto, const WebClientUserInfo& info,
                                const QDateTime& now);
// The saved user info of the kivo id, decrypted with the pair the password
// opened; false (logged) when it does not decrypt, is no JSON object,
// belongs to another kivo id, or the offline login is off in this run.
bool loadUserInfo(const core::Crypto& crypto, const QString& kivoId, WebClientUserInfo* info);
QString lastNetworkLoginKivoId();
// A logout: the next login goes over the network. False when the file did
// not take it (the offline login is then off for this run).
[[nodiscard]] bool forgetLastNetworkLoginEmail();

struct RememberMe
{
    QString userName;
    QString password;
    // The login window's box, and whether it showed it at all.
    bool checked = false;
    bool visible = true;
    // The server's security settings.
    bool allowUserName = false;
    bool allowPassword = false;
};

// After a successful login: "allowRememberMe", "rememberMe", "userId",
// "password" (encoded) and "userIdList" (newest first, at most five). False
// (logged) when the settings file did not take them.
[[nodiscard]] bool storeRememberMe(const RememberMe& remember);

// The login credentials changed (a password reset, the server's notice):
// "userId" becomes `userId`, the remembered password and the e-mail of the
// last network login go, so the next login goes over the network. False when
// the settings file did not take it (the offline login is then off for this run).
[[nodiscard]] bool clearOnCredentialsChanged(const QString& userId);

// Everything the group keeps about one user, for a wipe of the user's data:
// the remembered user and password when they are that user's (e-mail
// compared case-insensitively), the e-mail in the list of remembered names,
// the data of the last network login when it was that user's (by e-mail
// or kivo id), and the contact download's saved page of the account. False
// when the settings could not be written.
[[nodiscard]] bool forgetUser(const QString& email, const QString& kivoId);

// The kivo id of the last network login, when it was made with this e-mail.
QString kivoIdOfLastNetworkLogin(const QString& email);

} // namespace SavedLogin
