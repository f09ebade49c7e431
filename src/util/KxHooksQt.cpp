#include "util/KxHooksQt.h"

#include "duvoz/duvoz/util/KxPlatformHooks.h"
#include "duvoz/duvoz/util/KxQtConversions.h"
#include "util/MachineId.h"
#include "util/SettingsHelper.h"
#include "util/platform/PrivateTempDir.h"

#include <QMimeDatabase>
#include <QMimeType>

// Programs link util as a static library: the linker pulls this file in only
// when something it has already seen needs a symbol of it, and kxlib, which
// calls the hooks, comes after util on the link line. util's link options name
// this symbol as undefined from the start, so every program that links util
// gets the hooks whatever the link order.
extern "C" void kivo_util_kx_hooks_anchor() {}

std::string kx_filesystem_temporaryDirPath_impl()
{
    // The process's own folder inside the user's private one: files on their
    // way (a download to upload again, its decrypted copy) are not claimable
    // by other users of a shared /tmp, and what a crash leaves is swept.
    return kx::toStd(platform::processTempDirPath());
}

std::string kx_Session_dataDirectoryRootPath_impl()
{
    // dataDirPath ends with a separator, and a "--data-dir" given with its own
    // trailing separator adds another.
    QString root = SettingsHelper::dataDirPath(QString(), QStringList());
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return kx::toStd(root);
}

QString kx_FileInfo_mime_impl_qt(QString const& path)
{
    static const QString fallback = QStringLiteral("application/octet-stream");
    const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot < 0 ? QString() : fileName.mid(dot + 1);
    if (suffix.isEmpty())
        return fallback;
    // The type the system registers for the suffix alone, as a per-suffix
    // registry would answer; the rest of the name does not change it.
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + suffix, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return fallback;
    return type.name();
}

std::string kx_FileInfo_mime_impl(std::string const& path)
{
    return kx::toStd(kx_FileInfo_mime_impl_qt(kx::toQt(path)));
}

std::string kx_Device_uuid_impl()
{
    return kx::toStd(MachineId::id());
}

std::string kx_Device_name_impl()
{
    return kx::toStd(MachineId::name());
}
