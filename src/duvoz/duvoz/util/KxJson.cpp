/*
 * Converts between JSON text and nlohmann values, and reads those values leniently. Incoming text
 * passes through withNegativeZeroKept before nlohmann parses it; member, item and arrayItems then
 * pick the value apart, handing out shared constant null or empty values on a miss, so lookups can
 * be chained without a check at each step. The typed readers turn such a miss into their empty
 * result. On the way out, dump walks the tree with a stack of its own and appends everything to
 * one string.
 */
#include "duvoz/duvoz/util/KxJson.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace kx::json {

namespace {

// A static, because member() and item() return it by reference: it stays valid for the rest of the
// program, whatever becomes of the value that was searched.
const Json& nullJson()
{
    static const Json value;
    return value;
}

// nlohmann holds a number in one of three forms, and each is checked against the range before the
// cast: a narrowing cast would change an integer's value, and casting a double that does not fit
// is undefined. With Integer = int, 3000000000 gives 2147483647 and -7.9 gives -7.
template <typename Integer> Integer integerValue(const Json& value)
{
    using Limits = std::numeric_limits<Integer>;
    switch (value.type()) {
    case Json::value_t::number_integer: {
        const int64_t number = value.get<int64_t>();
        if (number < static_cast<int64_t>(Limits::min()))
            return Limits::min();
        if (number > static_cast<int64_t>(Limits::max()))
            return Limits::max();
        return static_cast<Integer>(number);
    }
    case Json::value_t::number_unsigned: {
        const uint64_t number = value.get<uint64_t>();
        // Compared as unsigned: a value of 2^63 or more does not fit int64_t and could turn
        // negative if it were converted first.
        if (number > static_cast<uint64_t>(Limits::max()))
            return Limits::max();
        return static_cast<Integer>(number);
    }
    case Json::value_t::number_float: {
        const double number = std::trunc(value.get<double>());
        if (std::isnan(number))
            return 0;
        // The bounds are powers of two, so these comparisons are exact.
        if (number <= static_cast<double>(Limits::min()))
            return Limits::min();
        // -min is 2^31 or 2^63, exactly one past max. Max itself would not do as the bound: for
        // int64_t it rounds up to 2^63 when made a double.
        if (number >= -static_cast<double>(Limits::min()))
            return Limits::max();
        return static_cast<Integer>(number);
    }
    default:
        return 0;
    }
}

void dumpString(const std::string& text, std::string& out)
{
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) <= 0x1f) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                out += escape;
            } else if (static_cast<unsigned char>(c) == 0xe2 && i + 2 < text.size() &&
                       static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                        static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
                // Line and paragraph separators end a line in JavaScript.
                out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
                // Passes the two continuation bytes already covered by the escape; the loop's own
                // step passes the lead byte.
                i += 2;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Expects a value that is neither array nor object, as dumpValue ensures; a container would end in
// the default branch and be written as null.
void dumpScalar(const Json& value, std::string& out)
{
    switch (value.type()) {
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
        out += std::to_string(value.get<int64_t>());
        break;
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<uint64_t>());
        break;
    case Json::value_t::number_float: {
        const double number = value.get<double>();
        if (!std::isfinite(number)) {
            out += "null";
            break;
        }
        // -0 would read back as the integer 0; the float keeps its sign.
        if (number == 0 && std::signbit(number)) {
            out += "-0.0";
            break;
        }
        char text[32];
        // 17 significant digits are enough to read back the same double: 0.1 is written as
        // 0.10000000000000001. The longest result, with sign and exponent, has 24 characters.
        std::snprintf(text, sizeof text, "%.17g", number);
        out += text;
        break;
    }
    case Json::value_t::string:
        dumpString(value.get_ref<const std::string&>(), out);
        break;
    default:
        out += "null";
        break;
    }
}

// Iterative, so a value nested as deeply as parse() accepts is written
// without exhausting the stack. nlohmann keeps an object's members in a
// std::map: ascending key order.
void dumpValue(const Json& root, std::string& out)
{
    // A container whose opening bracket is written, and the next of its items to write. Both point
    // into the root's tree, which must stay unchanged until the dump is done.
    struct Frame
    {
        const Json* container;
        Json::const_iterator next;
    };
    std::vector<Frame> open;
    // A scalar is finished at once; a container only gets its opening bracket and a frame, and the
    // loop below writes its contents.
    const auto write = [&](const Json& value) {
        if (value.is_array() || value.is_object()) {
            out += value.is_array() ? '[' : '{';
            open.push_back({&value, value.cbegin()});
        } else {
            dumpScalar(value, out);
        }
    };
    // For {"a":[1,2]} this writes "{" and opens a frame. The loop writes the key and "[", then 1
    // and 2 from the inner frame, then closes both, giving {"a": [1, 2]}. A scalar root opens no
    // frame, so the loop does not run.
    write(root);
    while (!open.empty()) {
        Frame& frame = open.back();
        // An empty container arrives here on its first turn and gives [] or {}.
        if (frame.next == frame.container->cend()) {
            out += frame.container->is_array() ? ']' : '}';
            open.pop_back();
            continue;
        }
        if (frame.next != frame.container->cbegin())
            out += ", ";
        if (frame.container->is_object()) {
            dumpString(frame.next.key(), out);
            out += ": ";
        }
        // Refers to the tree and not to the frame, so it stays valid when write() pushes another
        // frame.
        const Json& item = *frame.next;
        ++frame.next; // before write(), which may move the frames
        write(item);
    }
}

} // namespace

std::string dump(const Json& value)
{
    std::string out;
    dumpValue(value, out);
    return out;
}

// Copies the text byte by byte and keeps track of strings, whose contents must not change: [-0,
// -0.5, "-0"] becomes [-0.0, -0.5, "-0"].
std::string withNegativeZeroKept(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        out += c;
        if (inString) {
            // An escaped character is copied together with its backslash, so that \" is not taken
            // for the end of the string.
            if (c == '\\' && i + 1 < text.size())
                out += text[++i];
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        // "-0" that no digit, fraction or exponent follows.
        if (c == '-' && i + 1 < text.size() && text[i + 1] == '0') {
            // The end of the text counts as a blank, so a text that is just "-0" is converted too.
            const char next = i + 2 < text.size() ? text[i + 2] : ' ';
            // A following digit leaves the text alone: -01 is not JSON, and the parser must still
            // get to refuse it.
            if (!std::isdigit(static_cast<unsigned char>(next)) && next != '.' && next != 'e' && next != 'E') {
                // The minus sign is already copied; the index then steps over the source's own 0.
                out += "0.0";
                ++i;
            }
        }
    }
    return out;
}

Json parse(const std::string& text)
{
    // The last argument turns exceptions off, so bad text comes back as a discarded value, which
    // is replaced by null below.
    Json value = Json::parse(withNegativeZeroKept(text), nullptr, false);
    if (value.is_discarded())
        return Json();
    return value;
}

// With levels = 2, [[1]] passes and [[[ is refused at its third bracket. Kinds of brackets are not
// matched with each other; whether the text is JSON is for parse() to tell.
bool nestsDeeperThan(const std::string& text, int levels)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > levels)
                return true;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

const Json::array_t& arrayItems(const Json& value)
{
    static const Json::array_t empty;
    return value.is_array() ? value.get_ref<const Json::array_t&>() : empty;
}

// The result refers into `object` or to the shared null, so it must not be kept longer than
// `object` lives or stays unchanged.
const Json& member(const Json& object, const std::string& key)
{
    if (!object.is_object())
        return nullJson();
    const auto it = object.find(key);
    return it == object.end() ? nullJson() : *it;
}

const Json& item(const Json& array, std::size_t index)
{
    // The index has to be checked here, since nlohmann's const operator[] does not check it for
    // arrays.
    if (!array.is_array() || index >= array.size())
        return nullJson();
    return array[index];
}

std::string mistypedMember(const Json& object, std::initializer_list<TypedMember> members)
{
    for (const TypedMember& listed : members) {
        const Json& value = member(object, listed.key);
        // An absent member arrives as the shared null, so this one test covers both cases. When
        // `object` is not an object, all members read as null and the result is empty.
        if (value.is_null())
            continue;
        const bool fits = listed.type == Type::Text      ? value.is_string()
                          : listed.type == Type::Number  ? value.is_number()
                          : listed.type == Type::Boolean ? value.is_boolean()
                          : listed.type == Type::Object  ? value.is_object()
                                                         : value.is_array();
        if (!fits)
            return listed.key;
    }
    return std::string();
}

std::string stringValue(const Json& value)
{
    return value.is_string() ? value.get_ref<const std::string&>() : std::string();
}

int intValue(const Json& value)
{
    return integerValue<int>(value);
}

int64_t int64Value(const Json& value)
{
    return integerValue<int64_t>(value);
}

double numberValue(const Json& value)
{
    return value.is_number() ? value.get<double>() : 0.0;
}

bool boolValue(const Json& value)
{
    return value.is_boolean() && value.get<bool>();
}

} // namespace kx::json
