#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QSettings;

// Where the client keeps its per-user files, the identity that addresses the
// per-user settings store, and the passwords kept in that store.
class SettingsHelper
{
public:
    static constexpr char OrganizationName[] = "KivoSOFT";
    static constexpr char ApplicationName[] = "kivoDesktop";
    // The remembered login password of the login form.
    static constexpr char RememberedPasswordGroup[] = "KivoApplication";
    static constexpr char RememberedPasswordKey[] = "password";
    // What older versions' scrambler put before its bytes.
    static constexpr char XorMarker[] = "!@#__!";

    // Names the default-constructed QSettings store and the data folders.
    static void setApplicationAndOrganizationNames();

    // The per-user data root without override: <roaming data>/KivoSOFT/kivoDesktop.
    static QString roamingDirPath();
    // The "--data-dir" override; empty means the roaming root.
    static void setDataDir(const QString& dir);
    static QString dataDir();
    // The base of the location older versions kept each user's folder in
    // (the local application data); a user's folder found there only is moved
    // on first use. Here that is the roaming root itself, so nothing moves
    // unless it is set to another folder (as the tests of the move do).
    static QString oldDataDirBase();
    static void setOldDataDirBase(const QString& dir);

    // Root, then the first name as a folder when it is not empty, then the
    // further names; created when missing (folders made here are private).
    // Failures are logged, never reported: the path is returned in any case,
    // except for a first name that is no plain folder name (a kivo id from
    // the server holding a separator, "..", NUL or a leading "."): then
    // nothing is made and the result is empty.
    // With no names at all this is the root followed by a separator.
    // A user's folder that exists only in the old location is first moved
    // into the root the program reads, the override included.
    static QString dataDirPath(const QString& firstName = QString(),
                               QStringList names = QStringList());
    // Logs whether the user's folder exists in the root and in the old location.
    static void debugCheckIfRoamingDirAlreadyExists(const QString& kivoId);

    // Passwords kept in the settings store. The stored bytes open only for
    // this user on this machine (see SettingsPassword); empty, with the
    // reason in `error`, when that protection is unavailable.
    static QByteArray encodePassword(const QString& password, QString* error = nullptr);
    // Empty when the bytes do not open. `storedInOldForm` tells that the
    // bytes came from an older version (the scrambler marked by XorMarker, or
    // the unprotected format) and should be stored again.
    static QString decodePassword(const QByteArray& stored, bool* storedInOldForm = nullptr);
    static bool isXorEncrypted(const QByteArray& stored);

    // The password under `key` ("Group/key") of `settings`; a value in an
    // older form is stored again in the current one.
    static QString readPassword(const QSettings& settings, const QString& key);
    // Sets the encoded password in `file`, a change of the settings file's
    // writer (kx::SettingsFile), which keeps the file private to the user.
    // False, with the reason, when it cannot be encoded: nothing is set.
    [[nodiscard]] static bool writePassword(QSettings& file, const QString& key, const QString& password,
                                            QString* error = nullptr);
    // The remembered login password; setting an empty one forgets it.
    static QString rememberedPassword();
    [[nodiscard]] static bool setRememberedPassword(const QString& password, QString* error = nullptr);
};
