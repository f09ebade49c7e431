#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// What the update prompt offers for the version the server names, and the
// attempts counted per offered version in the settings group
// "KivoApplication" ("update_tries", "update_version").
namespace UpdateOffer {

enum class Choice { Update, Reinstall, Skip };

struct Prompt
{
    QString text;
    bool richText = false;
    // In the order the box shows them.
    QList<Choice> buttons;
};

// The box for `message` and the offered version: "Update" while an update
// was never started for that version or failed once ("(Previous update
// failed)" added), "Reinstall" after two attempts or without a usable update
// URL; "Skip" only when allowed. A release notes link is added for an http
// or https page only, its address escaped.
Prompt prompt(const QString& message, const QString& releaseNotesUrl, bool canUpdate, int tries,
              int lastVersion, int version, bool allowSkip);
QString buttonText(Choice choice);

int tries();
int lastVersion();
// A newer version than the one last tried starts with a clean count. False
// when the settings file did not take it.
[[nodiscard]] bool clearIfOlderThan(int version);
// An update to `version` was handed to the installer. False when the
// settings file did not take the count.
[[nodiscard]] bool countAttempt(int version);

// The package is trusted only through its transport (no digest comes with
// the offer): https, on the host and port of one of `trustedServers`.
bool isTrustedDownload(const QUrl& url, const QStringList& trustedServers);
// A page the desktop may open in the browser: http or https only.
bool isWebPage(const QUrl& url);

// "<base>-XXXXXX.<suffix>" in `folder`, from the URL's file name.
QString temporaryFileTemplate(const QString& folder, const QUrl& url);

} // namespace UpdateOffer
