/*
 * Decides which buttons and text the update prompt gets, keeps the count of attempts in the
 * settings file, and checks the addresses involved. The count only has meaning together with the
 * version stored beside it: clearIfOlderThan has to run before countAttempt for a new version, and
 * prompt ignores the count when the stored version is older than the offered one.
 */
#include "application/UpdateOffer.h"

#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "widget/RichText.h"

#include <QFileInfo>
#include <QSettings>

namespace UpdateOffer {

namespace {

const char triesKey[] = "KivoApplication/update_tries";
const char versionKey[] = "KivoApplication/update_version";

int defaultPort(const QUrl& url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

} // namespace

Prompt prompt(const QString& message, const QString& releaseNotesUrl, bool canUpdate, int tries,
              int lastVersion, int version, bool allowSkip)
{
    Prompt result;
    QString text = message;
    Choice main = canUpdate ? Choice::Update : Choice::Reinstall;
    // With version 7 offered and 7 stored, one try adds the note but keeps the main button, and
    // two tries force Reinstall. With 6 stored, neither happens.
    if (lastVersion >= version) {
        if (tries > 0)
            text += QStringLiteral("\n(Previous update failed)");
        // A second failed attempt for the same version: only the full installer.
        if (tries > 1)
            main = Choice::Reinstall;
    }
    result.buttons << main;
    if (allowSkip)
        result.buttons << Choice::Skip;
    const QUrl notes(releaseNotesUrl, QUrl::StrictMode);
    if (!releaseNotesUrl.isEmpty() && isWebPage(notes)) {
        result.richText = true;
        // Escaping comes before the line breaks are put in, or the <br> tags would be escaped too
        // and shown as text.
        QString paragraphs = RichText::escape(text);
        paragraphs.replace(QLatin1Char('\n'), QLatin1String("<br>"));
        result.text = QStringLiteral("<html><p>") + paragraphs + QStringLiteral("</p><p><a href=\"") +
                      RichText::escape(notes.toString(QUrl::FullyEncoded)) +
                      QStringLiteral("\">Change Log</a></p></html>");
    } else {
        result.text = text;
    }
    return result;
}

QString buttonText(Choice choice)
{
    switch (choice) {
    case Choice::Update:
        return QStringLiteral("Update");
    case Choice::Reinstall:
        return QStringLiteral("Reinstall");
    case Choice::Skip:
        break;
    }
    return QStringLiteral("Skip");
}

int tries()
{
    return kx::SettingsFile::value(QLatin1String(triesKey), 0).toInt();
}

int lastVersion()
{
    return kx::SettingsFile::value(QLatin1String(versionKey), 0).toInt();
}

bool clearIfOlderThan(int version)
{
    // A missing entry reads as 0, so a positive version goes on to the removal; an equal or newer
    // stored version needs no write and counts as success.
    if (lastVersion() >= version)
        return true;
    return kx::SettingsFile::write([](QSettings& file) {
        file.remove(QLatin1String(triesKey));
        file.remove(QLatin1String(versionKey));
    });
}

// Adds to the stored count whatever version it belongs to. Both keys change within one write, and
// a missing count starts at 1.
bool countAttempt(int version)
{
    return kx::SettingsFile::write([version](QSettings& file) {
        file.setValue(QLatin1String(triesKey), file.value(QLatin1String(triesKey), 0).toInt() + 1);
        file.setValue(QLatin1String(versionKey), version);
    });
}

bool isTrustedDownload(const QUrl& url, const QStringList& trustedServers)
{
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() ||
        !url.userInfo().isEmpty())
        return false;
    for (const QString& server : trustedServers) {
        // An entry needs a scheme, since a bare host name parses as a path and is skipped. The
        // scheme also sets the default port: an http entry without a port means 80 and does not
        // match an https address on 443.
        const QUrl trusted(server);
        if (trusted.host().isEmpty())
            continue;
        if (trusted.host().compare(url.host(), Qt::CaseInsensitive) == 0 &&
            defaultPort(trusted) == defaultPort(url))
            return true;
    }
    return false;
}

bool isWebPage(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

// For "/a/kivo setup.tar.gz" the base is "kivo setup.tar" and the suffix "gz", which gives
// "kivosetup.tar-XXXXXX.gz" in the folder. The X's are the placeholder that QTemporaryFile fills
// in.
QString temporaryFileTemplate(const QString& folder, const QUrl& url)
{
    const QFileInfo info(url.path());
    // The name comes from the network: only its plain characters are kept.
    QString base;
    for (const QChar c : info.completeBaseName())
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.'))
            base += c;
    QString suffix;
    for (const QChar c : info.suffix())
        if (c.isLetterOrNumber())
            suffix += c;
    if (base.isEmpty())
        base = QStringLiteral("update");
    QString name = folder + QLatin1Char('/') + base + QStringLiteral("-XXXXXX");
    if (!suffix.isEmpty())
        name += QLatin1Char('.') + suffix;
    return name;
}

} // namespace UpdateOffer
