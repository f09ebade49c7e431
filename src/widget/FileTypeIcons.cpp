#include "widget/FileTypeIcons.h"

#include "core/connect/AttachmentManager.h"

#include <QFileIconProvider>
#include <QFileInfo>

void installFileTypeIcons()
{
    // Never destroyed: icons may be asked for until the application object ends.
    static QFileIconProvider* const provider = new QFileIconProvider;
    core::connect::AttachmentManager::setSystemIconProvider(
        [](const QFileInfo& file) { return provider->icon(file); });
}
