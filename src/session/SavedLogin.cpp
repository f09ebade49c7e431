#include "session/SavedLogin.h"

#include "core/Crypto.h"
#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "json/qt-json/Json.h"
#include "qslog/QsLog.h"
#include "util/MachineId.h"
#include "util/SettingsHelper.h"
#include "webclient/WebClientUserInfo.h"

#include <QSettings>
#include <QStringList>

#include <algorithm>
#include <mutex>

namespace SavedLogin {

namespace {

const char group[] = "KivoApplication";
constexpr int RememberedUserNames = 5;

// The settings file whose last save of the login data, or of its removal,
// did not reach it: it may still hold an older offline login, which this
// run does not use. A save that reaches the file clears it.
std::mutex s_offMutex;
QString s_offlineLoginOffIn;

void setOfflineLoginOff(bool off)
{
    const QString file = kx::SettingsFile::path();
    const std::lock_guard<std::mutex> lock(s_offMutex);
    if (off)
        s_offlineLoginOffIn = file;
    else if (s_offlineLoginOffIn == file)
        s_offlineLoginOffIn.clear();
}

bool offlineLoginOff()
{
    const QString file = kx::SettingsFile::path();
    const std::lock_guard<std::mutex> lock(s_offMutex);
    return !s_offlineLoginOffIn.isEmpty() && s_offlineLoginOffIn == file;
}

QString key(const char* name)
{
    return QLatin1String(group) + QLatin1Char('/') + QLatin1String(name);
}

// The data of the last network login that allows the offline one goes;
// when the file does not take that, it is not used in this run.
void removeOfflineLogin()
{
    if (kx::SettingsFile::write([](QSettings& file) {
            file.remove(key("lastNetworkLoginEmail"));
            file.remove(key("lastNetworkLoginUserInfo"));
        }))
        return;
    setOfflineLoginOff(true);
    QLOG_ERROR()
        << "The saved offline login could not be removed from the settings; it is not used in this run";
}

} // namespace

Path choosePath(const QString& userName, const QString& savedEmail, const QDateTime& savedTime,
                const QDateTime& now, bool disableNetwork, bool forceNetworkLogin)
{
    const bool sameUser = !savedEmail.isEmpty() && savedEmail == userName;
    // daysTo of an invalid time is 0, which would read as "today".
    const bool networkNeeded = !sameUser || !savedTime.isValid() || savedTime.daysTo(now) != 0;
    if (disableNetwork) {
        if (sameUser) {
            QLOG_WARN() << "HTTP traffic is disabled, doing local login only";
            return Path::Offline;
        }
        QLOG_ERROR() << "HTTP traffic is disabled, but cannot do local login because no previous cached login "
                        "data exists";
    } else if (forceNetworkLogin) {
        QLOG_SUPPO() << "--force-network-login option detected";
        return Path::Network;
    }
    return networkNeeded ? Path::Network : Path::Offline;
}

Path choosePath(const QString& userName, const QDateTime& now, bool disableNetwork, bool forceNetworkLogin)
{
    if (offlineLoginOff()) {
        QLOG_SUPPO() << "The offline login is off in this run: the last save of its data did not reach the settings";
        return Path::Network;
    }
    const QSettings settings;
    return choosePath(userName, settings.value(key("lastNetworkLoginEmail")).toString(),
                      settings.value(key("lastNetworkLoginTime")).toDateTime(), now, disableNetwork,
                      forceNetworkLogin);
}

bool saveUserInfo(const core::Crypto& crypto, const WebClientUserInfo& info, const QDateTime& now)
{
    const std::string json = Json::toJson(info.toMap()).toUtf8().toStdString();
    std::vector<char> encrypted;
    bool ok = crypto.encrypt(json, &encrypted);
    if (ok) {
        // Data that would not open at the next offline login is no saved login.
        const std::string back = crypto.decrypt(encrypted, &ok);
        ok = ok && back == json;
    }
    QString why = QStringLiteral("cannot encrypt it");
    // The data is encrypted, but the e-mail, the kivo id and the data itself
    // are for this user's eyes only, remembered password or not: the
    // settings file's writer keeps the file private.
    if (ok && kx::SettingsFile::write(
                  [&](QSettings& file) {
                      file.beginGroup(QLatin1String(group));
                      file.setValue(QStringLiteral("lastNetworkLoginTime"), now);
                      file.setValue(QStringLiteral("lastNetworkLoginEmail"), info.credentials.userName);
                      file.setValue(QStringLiteral("lastNetworkLoginKivoId"), info.credentials.kivoId);
                      file.setValue(QStringLiteral("lastNetworkLoginUserInfo"),
                                    QByteArray(encrypted.data(), static_cast<int>(encrypted.size())));
                  },
                  &why)) {
        setOfflineLoginOff(false);
        return true;
    }
    // Not in the file (which keeps what it held): the offline login is off
    // until a network login saves it whole, and the data saved before goes
    // when the file takes that much.
    QLOG_ERROR() << "Cannot save UserInfo for fast login (" << why << "); offline login is not available for"
                 << info.credentials.kivoId << "until the next login over the network";
    setOfflineLoginOff(true);
    removeOfflineLogin();
    return false;
}

bool loadUserInfo(const core::Crypto& crypto, const QString& kivoId, WebClientUserInfo* info)
{
    if (offlineLoginOff()) {
        QLOG_ERROR() << "The saved UserInfo is not used in this run: its last save did not reach the settings";
        return false;
    }
    const QByteArray saved = kx::SettingsFile::value(key("lastNetworkLoginUserInfo")).toByteArray();
    bool ok = true;
    std::string text;
    // Nothing saved decrypts to nothing and fails as no JSON below.
    if (!saved.isEmpty())
        text = crypto.decrypt(std::vector<char>(saved.begin(), saved.end()), &ok);
    if (!ok) {
        QLOG_ERROR() << "Cannot decrypt UserInfo from settings";
        return false;
    }
    bool parsed = false;
    const QVariant value = Json::parse(QString::fromUtf8(text.data(), static_cast<int>(text.size())), parsed);
    if (!parsed || value.type() != QVariant::Map) {
        QLOG_ERROR() << "Cannot parse UserInfo JSON string from settings";
        return false;
    }
    const WebClientUserInfo read = WebClientUserInfo::fromMap(value.toMap());
    if (read.credentials.kivoId != kivoId) {
        QLOG_ERROR() << "UserInfo from settings has different kivo id:" << read.credentials.kivoId
                     << "required:" << kivoId;
        return false;
    }
    *info = read;
    return true;
}

QString lastNetworkLoginKivoId()
{
    return kx::SettingsFile::value(key("lastNetworkLoginKivoId")).toString();
}

bool forgetLastNetworkLoginEmail()
{
    if (kx::SettingsFile::remove(key("lastNetworkLoginEmail")))
        return true;
    setOfflineLoginOff(true);
    return false;
}

bool storeRememberMe(const RememberMe& remember)
{
    QString password;
    const bool stored = kx::SettingsFile::write([&](QSettings& file) {
        file.beginGroup(QLatin1String(group));
        QStringList names = file.value(QStringLiteral("userIdList")).toStringList();
        names.removeAll(remember.userName);
        file.setValue(QStringLiteral("allowRememberMe"), remember.allowUserName);
        if (remember.allowUserName && remember.checked) {
            file.setValue(QStringLiteral("rememberMe"), true);
            file.setValue(QStringLiteral("userId"), remember.userName);
            names = names.mid(0, RememberedUserNames - 1);
            names.prepend(remember.userName);
            if (remember.allowPassword)
                password = remember.password;
        } else {
            file.setValue(QStringLiteral("rememberMe"), false);
            file.remove(QStringLiteral("userId"));
            if (!remember.allowUserName)
                names.clear();
            else if (!remember.visible)
                file.setValue(QStringLiteral("rememberMe"), true);
        }
        file.setValue(QStringLiteral("userIdList"), names);
    });
    if (!stored) {
        QLOG_ERROR() << "Cannot store the remembered user names";
        return false;
    }
    // Encoded for this user on this machine, or removed.
    QString error;
    if (!SettingsHelper::setRememberedPassword(password, &error)) {
        QLOG_ERROR() << "Cannot store the remembered password:" << error;
        return false;
    }
    return true;
}

bool clearOnCredentialsChanged(const QString& userId)
{
    const bool stored = kx::SettingsFile::write([&userId](QSettings& file) {
        file.setValue(key("userId"), userId);
        file.remove(key("lastNetworkLoginEmail"));
    });
    if (!stored)
        setOfflineLoginOff(true);
    return SettingsHelper::setRememberedPassword(QString()) && stored;
}

bool forgetUser(const QString& email, const QString& kivoId)
{
    const auto sameEmail = [&email](const QString& other) {
        return !email.isEmpty() && other.compare(email, Qt::CaseInsensitive) == 0;
    };
    bool rememberedPasswordIsTheUsers = false;
    const bool stored = kx::SettingsFile::write([&](QSettings& file) {
        file.beginGroup(QLatin1String(group));
        if (sameEmail(file.value(QStringLiteral("userId")).toString())) {
            file.remove(QStringLiteral("userId"));
            file.setValue(QStringLiteral("rememberMe"), false);
            rememberedPasswordIsTheUsers = true;
        }
        QStringList names = file.value(QStringLiteral("userIdList")).toStringList();
        names.erase(std::remove_if(names.begin(), names.end(), sameEmail), names.end());
        file.setValue(QStringLiteral("userIdList"), names);
        const bool lastLoginIsTheUsers =
            sameEmail(file.value(QStringLiteral("lastNetworkLoginEmail")).toString()) ||
            (!kivoId.isEmpty() && file.value(QStringLiteral("lastNetworkLoginKivoId")).toString() == kivoId);
        if (lastLoginIsTheUsers) {
            // Every value of the last network login, whatever it holds.
            const QStringList keys = file.childKeys();
            for (const QString& name : keys)
                if (name.startsWith(QLatin1String("lastNetworkLogin")))
                    file.remove(name);
        }
        file.endGroup();
        // The contact download's saved page: named by the account's id on
        // this device, and by the e-mail address in earlier versions.
        file.beginGroup(QStringLiteral("WebClient"));
        const QString pageKey = QStringLiteral("nextGetPagedContactsPage-");
        const QStringList webClientKeys = file.childKeys();
        for (const QString& name : webClientKeys) {
            if (!name.startsWith(pageKey))
                continue;
            const bool byId = !kivoId.isEmpty() && name == pageKey + MachineId::id() + QLatin1Char('-') + kivoId;
            const bool byAddress =
                !email.isEmpty() && name.endsWith(QLatin1Char('-') + email, Qt::CaseInsensitive);
            if (byId || byAddress)
                file.remove(name);
        }
        file.endGroup();
    });
    if (!stored)
        return false;
    return !rememberedPasswordIsTheUsers || SettingsHelper::setRememberedPassword(QString());
}

QString kivoIdOfLastNetworkLogin(const QString& email)
{
    const QSettings settings;
    if (email.isEmpty() || settings.value(key("lastNetworkLoginEmail")).toString() != email)
        return QString();
    return settings.value(key("lastNetworkLoginKivoId")).toString();
}

} // namespace SavedLogin
