#include "util/platform/DefaultHandler.h"

#include <QProcess>
#include <QStandardPaths>

namespace platform {

namespace {

class XdgOpenHandler : public DefaultHandler
{
public:
    bool open(const QUrl& url, QString* error) override
    {
        if (!url.isValid() || url.isRelative()) {
            *error = QStringLiteral("Not an absolute URL: ") + url.toDisplayString();
            return false;
        }
        const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (opener.isEmpty()) {
            *error = QStringLiteral("xdg-open is not installed");
            return false;
        }
        // A local file goes as its path: some openers take no file URLs.
        const QString argument = url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
        // "--" is not understood by every opener; a path always starts with "/"
        // and a URL with its scheme, so neither reads as an option.
        if (!QProcess::startDetached(opener, {argument})) {
            *error = QStringLiteral("xdg-open cannot be started");
            return false;
        }
        return true;
    }
};

} // namespace

std::unique_ptr<DefaultHandler> createDefaultHandler()
{
    return std::make_unique<XdgOpenHandler>();
}

} // namespace platform
