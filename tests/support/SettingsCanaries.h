#pragma once

#include <QString>
#include <QStringList>

namespace kivo::test {

// The settings keys the program's sources can write, read from the sources
// themselves, so a key a later change adds is among them: every name a file
// that writes settings spells as a string (a key, most of them) and every
// key constant of any file, alone and under every group the sources name,
// and the keys spelt whole ("group/key"). A superset of what the program
// writes, never a guess of what it does not.
QStringList settingsKeysInTheSources();

// A value for every key: "kivocanary_settings_<key>" for a key `kept` says
// no to, a plain word for the others. Returns the number of canaries.
int plantSettingsCanaries(const QStringList& keys, bool (*kept)(const QString& key));

} // namespace kivo::test
