/*
 * Reads and writes persistent settings by group and key, and tells registered observers when a
 * stored value changes. Setters go through setValueInGroup, which writes the file first and then
 * invokes the slots registered for that group and key; a failed or unneeded write invokes none.
 * Several values carry their source within the text, either value first ("1-user") or source first
 * ("server-true"), and their getters test for it. The observer table is shared state guarded by
 * m_mutex, which is not held while slots run.
 */
#include "util/Settings.h"

#include "duvoz/duvoz/util/KxSettings.h"
#include "duvoz/duvoz/util/KxSettingsFile.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSettings>

#include <algorithm>
#include <atomic>
#include <iterator>

namespace {

std::atomic<Settings*> s_instance{nullptr};

const QString& separator()
{
    static const QString value = QStringLiteral("__!sep!__");
    return value;
}

// The value-first layout: "1-autodetected", "2-user"; the source is what
// follows the first dash, empty when there is none.
QString readValueFirst(const char* key, const QString& defaultText, bool* found, QString* source)
{
    const QString text =
        Settings::valueInGroup(QLatin1String(Settings::SettingsGroup), QLatin1String(key), defaultText, found)
            .toString();
    if (source) {
        // Only the first dash splits, so "1-a-b" has the source "a-b". The returned text still
        // includes the source, which is why callers test its beginning.
        const int dash = text.indexOf(QLatin1Char('-'));
        *source = dash < 0 ? QString() : text.mid(dash + 1);
    }
    return text;
}

// The key as the settings file names it: "Group/key".
QString groupKey(const QString& group, const QString& key)
{
    return group.isEmpty() ? key : group + QLatin1Char('/') + key;
}

QString valueFirst(const QString& value, const QString& source)
{
    return QStringLiteral("%1-%2").arg(value, source);
}

} // namespace

Settings::Settings(QObject* parent) : QObject(parent)
{
    s_instance = this;
}

Settings::~Settings()
{
    // A local copy, because a failed exchange overwrites it. The pointer is cleared only while it
    // still names this object, so destroying an older instance leaves a newer one in place.
    Settings* self = this;
    s_instance.compare_exchange_strong(self, nullptr);
}

Settings* Settings::instance()
{
    return s_instance;
}

QString Settings::compositeKey(const QString& group, const QString& key)
{
    return group + separator() + key;
}

// The slot is a bare method name, as invokeMethod expects, not the text SLOT() makes, and it is
// called without arguments. Registering the same observer and slot again for a key adds no second
// entry.
void Settings::observeValueInGroup(const QString& group, const QString& key, QObject* observer, const char* slot)
{
    if (!observer || !slot)
        return;
    const QString slotName = QString::fromUtf8(slot);
    QMutexLocker lock(&m_mutex);
    QList<ObserverAndSlot>& list = m_observers[compositeKey(group, key)];
    for (const ObserverAndSlot& entry : qAsConst(list)) {
        if (entry.observer == observer && entry.slot == slotName)
            return;
    }
    list.append(ObserverAndSlot{observer, slotName});
    lock.unlock();
    // One connection per observer, however many keys it watches. Direct, so
    // that an observer dying on another thread leaves the registry at once.
    connect(observer, &QObject::destroyed, this, &Settings::disconnectObserver,
            Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
}

void Settings::disconnectObserver(QObject* observer)
{
    QMutexLocker lock(&m_mutex);
    for (auto it = m_observers.begin(); it != m_observers.end();) {
        QList<ObserverAndSlot>& list = it.value();
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [observer](const ObserverAndSlot& entry) { return entry.observer == observer; }),
                   list.end());
        it = list.isEmpty() ? m_observers.erase(it) : std::next(it);
    }
    lock.unlock();
    // Drops the destroyed connection too, so an observer registered again later is connected
    // afresh.
    disconnect(observer, nullptr, this, nullptr);
}

QList<Settings::ObserverAndSlot> Settings::observersOf(const QString& group, const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_observers.value(compositeKey(group, key));
}

bool Settings::writeValueInGroup(const QString& group, const QString& key, const QVariant& value,
                                 bool* changed)
{
    if (changed)
        *changed = false;
    // An equal stored value counts as success without a write, and changed stays false, which is
    // how setValueInGroup knows to call nobody.
    if (kx::SettingsFile::value(groupKey(group, key)) == value)
        return true;
    if (!kx::SettingsFile::setValue(groupKey(group, key), value))
        return false;
    if (changed)
        *changed = true;
    return true;
}

QString Settings::notSavedText(const QString& choice)
{
    return QStringLiteral("%1 could not be saved, so it stays as it was: the settings file cannot be written "
                          "(is the disk full?).")
        .arg(choice);
}

bool Settings::setValueInGroup(const QString& group, const QString& key, const QVariant& value)
{
    bool changed = false;
    if (!writeValueInGroup(group, key, value, &changed))
        return false;
    if (!changed)
        return true;

    // Observers are called outside the lock: a slot may register or destroy
    // observers, the later ones of this same change among them.
    QList<ObserverAndSlot> list;
    // Filled in step with list, one guard per entry at the same index. A guard turns null once its
    // observer is destroyed, so when a slot deletes a later observer, that entry is skipped.
    QList<QPointer<QObject>> guards;
    {
        QMutexLocker lock(&m_mutex);
        list = m_observers.value(compositeKey(group, key));
        for (const ObserverAndSlot& entry : qAsConst(list))
            guards.append(entry.observer);
    }
    for (int i = 0; i < list.size(); ++i) {
        // Runs at once for an observer living in this thread and is queued for one in another. The
        // new value is not passed on, so a slot that needs it has to read it again.
        if (guards[i])
            QMetaObject::invokeMethod(guards[i].data(), list[i].slot.toUtf8().constData(), Qt::AutoConnection);
    }
    return true;
}

QVariant Settings::valueInGroup(const QString& group, const QString& key, const QVariant& defaultValue,
                                bool* found)
{
    const QSettings settings;
    if (found)
        *found = settings.contains(groupKey(group, key));
    return settings.value(groupKey(group, key), defaultValue);
}

bool Settings::setMinimizeAfterLogin(const QString& sourceTaggedValue)
{
    return setValueInGroup(QLatin1String(SettingsGroup), QLatin1String(MinimizeAfterLoginKey),
                           sourceTaggedValue);
}

// The user's choice comes first, then the installer's, then the server's. A stored "server-false"
// with the installer value at 1 therefore gives "installer-true", while a stored "user-false"
// stands. An empty result means that none of them decided.
QString Settings::minimizeAfterLogin() const
{
    const QString stored =
        valueInGroup(QLatin1String(SettingsGroup), QLatin1String(MinimizeAfterLoginKey)).toString();
    if (stored.startsWith(QLatin1String("user-")))
        return stored;
    if (installerValue(QLatin1String(InstallerMinimizeAfterLoginKey)).toInt() == 1)
        return QStringLiteral("installer-true");
    // Nobody here chose: the server's policy of the last login, if any.
    if (stored == QLatin1String("server-true") || stored == QLatin1String("server-false"))
        return stored;
    return QString();
}

bool Settings::setScaleForHighDpi(bool scale, const QString& source)
{
    return setValueInGroup(QLatin1String(SettingsGroup), QLatin1String(ScaleForHighDpiKey),
                           valueFirst(scale ? QStringLiteral("1") : QStringLiteral("0"), source));
}

bool Settings::scaleForHighDpi(bool* found, QString* source)
{
    const QString text = readValueFirst(ScaleForHighDpiKey, QStringLiteral("false"), found, source);
    // The dash belongs to the test: a bare "1" without a source counts as false, as does the
    // default "false".
    return text.startsWith(QLatin1String("1-")) || text.startsWith(QLatin1String("true-"));
}

bool Settings::setActionOnClose(ActionOnCloseValue value, const QString& source)
{
    const bool saved = setValueInGroup(QLatin1String(SettingsGroup), QLatin1String(ActionOnCloseKey),
                                       valueFirst(QString::number(int(value)), source));
    // Sent after a failed save as well, then with the value read back from the settings, so that a
    // listener already showing the new choice can return to the stored one.
    emit actionOnCloseChanged(int(saved ? value : actionOnClose()));
    return saved;
}

Settings::ActionOnCloseValue Settings::actionOnClose(bool* found, QString* source)
{
    // Only the first character decides: "2-user" quits, "1-user" keeps running, and anything else,
    // including the default "0", asks.
    const QString text = readValueFirst(ActionOnCloseKey, QStringLiteral("0"), found, source);
    if (text.startsWith(QLatin1Char('2')))
        return Quit;
    if (text.startsWith(QLatin1Char('1')))
        return KeepRunningInBackground;
    return AskUser;
}

bool Settings::setUseAvatarAsWindowIcon(bool use)
{
    return setValueInGroup(QLatin1String(MainWindowGroup), QLatin1String(UseAvatarAsWindowIconKey), use);
}

bool Settings::useAvatarAsWindowIcon() const
{
    return valueInGroup(QLatin1String(MainWindowGroup), QLatin1String(UseAvatarAsWindowIconKey), false).toBool();
}

bool Settings::isIgnoreWindowsProxySettings() const
{
    return isNetworkProxyDisabledByInstaller();
}

bool Settings::isNetworkProxyDisabledByInstaller()
{
    // A missing value or text that is not a number leaves the proxy enabled; only a value that
    // converts to 1 disables it.
    bool isNumber = false;
    const int value = installerValue(QLatin1String(InstallerDisableNetworkProxyKey)).toInt(&isNumber);
    return isNumber && value == 1;
}

QVariant Settings::installerValue(const QString& key)
{
    return kx::Settings::installerValue(key);
}
