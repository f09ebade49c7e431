/*
 * Keeps setting changes in a pending map and lays them over the stored settings when reading. The
 * typed setters turn values into text, and the typed getters turn back what text() finds, the
 * pending entry first, then the store. save() passes the whole map through the settings file's
 * writer and empties it only on success, so a failed save can be tried again. The installer's
 * values come from a separate store and bypass the map.
 */
#include "duvoz/duvoz/util/KxSettings.h"

#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/KxQtConversions.h"
#include "duvoz/duvoz/util/KxSettingsFile.h"

#include <QSettings>

#include <climits>
#include <cstdlib>

namespace kx {

Settings::Settings() = default;

Settings::~Settings()
{
    // A save here would have nobody to answer to.
    if (!m_pending.empty())
        KXLOG_ERROR("{} settings changes were never saved: they go", m_pending.size());
}

bool Settings::save()
{
    const bool saved = SettingsFile::write([this](QSettings& file) {
        for (const auto& [key, value] : m_pending) {
            if (value)
                file.setValue(key, *value);
            else
                file.remove(key);
        }
    });
    if (saved)
        m_pending.clear();
    return saved;
}

std::optional<QString> Settings::text(std::string const& key) const
{
    const QString name = toQt(key);
    // An entry holding nothing is a removal not yet saved: it answers absent here, hiding any
    // value the file still has.
    const auto pending = m_pending.find(name);
    if (pending != m_pending.end())
        return pending->second;
    const QSettings settings;
    if (!settings.contains(name))
        return std::nullopt;
    return settings.value(name).toString();
}

void Settings::setValue(std::string const& key, std::string const& value)
{
    m_pending[toQt(key)] = toQt(value);
}

void Settings::setValue(std::string const& key, bool value)
{
    m_pending[toQt(key)] = value ? QStringLiteral("true") : QStringLiteral("false");
}

void Settings::setValue(std::string const& key, int value)
{
    m_pending[toQt(key)] = QString::number(value);
}

std::string Settings::valueAsString(std::string const& key, std::string const& defaultValue) const
{
    const std::optional<QString> stored = text(key);
    return stored ? toStd(*stored) : defaultValue;
}

int Settings::valueAsInt(std::string const& key, int defaultValue) const
{
    const std::optional<QString> stored = text(key);
    if (!stored)
        return defaultValue;
    const std::string digits = toStd(*stored);
    // atoi's reading, without its undefined behaviour on overflow.
    const long number = std::strtol(digits.c_str(), nullptr, 10);
    // Where long has 64 bits, "3000000000" gets here and is held to INT_MAX; where it has 32,
    // strtol has already stopped at that limit.
    if (number > INT_MAX)
        return INT_MAX;
    if (number < INT_MIN)
        return INT_MIN;
    return static_cast<int>(number);
}

bool Settings::valueAsBool(std::string const& key, bool defaultValue) const
{
    const std::optional<QString> stored = text(key);
    // The default serves an absent key alone; a stored "1" or "TRUE" reads as false.
    return stored ? *stored == QLatin1String("true") : defaultValue;
}

bool Settings::contains(std::string const& key) const
{
    return text(key).has_value();
}

void Settings::remove(std::string const& key)
{
    // Erasing the entry instead would bring a stored value back into view and leave it in the file
    // at save().
    m_pending[toQt(key)] = std::nullopt;
}

QVariant Settings::installerValue(const QString& key)
{
    const QSettings settings(QSettings::SystemScope, QLatin1String(InstallerOrganization),
                             QLatin1String(InstallerApplication));
    return settings.value(key);
}

std::string Settings::installerText(std::string const& key)
{
    return toStd(installerValue(toQt(key)).toString().trimmed());
}

} // namespace kx
