#pragma once

#include <QString>

// Where the resolver of unknown ids (GetAnySipContactOrPrivateKeyHelper)
// fetches what the local tables lack: the web service's get_multiparty,
// get_contact_info, get_group_info and get_group_keypair, in the application
// the web client's calls of the same names. Each request stores what it
// fetched (the user, group or chat with its key row, the group's key pair
// under the default group-key password) and then reports its outcome once,
// on the resolver's thread, through the resolver's slot of the same call:
// onGetMultipartyChatFinished, onGetContactInfoFinished,
// onGetGroupInfoFinished, onGetGroupKeyPairFinished. Codes: 0 fetched and
// stored, the server's error code (103 not found, 104, 105 ...), or a
// transport failure (any other value).
class SipContactDirectory
{
public:
    virtual ~SipContactDirectory() = default;
    virtual void getMultipartyChat(const QString& kivoId) = 0;
    // reason: why the client asks ("SIP message").
    virtual void getContactInfo(const QString& kivoId, const QString& reason) = 0;
    virtual void getGroupInfo(const QString& kivoId) = 0;
    virtual void getGroupKeyPair(const QString& kivoId) = 0;
};
