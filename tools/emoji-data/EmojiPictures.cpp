/*
 * Copies SVG files from a picture set into the emoticons folder under the catalogue's names.
 * copyPictures first collects pairs of name and code from the data file, then has pictureSetName
 * find the source for each code and copies it. Both folders are kept with a trailing slash, and
 * neither method changes the object.
 */
#include "EmojiPictures.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <nlohmann/json.hpp>

namespace {

QString withSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

QString member(const nlohmann::json& object, const char* name)
{
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

EmojiPictures::EmojiPictures(const QString& emoticonsFolder, const QString& pictureSetFolder)
    : m_emoticons(withSlash(emoticonsFolder)), m_pictureSet(withSlash(pictureSetFolder))
{
}

QString EmojiPictures::pictureSetName(const QString& code) const
{
    // Puts back the zeros that the data file leaves out: "23-FE0F-20E3" becomes "0023-FE0F-20E3".
    QStringList points = code.toUpper().split(QLatin1Char('-'));
    for (QString& point : points)
        point = point.rightJustified(4, QLatin1Char('0'));
    const QString padded = points.join(QLatin1Char('-'));
    // The set writes some sequences without the emoji presentation selector.
    QString withoutSelector = padded;
    withoutSelector.remove(QLatin1String("-FE0F"));
    // The first existing file wins, the exact name before its variants. "A9" can so find
    // "00A9.svg" or, failing that, "00A9-FE0F.svg".
    for (const QString& name : {padded, withoutSelector, padded + QLatin1String("-FE0F")}) {
        if (QFileInfo::exists(m_pictureSet + name + QLatin1String(".svg")))
            return name;
    }
    return QString();
}

int EmojiPictures::copyPictures(QStringList* missing) const
{
    QFile data(m_emoticons + QLatin1String("emoji_data.json"));
    if (!data.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = data.readAll();
    const nlohmann::json items = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (items.is_discarded() || !items.is_array())
        return -1;

    // Catalogue name -> the code whose picture it shows.
    QList<QPair<QString, QString>> wanted;
    QSet<QString> seen;
    // The first code to ask for a name keeps it; empty names are dropped.
    auto want = [&](const QString& name, const QString& code) {
        if (!name.isEmpty() && !seen.contains(name)) {
            seen.insert(name);
            wanted.append({name, code});
        }
    };
    for (const nlohmann::json& item : items) {
        if (!item.is_object())
            continue;
        const QString unified = member(item, "unified");
        want(unified, unified);
        want(member(item, "non_qualified").toUpper(), unified);
        // "A9-FE0F" also asks for the name "A9" with the same picture. "23-FE0F-20E3" does not, as
        // more than the selector follows its first dash.
        const int dash = unified.indexOf(QLatin1Char('-'));
        if (dash > 0 && unified.mid(dash).compare(QLatin1String("-FE0F"), Qt::CaseInsensitive) == 0)
            want(unified.left(dash).toUpper(), unified);
        const auto variations = item.find("skin_variations");
        if (variations == item.end() || !variations->is_object())
            continue;
        for (const nlohmann::json& variation : *variations) {
            if (variation.is_object())
                want(member(variation, "unified").toUpper(), member(variation, "unified"));
        }
    }

    int copied = 0;
    for (const auto& [name, code] : wanted) {
        const QString source = pictureSetName(code);
        if (source.isEmpty()) {
            // Added once for each name, so a code wanted under two names is listed twice.
            if (missing)
                missing->append(code);
            continue;
        }
        const QString target = m_emoticons + name + QLatin1String(".svg");
        // QFile::copy does not overwrite, so a picture from an earlier run has to go first.
        QFile::remove(target);
        if (QFile::copy(m_pictureSet + source + QLatin1String(".svg"), target))
            ++copied;
    }
    return copied;
}
