#pragma once

#include <QString>
#include <QStringList>

// Developer tool beside the striper: copies, from a picture set named by
// upper-case code points of at least four digits ("0023-FE0F-20E3.svg",
// "1F600.svg"), the picture of every code the catalogue files under the name
// it looks for: the codes of "emoji_data.json" as written there, skin
// variations in upper case, and for one code point with FE0F the bare code
// point as well, which the text conversions draw.
class EmojiPictures
{
public:
    EmojiPictures(const QString& emoticonsFolder, const QString& pictureSetFolder);

    // The number of pictures copied, or -1 when the data file cannot be read;
    // `missing` receives the codes the set has no picture for.
    int copyPictures(QStringList* missing = nullptr) const;
    // The picture set's file name (without ".svg") for a catalogue code, or
    // empty when the set has none.
    QString pictureSetName(const QString& code) const;

private:
    QString m_emoticons;
    QString m_pictureSet;
};
