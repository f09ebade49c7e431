/*
 * Reduces a full emoji list to the members listed in stripExtraData and writes them as one line of
 * JSON. Control runs straight through stripExtraData: loadFile gives the text, nlohmann parses it,
 * each element is rebuilt with empty values for absent members, dump turns the result into text,
 * and writeFile replaces the output. The text form comes from dump and dumpString, since
 * nlohmann's own writer uses other separators. The only state is the folder, kept with a trailing
 * slash so that file names can be appended.
 */
#include "EmojiDataStriper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace {

using Json = nlohmann::json;

// json11's serialisation: ", " between elements and members, ": " after a
// member's name, members in byte order of their names, strings as UTF-8 with
// the control characters and U+2028/U+2029 escaped.
void dumpString(const std::string& value, std::string& out)
{
    out += '"';
    for (size_t i = 0; i < value.size(); ++i) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and would pass the
        // control character test below.
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\b') {
            out += "\\b";
        } else if (c == '\f') {
            out += "\\f";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c <= 0x1f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (c == 0xe2 && i + 2 < value.size() && static_cast<unsigned char>(value[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(value[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(value[i + 2]) == 0xa9)) {
            out += static_cast<unsigned char>(value[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            // With the loop's own ++i this passes all three bytes of the character (E2 80 A8 or E2
            // 80 A9). Without it the last two would follow the escape as broken UTF-8.
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// Appends to `out` and calls itself for nested values, so the caller must start with an empty
// string.
void dump(const Json& value, std::string& out)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        out += "null";
        break;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        break;
    case Json::value_t::number_float: {
        const double number = value.get<double>();
        // JSON has no way to write infinity or NaN.
        if (!std::isfinite(number)) {
            out += "null";
        } else {
            char text[32];
            // 17 significant digits are enough to read the same double back; 0.1 comes out as
            // 0.10000000000000001.
            std::snprintf(text, sizeof text, "%.17g", number);
            out += text;
        }
        break;
    }
    case Json::value_t::string:
        dumpString(value.get_ref<const std::string&>(), out);
        break;
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& element : value) {
            // The separator goes before every element but the first, so an empty array gives "[]".
            if (!first)
                out += ", ";
            dump(element, out);
            first = false;
        }
        out += ']';
        break;
    }
    case Json::value_t::object: {
        // nlohmann's object is a std::map: its order is the names' byte order.
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out += ", ";
            dumpString(it.key(), out);
            out += ": ";
            dump(it.value(), out);
            first = false;
        }
        out += '}';
        break;
    }
    case Json::value_t::binary:
        out += "null";
        break;
    }
}

// An absent member, a null one and one of another type all give the empty string, so the output
// member is a string in every case.
std::string stringMember(const Json& element, const char* name)
{
    if (!element.is_object())
        return std::string();
    const auto it = element.find(name);
    return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns a copy, and an empty array rather than null when there is nothing to copy.
Json arrayMember(const Json& element, const char* name)
{
    if (element.is_object()) {
        const auto it = element.find(name);
        if (it != element.end() && it->is_array())
            return *it;
    }
    return Json::array();
}

// Skin tones: what the catalogue reads of each variant (its codes), under the
// variant's own member name.
Json skinVariations(const Json& element)
{
    Json variations = Json::object();
    if (!element.is_object())
        return variations;
    const auto it = element.find("skin_variations");
    if (it == element.end() || !it->is_object())
        return variations;
    // A variant that is not an object keeps its name and gets two empty codes.
    for (auto variant = it->begin(); variant != it->end(); ++variant) {
        variations[variant.key()] = {
            {"non_qualified", EmojiDataStriper::stipLeadingZeros(stringMember(variant.value(), "non_qualified"))},
            {"unified", EmojiDataStriper::stipLeadingZeros(stringMember(variant.value(), "unified"))},
        };
    }
    return variations;
}

} // namespace

// Needs a living QCoreApplication, which applicationDirPath() asks for the program's place.
EmojiDataStriper::EmojiDataStriper()
    : EmojiDataStriper(QCoreApplication::applicationDirPath() + QLatin1String("/emoticons/"))
{
}

EmojiDataStriper::EmojiDataStriper(const QString& folder)
    : m_folder(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'))
{
}

void EmojiDataStriper::stripExtraData()
{
    const QByteArray input = loadFile(QStringLiteral("emoji_pretty.json")).toUtf8();
    // The last argument turns exceptions off: bad input gives a discarded value instead. A file
    // that could not be read arrives here as empty text and ends the same way.
    const Json parsed = Json::parse(input.constData(), input.constData() + input.size(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array())
        return;
    Json output = Json::array();
    for (const Json& element : parsed) {
        // Fetched first because an empty "texts" is written as null, while an empty "short_names"
        // stays "[]".
        const Json texts = arrayMember(element, "texts");
        output.push_back({
            {"category", stringMember(element, "category")},
            {"name", stringMember(element, "name")},
            {"non_qualified", stipLeadingZeros(stringMember(element, "non_qualified"))},
            {"short_names", arrayMember(element, "short_names")},
            {"skin_variations", skinVariations(element)},
            {"text", stringMember(element, "text")},
            {"texts", texts.empty() ? Json() : texts},
            {"unified", stipLeadingZeros(stringMember(element, "unified"))},
        });
    }
    std::string text;
    dump(output, text);
    writeFile(text);
}

QString EmojiDataStriper::loadFile(const QString& name) const
{
    QFile file(m_folder + name);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes = file.readAll();
    // The text ends at the first NUL byte, as a C string would.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes);
}

void EmojiDataStriper::writeFile(const std::string& text) const
{
    // Written whole or not at all: a catalogue never reads half a file.
    QSaveFile file(m_folder + QLatin1String("emoji_data.json"));
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Counts up to the first NUL. The text from dump has none, because dumpString escapes control
    // characters.
    const qint64 written = file.write(text.c_str(), qint64(std::char_traits<char>::length(text.c_str())));
    qDebug().nospace() << "EmojiDataStriper::writeFile bytesWrite=" << written;
    // commit() puts the finished temporary file in the place of the old one; cancelWriting() drops
    // it and the old file stays.
    if (written >= 0)
        file.commit();
    else
        file.cancelWriting();
}

// Only the start of the whole text is looked at, not each code point: "0023-FE0F-20E3" becomes
// "23-FE0F-20E3", and "1F600" stays as it is.
std::string EmojiDataStriper::stipLeadingZeros(const std::string& codes)
{
    const QString text = QString::fromStdString(codes);
    return (text.startsWith(QLatin1String("00")) ? text.mid(2) : text).toStdString();
}
