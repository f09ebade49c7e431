#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace core {

// Revision metadata of a record synchronised with the user's other devices
// and the archive servers.
class Metadata
{
public:
    // The signed-in user, author of every record made or changed on this
    // device. Set on the GUI thread at login, read on any thread.
    static void setKivoId(const QString& kivoId);
    static QString kivoId();

    // Marking a record dirty makes this user its author.
    void setRevisionDirty(bool dirty);

    bool isEmpty() const { return uuid.isEmpty(); }
    bool isValid() const { return !uuid.isEmpty() && seq > 0 && !author.isEmpty(); }

    // 36 characters, lower-case hexadecimal in 8-4-4-4-12 groups, no braces.
    static QString generateUuid();
    static Metadata createNew();

    static Metadata fromMap(const QVariantMap& map, QStringList* misread = nullptr);
    // The dirty flag is local and never written.
    QVariantMap toMap() const;

    QString uuid;
    QString rev;
    QString author;
    int seq = 0;
    int version = 0;
    bool revisionDirty = false;
};

} // namespace core
