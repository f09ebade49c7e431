// emoji-pictures <emoticons folder> <picture set folder>: the pictures of the
// catalogue in the emoticons folder, copied from the set under its names.
#include "EmojiPictures.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: emoji-pictures <emoticons folder> <picture set folder>\n");
        return 2;
    }
    QStringList missing;
    const int copied = EmojiPictures(arguments.at(1), arguments.at(2)).copyPictures(&missing);
    if (copied < 0) {
        std::fprintf(stderr, "emoji-pictures: cannot read %s/emoji_data.json\n", qPrintable(arguments.at(1)));
        return 1;
    }
    std::printf("emoji-pictures: %d pictures, %d codes without a picture in the set\n", copied, int(missing.size()));
    return 0;
}
