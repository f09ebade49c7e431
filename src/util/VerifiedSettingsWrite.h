#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

// Changes to the default settings file that count as saved only once the
// file holds them, every other key with them.
//
// QSettings::sync() reports no error when the disk takes only part of the
// file, and the part it cut holds the keys written after the changed ones.
// So the changes go into a copy of the file beside it, the copy is read back
// under a name no settings object of the process has seen (its cache would
// answer instead of the disk), and only a copy that holds every key with its
// value replaces the file, in one rename. A failure leaves the file as it
// was.
//
// Keys are full keys ("Group/key"). Not for a file another thread writes at
// the same time; other processes are kept out by QSettings' own lock file.
class VerifiedSettingsWrite
{
public:
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Writes the changes; false, with the reason, when the file kept its
    // previous content.
    bool commit(QString* error = nullptr);

private:
    QMap<QString, QVariant> m_values;
    QStringList m_removed;
};
