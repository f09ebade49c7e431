#pragma once

#include <QString>
#include <QVariant>

#include <functional>

class QSettings;

namespace kx {

// The one writer of the per-user settings file (the default QSettings store
// of the application, "KivoSOFT/kivoDesktop.conf"). Qt 5 puts a file the disk
// took only in part in place of the old one and reports no error, so no
// other code writes that file: every change goes through here.
//
// A change is made on a copy of the file beside it, read back from the disk
// under a name no settings object of this process knows, and put in the
// file's place (a rename) only when it holds every key whole. When any step
// fails, the file stays as it was, so every value saved before survives,
// and what this process reads stays what the file holds. The new file is
// the user's alone (0600 in a 0700 folder): it keeps encoded passwords and
// encrypted login data. Safe from any thread; other processes are kept out by the lock
// file QSettings itself takes to write the file.
class SettingsFile
{
public:
    // Edits the settings handed to it (keys as QSettings takes them; a group
    // begun there ends with the change).
    using Change = std::function<void(QSettings& file)>;

    // True when the file on the disk holds the change. False, with why
    // (logged), when it does not; the file then holds what it held before.
    // Every caller acts on the answer (a choice of the user's is said where
    // she made it): the compiler and a scan of the sources see to it.
    [[nodiscard]] static bool write(const Change& change, QString* why = nullptr);
    // One value set or removed; the key may name its group ("Group/key").
    [[nodiscard]] static bool setValue(const QString& key, const QVariant& value, QString* why = nullptr);
    [[nodiscard]] static bool remove(const QString& key, QString* why = nullptr);

    // What the file holds under the key ("Group/key"), as this process reads
    // it; `defaultValue` when it holds nothing there.
    static QVariant value(const QString& key, const QVariant& defaultValue = QVariant());
    static bool contains(const QString& key);

    // The file's path.
    static QString path();
};

} // namespace kx
