#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace kivo::test {

struct TestMultiparty
{
    QString kivoId;
    QString name;
    QString publicKey;  // PEM
    QString privateKey; // PEM, unencrypted here; each reply encrypts it for its reader
    QStringList participants;
    // Answered as they are under "structured_attachments".
    QVariantList structuredAttachments;
};

struct TestInvitation
{
    QString uuid;
    QString inviterId;
    QString receiverId;
    QStringList actions; // every action asked for, in order
};

struct TestQuickMessage
{
    QString uuid;
    QString category;
    QString message;
    QVariant order; // answered as it is; left out when invalid
};

// What the service keeps of multiparty chats, invitations, quick messages
// and on-call groups.
struct ChatState
{
    QMap<QString, TestMultiparty> multiparties;
    QMap<QString, TestInvitation> invitations;
    QMap<QString, QList<TestQuickMessage>> quickMessages; // by the user's kivo id
    // The server's on-call group objects, each with "kivo_id" and "last_updated_epoch".
    QList<QVariantMap> onCallGroups;
    int nextId = 1;

    QString newId(const QString& prefix) { return prefix + QString::number(nextId++); }
};

} // namespace kivo::test
