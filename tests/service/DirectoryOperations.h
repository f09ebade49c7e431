#pragma once

#include <QMap>
#include <QString>
#include <QVariantMap>

namespace kivo::test {

class TestService;

// What the service answers about groups and multiparty chats beside its
// users: the key pair of a group (the private key as the service hands it
// to members) and the stored multiparty chats.
struct DirectoryData
{
    struct KeyPair
    {
        QString publicKey;
        QString privateKey;
    };
    QMap<QString, KeyPair> groupKeyPairs;
    // Chat id -> the chat object of get_multiparty ("kivo_id", "participants").
    QMap<QString, QVariantMap> multipartyChats;
};

// Adds "get_group_info" (a group of the state), "get_group_keypair" and
// "get_multiparty" (from the data) to the service, for a signed-in user; an
// id the service does not know is error 103.
void addDirectoryOperations(TestService& service, const DirectoryData& data);

} // namespace kivo::test
