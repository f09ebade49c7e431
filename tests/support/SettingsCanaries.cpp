/*
 * Works out which settings keys the program could write and plants values a search can recognise.
 * Regular expressions pull key names and group names out of the source tree, and the two sets are
 * combined into full keys. That list can go to the planting function, whose predicate decides
 * which values carry the mark.
 */
#include "SettingsCanaries.h"

#include "ProgramSources.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>

namespace kivo::test {

QStringList settingsKeysInTheSources()
{
    static const QRegularExpression writes(
        QStringLiteral("QSettings|setValueInGroup|writeValueInGroup|KxSettings\\.h|Settings settings"));
    // The whole string must be an identifier with at most one slash: "window/width" matches,
    // "a/b/c" and "two words" do not.
    static const QRegularExpression literal(QStringLiteral("\"([A-Za-z_][A-Za-z0-9_]*(?:/[A-Za-z_][A-Za-z0-9_]*)?)\""));
    static const QRegularExpression groupName(
        QStringLiteral("(?:beginGroup\\(\\s*(?:QStringLiteral|QLatin1String)?\\(?\\s*|[Gg]roup\\w*(?:\\[\\])?\\s*=\\s*"
                       "(?:QStringLiteral\\(|QLatin1String\\()?)\"([A-Za-z_][A-Za-z0-9_]*)\""));
    // A key's name kept in a constant, where a header names it for the file that writes it.
    static const QRegularExpression keyName(
        QStringLiteral("\\w*Key\\w*(?:\\[\\])?\\s*=\\s*(?:QStringLiteral\\(|QLatin1String\\()?"
                       "\"([A-Za-z_][A-Za-z0-9_]*(?:/[A-Za-z_][A-Za-z0-9_]*)?)\""));
    QSet<QString> names;
    QSet<QString> groups;
    QDirIterator it(programSourceTree(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The developer tools are no part of what the program stores.
        if (path.contains(QLatin1String("/src/debug/")))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = groupName.globalMatch(text); match.hasNext();)
            groups.insert(match.next().captured(1));
        for (auto match = keyName.globalMatch(text); match.hasNext();)
            names.insert(match.next().captured(1));
        // Groups and key constants are taken before this test, since the file naming them need not
        // be the one that writes.
        if (!writes.match(text).hasMatch())
            continue;
        for (auto match = literal.globalMatch(text); match.hasNext();)
            names.insert(match.next().captured(1));
    }
    QStringList keys;
    for (const QString& name : qAsConst(names)) {
        keys << name;
        if (name.contains(QLatin1Char('/')))
            continue;
        // With the names "width" and "net/port" and the group "window", the keys are "width",
        // "window/width" and "net/port".
        for (const QString& group : qAsConst(groups))
            keys << group + QLatin1Char('/') + name;
    }
    keys.sort();
    // A key spelt whole can also arise from a group and a name.
    keys.removeDuplicates();
    return keys;
}

// The mark of DatabaseCanaries.h, whose searches find these too.
int plantSettingsCanaries(const QStringList& keys, bool (*kept)(const QString& key))
{
    QSettings settings;
    int canaries = 0;
    for (const QString& key : keys) {
        if (kept(key)) {
            settings.setValue(key, QStringLiteral("kept"));
            continue;
        }
        settings.setValue(key, QStringLiteral("kivocanary_settings_") + key);
        ++canaries;
    }
    // Writes pending values to storage before returning, so a search of the files can find them.
    settings.sync();
    return canaries;
}

} // namespace kivo::test
