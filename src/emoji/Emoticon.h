#pragma once

#include <QString>

class EmojiDataLoader;

// The marker of one emoji inside the client: this prefix, its code, "}".
extern const QString KIVO_EMOTICON_MARKER;

// Conversions between the three forms of emoji in a text: characters (as
// messages carry and store them), markers (between recognising characters and
// drawing pictures) and HTML image tags of the pictures in the emoticons
// folder. GUI thread only; a null catalogue means the installed one.
class Emoticon
{
public:
    Emoticon() = default;

    static bool isEmoticonCode(uint codePoint);
    // The emoticons folder with a final "/": beside the executable, else under
    // the installed data folder ("share/kivoDesktop/emoticons" below the
    // prefix), decided on the first call.
    static QString baseEmoticonsDir();
    // Tests and benchmarks point the folder at a fixture of theirs; never while
    // a catalogue loads.
    static void overrideBaseEmoticonsDir(const QString& folder);

    static QString replaceEmoticonWithUnicodeMarker(const QString& text, EmojiDataLoader* loader);
    // The markers of HTML as pictures; a marker without a picture becomes its
    // emoji characters (escaped), or stays as it is when its code names
    // anything but emoji. `onlyEmojis`, when given, becomes true for a text of
    // markers alone, whose pictures are then drawn four times (one) or twice
    // (more) the size.
    static QString replaceEmoticonsWithImages(const QString& html, int size, bool* onlyEmojis = nullptr);
    static QString replaceUTFPairsWithImageTags(const QString& html, int size, EmojiDataLoader* loader = nullptr,
                                                bool* onlyEmojis = nullptr);
    // Only tags of pictures in the emoticons folder whose code is a run of valid
    // code points are recognised; every other image stays as it is.
    static QString replaceImageTagWithUnicodeMarker(const QString& html);
    static QString replaceImageTagWithUTF16(const QString& html);
    // Markers in a text (such as a peer's that sent them in its message) back
    // into the emoji characters, for places that draw plain text; a marker of
    // anything but emoji stays as it is.
    static QString replaceUnicodeMarkersWithUTF16(const QString& text);

    // Where the pictures' sources point: file URLs for the chat page's web view
    // and the lists' rich-text painters, paths for the composer, whose send
    // path reads them back.
    enum class PictureSources
    {
        FileUrls,
        Paths
    };
    // What the chat page, the lists and the composer draw of a plain text (a
    // peer's message, a name): its emoji characters and markers as pictures of
    // `size` pixels, every other character escaped after them, so that nothing
    // of the text becomes markup but the pictures. Only escaped while no
    // catalogue is installed.
    static QString textToHtml(const QString& text, int size, bool* onlyEmojis = nullptr,
                              PictureSources sources = PictureSources::FileUrls);
};
