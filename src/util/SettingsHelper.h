#pragma once

#include <QString>
#include <QStringList>

// Where the client keeps its per-user files, and the identity that addresses
// the per-user settings store.
class SettingsHelper
{
public:
    static constexpr char OrganizationName[] = "KivoSOFT";
    static constexpr char ApplicationName[] = "kivoDesktop";

    // Names the default-constructed QSettings store and the data folders.
    static void setApplicationAndOrganizationNames();

    // The per-user data root without override: <roaming data>/KivoSOFT/kivoDesktop.
    static QString roamingDirPath();
    // The "--data-dir" override; empty means the roaming root.
    static void setDataDir(const QString& dir);
    static QString dataDir();

    // Root, then the first name as a folder when it is not empty, then the
    // further names; created when missing (folders made here are private).
    // Failures are logged, never reported: the path is returned in any case.
    // With no names at all this is the root followed by a separator.
    static QString dataDirPath(const QString& firstName = QString(),
                               QStringList names = QStringList());
};
