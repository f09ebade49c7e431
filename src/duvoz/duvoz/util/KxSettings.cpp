#include "duvoz/duvoz/util/KxSettings.h"

#include "duvoz/duvoz/util/KxQtConversions.h"

#include <QSettings>

#include <climits>
#include <cstdlib>

namespace kx {

Settings::Settings() : m_settings(std::make_unique<QSettings>()) {}

Settings::~Settings() = default;

void Settings::setValue(std::string const& key, std::string const& value)
{
    m_settings->setValue(toQt(key), toQt(value));
}

void Settings::setValue(std::string const& key, bool value)
{
    m_settings->setValue(toQt(key), value ? QStringLiteral("true") : QStringLiteral("false"));
}

void Settings::setValue(std::string const& key, int value)
{
    m_settings->setValue(toQt(key), QString::number(value));
}

std::string Settings::valueAsString(std::string const& key, std::string const& defaultValue) const
{
    const QString name = toQt(key);
    if (!m_settings->contains(name))
        return defaultValue;
    return toStd(m_settings->value(name).toString());
}

int Settings::valueAsInt(std::string const& key, int defaultValue) const
{
    const QString name = toQt(key);
    if (!m_settings->contains(name))
        return defaultValue;
    const std::string text = toStd(m_settings->value(name).toString());
    // atoi's reading, without its undefined behaviour on overflow.
    const long number = std::strtol(text.c_str(), nullptr, 10);
    if (number > INT_MAX)
        return INT_MAX;
    if (number < INT_MIN)
        return INT_MIN;
    return static_cast<int>(number);
}

bool Settings::valueAsBool(std::string const& key, bool defaultValue) const
{
    const QString name = toQt(key);
    if (!m_settings->contains(name))
        return defaultValue;
    return m_settings->value(name).toString() == QLatin1String("true");
}

bool Settings::contains(std::string const& key) const
{
    return m_settings->contains(toQt(key));
}

void Settings::remove(std::string const& key)
{
    m_settings->remove(toQt(key));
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
