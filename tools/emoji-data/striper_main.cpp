// emoji-data-striper [folder]: "emoji_pretty.json" of the folder (by default
// "emoticons" beside this program) into "emoji_data.json" beside it.
#include "EmojiDataStriper.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1)
        EmojiDataStriper(arguments.at(1)).stripExtraData();
    else
        EmojiDataStriper().stripExtraData();
    return 0;
}
