#pragma once

#include "EmojiFolder.h"

#include "emoji/EmojiDataLoader.h"
#include "ui/mainwindow/emoticons/EmoticonsModel.h"

#include <QAbstractItemModel>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

namespace kivo::test {

// A small catalogue of the picker's categories, installed for each test:
// smileys with favourites and a record filed under two codes, a favourite of
// another category, cats for a search, a ten-letter name, and ten objects.
class EmojiFixture : public ::testing::Test
{
protected:
    struct Emoji
    {
        const char* unified;
        const char* name;
        const char* category;
        const char* shortName;
        const char* nonQualified = "";
    };

    void SetUp() override
    {
        EmojiFolder& folder = EmojiFolder::instance();
        folder.clear();
        const std::vector<Emoji> emoji = {
            {"1F923", "ROLLING ON THE FLOOR LAUGHING", "Smileys & Emotion", "rofl"},
            {"1F600", "GRINNING FACE", "Smileys & Emotion", "grinning"},
            {"263A-FE0F", "WHITE SMILING FACE", "Smileys & Emotion", "relaxed", "263A"},
            {"1F638", "GRINNING CAT FACE WITH SMILING EYES", "Smileys & Emotion", "smile_cat"},
            {"1F602", "FACE WITH TEARS OF JOY", "Smileys & Emotion", "joy"},
            {"1F477", "CONSTRUCTION WORKER", "People & Body", "construction_worker"},
            {"1F44D", "THUMBS UP SIGN", "People & Body", "+1"},
            {"1F408", "CAT", "Animals & Nature", "cat2"},
            {"1F431", "CAT FACE", "Animals & Nature", "cat_face"},
            {"1F336", "HOT PEPPER", "Food & Drink", "hot_pepper"},
            {"1F3C1", "CHEQUERED FLAG", "Flags", "checkered_flag"},
            {"1F1FA-1F1F8", "REGIONAL INDICATOR SYMBOL LETTERS US", "Flags", "us"},
        };
        QJsonArray elements;
        QStringList pictures;
        const auto add = [&](const Emoji& e) {
            elements.append(
                QJsonObject{{QStringLiteral("name"), QString::fromUtf8(e.name)},
                            {QStringLiteral("unified"), QString::fromUtf8(e.unified)},
                            {QStringLiteral("non_qualified"), QString::fromUtf8(e.nonQualified)},
                            {QStringLiteral("category"), QString::fromUtf8(e.category)},
                            {QStringLiteral("short_names"), QJsonArray{QString::fromUtf8(e.shortName)}}});
            pictures << QString::fromUtf8(e.unified);
        };
        for (const Emoji& e : emoji)
            add(e);
        // Ten objects, the first named "OBJECT A": nine to a row and one more.
        for (int i = 0; i < 10; ++i) {
            const QByteArray code = QByteArray::number(0x1F4A0 + i, 16).toUpper();
            const QByteArray name = "OBJECT " + QByteArray(1, char('A' + i));
            add({code.constData(), name.constData(), "Objects", name.toLower().constData()});
        }
        // The composer's tag of the white smiling face is drawn from its bare code point.
        pictures << QStringLiteral("263A");
        folder.writeData(QJsonDocument(elements).toJson());
        folder.addPictures(pictures);
        catalogue.loadEmojiData();
        EmojiDataLoader::setInstance(&catalogue);
    }

    void TearDown() override { EmojiDataLoader::setInstance(nullptr); }

    static QString picture(const QString& code)
    {
        return EmojiFolder::instance().path() + code + QLatin1String(".svg");
    }

    // The codes the grid shows, row by row.
    static QStringList shownCodes(const QAbstractItemModel* model)
    {
        QStringList codes;
        for (int row = 0; row < model->rowCount(); ++row) {
            for (int column = 0; column < model->columnCount(); ++column) {
                const QVariant path = model->index(row, column).data(Qt::DecorationRole);
                if (path.isValid())
                    codes << QFileInfo(path.toString()).completeBaseName();
            }
        }
        return codes;
    }

    static QStringList smileys()
    {
        // Favourites in their order (one of another category among them), then the rest once.
        return {QStringLiteral("1F600"),     QStringLiteral("1F602"), QStringLiteral("1F638"),
                QStringLiteral("263A-FE0F"), QStringLiteral("1F477"), QStringLiteral("1F923")};
    }

    // "cat" in the name keys in their order: a name, short names, and the
    // flag's "indicator".
    static QStringList cats()
    {
        return {QStringLiteral("1F408"), QStringLiteral("1F431"), QStringLiteral("1F408"),
                QStringLiteral("1F431"), QStringLiteral("1F638"), QStringLiteral("1F1FA-1F1F8"),
                QStringLiteral("1F638")};
    }

    EmojiDataLoader catalogue;
};

} // namespace kivo::test
