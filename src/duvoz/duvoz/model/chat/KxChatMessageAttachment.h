#pragma once

#include <string>

namespace kx {

// One row of message_attachment, as kxlib reads it.
struct ChatMessageAttachment
{
    // The value of mediaFileStatus once the decrypted media file is gone.
    static constexpr int MediaFileDeleted = 2;

    int id = 0; // row id; 0 for an empty record
    std::string uuid;
    std::string url; // download address of the encrypted file
    std::string mime;
    std::string fileName;
    std::string thumbnail;
    std::string encryptionKey; // key text of the encrypted file
    std::string checksum;
    int encryptionMethod = 0;
    int status = 0; // transfer state, as the desktop's attachment record numbers it
    int fileSize = 0;
    int mediaFileStatus = 0;
    // Carried for the desktop's record of the same row; nothing here sets or reads them.
    std::string localPath;
    std::string decryptedPath;
    std::string extra;

    bool isEmpty() const { return id == 0; }
};

} // namespace kx
