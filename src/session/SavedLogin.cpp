#include "session/SavedLogin.h"

#include "core/Crypto.h"
#include "json/qt-json/Json.h"
#include "qslog/QsLog.h"
#include "util/SettingsHelper.h"
#include "util/platform/PrivatePath.h"
#include "webclient/WebClientUserInfo.h"

#include <QFile>
#include <QSet>
#include <QSettings>
#include <QStringList>
#include <QTemporaryFile>

#include <algorithm>

namespace SavedLogin {

namespace {

const char group[] = "KivoApplication";
constexpr int RememberedUserNames = 5;

// Whether the settings file on the disk holds every key this process knows,
// read by a settings object of its own (QSettings serves its cached copy to
// every object of this process) from a copy at another path. Qt 5 puts a
// file the disk took only in part in place of the old one and reports no
// error, so a file cut short must show here: a cut between lines loses the
// keys after it, one inside a line leaves the file without its last line
// end (every key is written on a line of its own).
bool settingsFileIsWhole(QString* why)
{
    QSettings settings;
    // The user's file alone, without the system-wide one behind it.
    settings.setFallbacksEnabled(false);
    QFile file(settings.fileName());
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read it back: %1").arg(file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (!bytes.endsWith('\n')) {
        *why = QStringLiteral("it ends inside a line, after %1 bytes").arg(bytes.size());
        return false;
    }
    // The copy holds what the file holds: beside it, the user's alone
    // (0600), gone at the end of the check, never in a shared folder.
    QTemporaryFile copy(settings.fileName() + QStringLiteral(".check-XXXXXX"));
    if (!copy.open() || copy.write(bytes) != bytes.size() || !copy.flush()) {
        *why = QStringLiteral("cannot make a copy to read it back");
        return false;
    }
    copy.close();
    const QSettings onDisk(copy.fileName(), QSettings::IniFormat);
    if (onDisk.status() != QSettings::NoError) {
        *why = QStringLiteral("it does not read as settings");
        return false;
    }
    QStringList missing = settings.allKeys();
    const QStringList read = onDisk.allKeys();
    const QSet<QString> found(read.begin(), read.end());
    missing.erase(std::remove_if(missing.begin(), missing.end(),
                                 [&found](const QString& key) { return found.contains(key); }),
                  missing.end());
    if (!missing.isEmpty()) {
        *why = QStringLiteral("%1 keys are missing from it, %2 among them").arg(missing.size()).arg(missing.first());
        return false;
    }
    return true;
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
    QSettings settings;
    settings.beginGroup(QLatin1String(group));
    return choosePath(userName, settings.value(QStringLiteral("lastNetworkLoginEmail")).toString(),
                      settings.value(QStringLiteral("lastNetworkLoginTime")).toDateTime(), now, disableNetwork,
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
    QSettings settings;
    // The data is encrypted, but the e-mail, the kivo id and the data itself
    // are for this user's eyes only, remembered password or not.
    if (ok && !platform::makePrivateFile(settings.fileName())) {
        QLOG_ERROR() << "Cannot make the settings file private:" << settings.fileName();
        ok = false;
    }
    settings.beginGroup(QLatin1String(group));
    if (!ok) {
        QLOG_ERROR() << "Cannot encrypt UserInfo for fast login; offline login is off for"
                     << info.credentials.kivoId;
        settings.remove(QStringLiteral("lastNetworkLoginEmail"));
        settings.remove(QStringLiteral("lastNetworkLoginUserInfo"));
        return false;
    }
    settings.setValue(QStringLiteral("lastNetworkLoginTime"), now);
    settings.setValue(QStringLiteral("lastNetworkLoginEmail"), info.credentials.userName);
    settings.setValue(QStringLiteral("lastNetworkLoginKivoId"), info.credentials.kivoId);
    settings.setValue(QStringLiteral("lastNetworkLoginUserInfo"),
                      QByteArray(encrypted.data(), static_cast<int>(encrypted.size())));
    settings.sync();
    QString why;
    if (settings.status() != QSettings::NoError)
        why = QStringLiteral("the settings file could not be written");
    else if (settingsFileIsWhole(&why))
        return true;
    else
        why = QStringLiteral("the disk took the settings file only in part: ") + why;
    // Saved only in this process's copy, the file holding older data or cut
    // short: the offline login is off until a network login saves it whole.
    // Writing the settings again without the saved login puts back every
    // other key that this process knows, when the disk takes that much.
    QLOG_ERROR() << "Cannot write UserInfo for fast login (" << why
                 << "); offline login is not available for" << info.credentials.kivoId
                 << "until the next login over the network";
    settings.remove(QStringLiteral("lastNetworkLoginEmail"));
    settings.remove(QStringLiteral("lastNetworkLoginUserInfo"));
    settings.sync();
    if (settings.status() != QSettings::NoError || !settingsFileIsWhole(&why))
        QLOG_ERROR() << "The settings file is still not whole on the disk:" << why << settings.fileName();
    return false;
}

bool loadUserInfo(const core::Crypto& crypto, const QString& kivoId, WebClientUserInfo* info)
{
    QSettings settings;
    settings.beginGroup(QLatin1String(group));
    const QByteArray saved = settings.value(QStringLiteral("lastNetworkLoginUserInfo")).toByteArray();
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
    QSettings settings;
    settings.beginGroup(QLatin1String(group));
    return settings.value(QStringLiteral("lastNetworkLoginKivoId")).toString();
}

void forgetLastNetworkLoginEmail()
{
    QSettings settings;
    settings.beginGroup(QLatin1String(group));
    settings.remove(QStringLiteral("lastNetworkLoginEmail"));
}

void storeRememberMe(const RememberMe& remember)
{
    QString password;
    {
        QSettings settings;
        settings.beginGroup(QLatin1String(group));
        QStringList names = settings.value(QStringLiteral("userIdList")).toStringList();
        names.removeAll(remember.userName);
        settings.setValue(QStringLiteral("allowRememberMe"), remember.allowUserName);
        if (remember.allowUserName && remember.checked) {
            settings.setValue(QStringLiteral("rememberMe"), true);
            settings.setValue(QStringLiteral("userId"), remember.userName);
            names = names.mid(0, RememberedUserNames - 1);
            names.prepend(remember.userName);
            if (remember.allowPassword)
                password = remember.password;
        } else {
            settings.setValue(QStringLiteral("rememberMe"), false);
            settings.remove(QStringLiteral("userId"));
            if (!remember.allowUserName)
                names.clear();
            else if (!remember.visible)
                settings.setValue(QStringLiteral("rememberMe"), true);
        }
        settings.setValue(QStringLiteral("userIdList"), names);
    }
    // Encoded for this user on this machine, or removed.
    QString error;
    if (!SettingsHelper::setRememberedPassword(password, &error))
        QLOG_ERROR() << "Cannot store the remembered password:" << error;
}

void clearOnCredentialsChanged(const QString& userId)
{
    {
        QSettings settings;
        settings.beginGroup(QLatin1String(group));
        settings.setValue(QStringLiteral("userId"), userId);
        settings.remove(QStringLiteral("lastNetworkLoginEmail"));
    }
    SettingsHelper::setRememberedPassword(QString());
}

bool forgetUser(const QString& email, const QString& kivoId)
{
    const auto sameEmail = [&email](const QString& other) {
        return !email.isEmpty() && other.compare(email, Qt::CaseInsensitive) == 0;
    };
    bool rememberedPasswordIsTheUsers = false;
    QSettings::Status status = QSettings::NoError;
    {
        QSettings settings;
        settings.beginGroup(QLatin1String(group));
        if (sameEmail(settings.value(QStringLiteral("userId")).toString())) {
            settings.remove(QStringLiteral("userId"));
            settings.setValue(QStringLiteral("rememberMe"), false);
            rememberedPasswordIsTheUsers = true;
        }
        QStringList names = settings.value(QStringLiteral("userIdList")).toStringList();
        names.erase(std::remove_if(names.begin(), names.end(), sameEmail), names.end());
        settings.setValue(QStringLiteral("userIdList"), names);
        const bool lastLoginIsTheUsers =
            sameEmail(settings.value(QStringLiteral("lastNetworkLoginEmail")).toString()) ||
            (!kivoId.isEmpty() && settings.value(QStringLiteral("lastNetworkLoginKivoId")).toString() == kivoId);
        if (lastLoginIsTheUsers) {
            // Every value of the last network login, whatever it holds.
            const QStringList keys = settings.childKeys();
            for (const QString& key : keys)
                if (key.startsWith(QLatin1String("lastNetworkLogin")))
                    settings.remove(key);
        }
        settings.endGroup();
        settings.sync();
        status = settings.status();
    }
    if (rememberedPasswordIsTheUsers && !SettingsHelper::setRememberedPassword(QString()))
        return false;
    return status == QSettings::NoError;
}

QString kivoIdOfLastNetworkLogin(const QString& email)
{
    QSettings settings;
    settings.beginGroup(QLatin1String(group));
    if (email.isEmpty() || settings.value(QStringLiteral("lastNetworkLoginEmail")).toString() != email)
        return QString();
    return settings.value(QStringLiteral("lastNetworkLoginKivoId")).toString();
}

} // namespace SavedLogin
