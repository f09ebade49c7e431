#pragma once

#include <QString>
#include <QVariant>

#include <map>
#include <optional>
#include <string>

namespace kx {

// kxlib's typed access to the per-user settings of the application. Every
// value is stored as text at the top level: booleans as "true"/"false",
// integers as decimal text. One object serves one load or save, on one thread:
// its changes are read back at once and reach the file together, through
// the settings file's one writer (SettingsFile), at save(), whose answer the
// caller acts on; changes never saved go with the object (logged).
class Settings
{
public:
    Settings();
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    void setValue(std::string const& key, std::string const& value);
    // Without this overload a string literal would pick the bool one.
    void setValue(std::string const& key, const char* value) { setValue(key, std::string(value)); }
    void setValue(std::string const& key, bool value);
    void setValue(std::string const& key, int value);

    std::string valueAsString(std::string const& key, std::string const& defaultValue) const;
    // The leading decimal number of the text, as atoi reads it (0 when the text
    // does not start with one), held to the int range.
    int valueAsInt(std::string const& key, int defaultValue) const;
    // True exactly for the text "true".
    bool valueAsBool(std::string const& key, bool defaultValue) const;
    bool contains(std::string const& key) const;
    void remove(std::string const& key);

    // Writes the pending changes; false (logged) when the file did not take
    // them, which then holds what it held, and the changes stay pending.
    [[nodiscard]] bool save();

    // The installer's machine-wide store (a system-scope store here; on
    // Windows the installer's values under the local machine), read only.
    static constexpr char InstallerOrganization[] = "KivoSOFT";
    static constexpr char InstallerApplication[] = "riruDODEVAR";
    // A value of the installer's store; invalid when absent.
    static QVariant installerValue(const QString& key);
    // The same value as UTF-8 text with the white space at its ends removed;
    // empty when absent.
    static std::string installerText(std::string const& key);

private:
    // The stored text of the key, the pending change first; empty when absent.
    std::optional<QString> text(std::string const& key) const;

    // By key: the new text, or nothing for a removal.
    std::map<QString, std::optional<QString>> m_pending;
};

} // namespace kx
