#pragma once

#include <QMetaType>
#include <QString>

// What the media viewer shows of the browser's selected item: its kind, its
// name and identifiers, and the local file once there is one. A non-zero
// attachment id or upload id tells which list the item came from.
struct MediaFileDescription
{
    // A MediaFileType value (ui/models/BaseMediaFileListModel.h).
    int fileType = 0;
    QString fileName;
    // Empty until a viewable file is at hand.
    QString filePath;
    unsigned int attachmentId = 0;
    int uploadId = 0;
    // The message's uuid for an attachment, the upload's for an upload.
    QString uuid;

    bool isAttachment() const { return attachmentId != 0; }
    bool isMediaFileUpload() const { return uploadId != 0; }

    // Whether both name the same item, whatever the path.
    bool isSameItem(const MediaFileDescription& other) const
    {
        return attachmentId == other.attachmentId && uploadId == other.uploadId;
    }
};

Q_DECLARE_METATYPE(MediaFileDescription)
