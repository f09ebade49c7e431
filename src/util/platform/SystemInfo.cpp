#include "util/platform/SystemInfo.h"

#include <QFile>
#include <QList>

#include <climits>
#include <initializer_list>
#include <limits>
#include <link.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace platform {

namespace {

QByteArray readFile(const char* path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QString selfExecutablePath()
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return QString();
    return QFile::decodeName(QByteArray(buffer, int(length)));
}

QString unquoteOsReleaseValue(const QByteArray& raw)
{
    QByteArray value = raw.trimmed();
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        const char quote = value.front();
        value = value.mid(1, value.size() - 2);
        if (quote == '"') {
            // Inside double quotes the shell escapes $, ", \ and ` with a backslash.
            QByteArray unescaped;
            unescaped.reserve(value.size());
            for (int i = 0; i < value.size(); ++i) {
                if (value[i] == '\\' && i + 1 < value.size() && QByteArray("$\"\\`").contains(value[i + 1]))
                    ++i;
                unescaped += value[i];
            }
            value = unescaped;
        }
    }
    return QString::fromUtf8(value);
}

// os-release files are shell assignments: a key is a shell variable name.
bool isShellName(const QByteArray& key)
{
    if (key.isEmpty() || (key.front() >= '0' && key.front() <= '9'))
        return false;
    for (const char c : key) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

// Fields of /proc/meminfo and /proc/self/status are "Name:   123 kB". A value
// that is no size in bytes a qint64 can hold (negative, not a number, or too
// large to multiply by 1024) counts as missing, so no figure ever wraps round.
qint64 kilobyteField(const QByteArray& text, const QByteArray& name, bool* found = nullptr)
{
    const QByteArray key = name + ':';
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith(key))
            continue;
        const QList<QByteArray> parts = line.mid(key.size()).simplified().split(' ');
        bool ok = false;
        const qint64 kilobytes = parts.value(0).toLongLong(&ok);
        ok = ok && kilobytes >= 0 && kilobytes <= std::numeric_limits<qint64>::max() / 1024;
        if (found)
            *found = ok;
        return ok ? kilobytes * 1024 : 0;
    }
    if (found)
        *found = false;
    return 0;
}

// Sizes read from the system are each at most qint64's maximum; their sum
// stops there too.
qint64 saturatedSum(std::initializer_list<qint64> sizes)
{
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    qint64 sum = 0;
    for (const qint64 size : sizes)
        sum = size > largest - sum ? largest : sum + size;
    return sum;
}

qint64 userAddressSpaceBytes()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return qint64(limit.rlim_cur);
    // Without a limit the architecture's user half of the address space is
    // the bound: 47 bits on x86-64, 48 on the usual arm64 kernels, 3 GiB on
    // 32-bit systems.
    if (sizeof(void*) == 4)
        return qint64(3) << 30;
#if defined(__aarch64__)
    return qint64(1) << 48;
#else
    return qint64(1) << 47;
#endif
}

int collectModule(dl_phdr_info* info, size_t, void* data)
{
    auto* modules = static_cast<QVector<LoadedModule>*>(data);
    LoadedModule module;
    module.base = quintptr(info->dlpi_addr);
    // The main program is reported first and without a name.
    if (modules->isEmpty() && (info->dlpi_name == nullptr || *info->dlpi_name == '\0'))
        module.path = selfExecutablePath();
    else if (info->dlpi_name)
        module.path = QFile::decodeName(info->dlpi_name);
    modules->append(module);
    return 0;
}

} // namespace

OsFacts osFacts()
{
    OsFacts facts;
    utsname names{};
    if (::uname(&names) == 0) {
        facts.kernelName = QString::fromUtf8(names.sysname);
        facts.kernelRelease = QString::fromUtf8(names.release);
        facts.machine = QString::fromUtf8(names.machine);
    }
    QByteArray text = readFile("/etc/os-release");
    if (text.isEmpty())
        text = readFile("/usr/lib/os-release");
    facts.release = parseOsRelease(text);
    return facts;
}

QMap<QString, QString> parseOsRelease(const QByteArray& text)
{
    QMap<QString, QString> fields;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const int equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArray key = line.left(equals);
        if (!isShellName(key))
            continue;
        fields.insert(QString::fromUtf8(key), unquoteOsReleaseValue(line.mid(equals + 1)));
    }
    return fields;
}

QString cpuName()
{
    return cpuNameFromCpuInfo(readFile("/proc/cpuinfo"));
}

QString cpuNameFromCpuInfo(const QByteArray& text)
{
    // x86 says "model name"; arm and others say one of the later keys.
    static const char* const keys[] = {"model name", "Processor", "Hardware", "cpu model", "cpu"};
    QMap<QByteArray, QByteArray> firstValues;
    for (const QByteArray& line : text.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray key = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (!value.isEmpty() && !firstValues.contains(key))
            firstValues.insert(key, value);
    }
    for (const char* key : keys) {
        const auto found = firstValues.constFind(QByteArray(key));
        if (found != firstValues.constEnd())
            return QString::fromUtf8(found.value());
    }
    return QString();
}

MemoryFacts memoryFactsFromMemInfo(const QByteArray& text)
{
    MemoryFacts facts;
    facts.physicalTotal = kilobyteField(text, "MemTotal");
    bool hasAvailable = false;
    facts.physicalAvailable = kilobyteField(text, "MemAvailable", &hasAvailable);
    if (!hasAvailable) {
        // Kernels before 3.14 do not estimate it; free memory and the page
        // cache come closest.
        facts.physicalAvailable = saturatedSum(
            {kilobyteField(text, "MemFree"), kilobyteField(text, "Buffers"), kilobyteField(text, "Cached")});
    }
    facts.swapTotal = kilobyteField(text, "SwapTotal");
    facts.swapFree = kilobyteField(text, "SwapFree");
    return facts;
}

MemoryFacts memoryFacts()
{
    MemoryFacts facts = memoryFactsFromMemInfo(readFile("/proc/meminfo"));
    facts.addressSpaceTotal = userAddressSpaceBytes();
    const qint64 mapped = kilobyteField(readFile("/proc/self/status"), "VmSize");
    facts.addressSpaceAvailable = qMax<qint64>(0, facts.addressSpaceTotal - mapped);
    return facts;
}

QVector<LoadedModule> loadedModules()
{
    QVector<LoadedModule> modules;
    ::dl_iterate_phdr(&collectModule, &modules);
    return modules;
}

} // namespace platform
