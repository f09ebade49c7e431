#include "util/MachineId.h"

#include "duvoz/duvoz/util/KxQtConversions.h"
#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "duvoz/duvoz/util/KxUuid.h"
#include "qslog/QsLog.h"
#include "util/platform/MachineGuid.h"

#include <QSettings>
#include <QSysInfo>

#include <mutex>

namespace {

const QString fallbackKey = QLatin1String(MachineId::FallbackKey);

// The texts of the run. getId's lock is taken inside id's, never the other way.
std::mutex cacheMutex;
QString s_id;
QString s_name;

std::mutex fallbackMutex;
// The fallback made during this run: without it a settings store that
// refuses writes would give the device a new id at every call.
QString s_madeFallback;

QString storedOrNewFallback()
{
    const std::lock_guard<std::mutex> lock(fallbackMutex);
    if (!s_madeFallback.isEmpty())
        return s_madeFallback;

    const QString stored = kx::SettingsFile::value(fallbackKey).toString();
    if (!stored.isEmpty())
        return stored;

    QLOG_ERROR() << "Cannot read MachineGuid from registry, will generate a fallback UUID";
    s_madeFallback = kx::toQt(kx::Uuid::generate());
    QString why;
    if (!kx::SettingsFile::setValue(fallbackKey, s_madeFallback, &why)) {
        // The device will show up with another id on the next run.
        QLOG_ERROR() << "Cannot store the fallback device uuid in the settings:" << why;
    }
    return s_madeFallback;
}

} // namespace

QString MachineId::id()
{
    const std::lock_guard<std::mutex> lock(cacheMutex);
    if (s_id.isEmpty())
        s_id = getId();
    return s_id;
}

QString MachineId::getId()
{
    const QString machine = platform::machineGuid();
    if (!machine.isEmpty())
        return machine;
    return storedOrNewFallback();
}

void MachineId::setId(const QString& id)
{
    QLOG_WARN() << "Overriding device uuid with:" << id;
    const std::lock_guard<std::mutex> lock(cacheMutex);
    s_id = id;
}

QString MachineId::name()
{
    const std::lock_guard<std::mutex> lock(cacheMutex);
    // The same text as QHostInfo::localHostName, without QtNetwork. An empty
    // answer is asked again at the next call.
    if (s_name.isEmpty())
        s_name = QSysInfo::machineHostName();
    return s_name;
}

void MachineId::setName(const QString& name)
{
    QLOG_WARN() << "Overriding device name with:" << name;
    const std::lock_guard<std::mutex> lock(cacheMutex);
    s_name = name;
}
