/*
 * Turns UTF-8 JSON text into a tree of base values by recursive descent, or into one error code
 * with a line and a column. JsonToValue converts the text to UTF-16, resets the cursor and lets
 * BuildValue read the root, which calls itself for nested items. ParseToken describes the token at
 * the cursor without stepping over it, so the same token can be looked at twice; BuildValue and
 * NextAfterItem move the cursor on. Strings and numbers are first measured and checked as tokens,
 * then decoded from the same range of the text.
 */
#include "json/reader/JSONReader.h"

#include "json/base/DictionaryValue.h"
#include "json/base/FundamentalValue.h"
#include "json/base/ListValue.h"
#include "json/base/StringFunctions.h"
#include "json/base/StringNumberConversions.h"
#include "json/base/StringValue.h"

#include <cmath>

const char* const JSONReader::kBadRootElementType = "Root value must be an array or object.";
const char* const JSONReader::kInvalidEscape = "Invalid escape sequence.";
const char* const JSONReader::kSyntaxError = "Syntax error.";
const char* const JSONReader::kTrailingComma = "Trailing comma not allowed.";
const char* const JSONReader::kTooMuchNesting = "Too much nesting.";
const char* const JSONReader::kUnexpectedDataAfterRoot = "Unexpected data after root element.";
const char* const JSONReader::kUnsupportedEncoding = "Unsupported encoding. JSON must be UTF-8.";
const char* const JSONReader::kUnquotedDictionaryKey = "Dictionary keys must be quoted.";

namespace {

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool isHexDigit(char16_t c)
{
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Expects a character that isHexDigit accepts; anything else would fall through to the last line
// and give a meaningless number. u'7' gives 7, u'c' gives 12.
int hexValue(char16_t c)
{
    if (isDigit(c))
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return c - u'A' + 10;
}

// Digits at the token's end; at least one, and no leading zero unless allowed.
bool ReadInt(const base::string16& text, JSONReader::Token& token, bool canHaveLeadingZeros)
{
    auto at = [&](size_t p) { return p < text.size() ? text[p] : u'\0'; };
    // The digits must start right behind what the token already covers, so one function serves the
    // integer part, the fraction and the exponent.
    const size_t first = token.begin + token.length;
    size_t length = 0;
    while (isDigit(at(first + length)))
        ++length;
    if (length == 0)
        return false;
    // A lone 0 passes, but 012 is refused: its run has length 3 and starts with 0.
    if (!canHaveLeadingZeros && length > 1 && at(first) == u'0')
        return false;
    token.length += length;
    return true;
}

// On entry the token ends just before the x or u of the escape, so the first digit is one place
// further on. On success it ends just before the last digit, which the loop in ParseStringToken
// then steps over like a plain character.
bool ReadHexDigits(const base::string16& text, JSONReader::Token& token, int count)
{
    const size_t first = token.begin + token.length;
    for (int i = 1; i <= count; ++i) {
        const size_t p = first + size_t(i);
        if (p >= text.size() || !isHexDigit(text[p]))
            return false;
    }
    token.length += size_t(count);
    return true;
}

} // namespace

std::unique_ptr<base::Value> JSONReader::ReadAndReturnError(const std::string& json, bool allowTrailingComma,
                                                            int* errorCode, std::string* errorMessage)
{
    JSONReader reader;
    std::unique_ptr<base::Value> root = reader.JsonToValue(json, true, allowTrailingComma);
    // On success both output arguments stay untouched, so callers must go by the returned pointer
    // and not by the code.
    if (root)
        return root;
    if (errorCode)
        *errorCode = reader.m_errorCode;
    if (errorMessage)
        *errorMessage = reader.GetErrorMessage();
    return nullptr;
}

std::unique_ptr<base::Value> JSONReader::Read(const std::string& json, bool allowTrailingComma)
{
    return ReadAndReturnError(json, allowTrailingComma, nullptr, nullptr);
}

std::string JSONReader::ErrorCodeToString(JsonParseError code)
{
    switch (code) {
    case NoError: return std::string();
    case BadRootElementType: return kBadRootElementType;
    case InvalidEscape: return kInvalidEscape;
    case SyntaxError: return kSyntaxError;
    case TrailingComma: return kTrailingComma;
    case TooMuchNesting: return kTooMuchNesting;
    case UnexpectedDataAfterRoot: return kUnexpectedDataAfterRoot;
    case UnsupportedEncoding: return kUnsupportedEncoding;
    case UnquotedDictionaryKey: return kUnquotedDictionaryKey;
    }
    return std::string();
}

std::string JSONReader::FormatErrorMessage(int line, int column, const std::string& description)
{
    // SetErrorCode counts from 1, so for a reader's own errors 0 and 0 mean that no position was
    // recorded.
    if (line || column)
        return base::StringPrintf("Line: %i, column: %i, %s", line, column, description.c_str());
    return description;
}

std::string JSONReader::GetErrorMessage() const
{
    return FormatErrorMessage(m_errorLine, m_errorCol, ErrorCodeToString(m_errorCode));
}

// With checkRoot false a bare scalar such as 5 is accepted as the root too.
std::unique_ptr<base::Value> JSONReader::JsonToValue(const std::string& json, bool checkRoot,
                                                     bool allowTrailingComma)
{
    m_text = base::UTF8ToUTF16(json);
    // A byte-order mark is stepped over only here; later on, outside strings and comments, it
    // makes an invalid token.
    m_startPos = (!m_text.empty() && m_text[0] == u'\xfeff') ? 1 : 0;
    m_jsonPos = m_startPos;
    m_allowTrailingComma = allowTrailingComma;
    m_stackDepth = 0;
    m_errorCode = NoError;
    m_errorLine = 0;
    m_errorCol = 0;

    std::unique_ptr<base::Value> root = BuildValue(checkRoot);
    if (root) {
        // BuildValue stops right after the root, so one more token tells whether only blanks and
        // comments follow. For {} [] it is an ArrayBegin, and the finished tree is dropped.
        if (ParseToken().type == Token::EndOfInput)
            return root;
        SetErrorCode(UnexpectedDataAfterRoot, m_jsonPos);
        root.reset();
    }
    // Several failures, such as a missing colon or an unclosed string, return null without a code.
    // They become a syntax error at the cursor here, while a more exact code set deeper down is
    // kept.
    if (m_errorCode == NoError)
        SetErrorCode(SyntaxError, m_jsonPos);
    return nullptr;
}

// Reads the value at the cursor and leaves the cursor just past it. Null means the whole parse has
// failed, and callers pass it straight up.
std::unique_ptr<base::Value> JSONReader::BuildValue(bool isRoot)
{
    // The depth is lowered again only on success. A failure ends the parse and JsonToValue starts
    // again from 0, so the early returns need not restore it. For [[1]] it reaches 3.
    if (++m_stackDepth > MaxDepth) {
        SetErrorCode(TooMuchNesting, m_jsonPos);
        return nullptr;
    }

    Token token = ParseToken();
    if (isRoot && token.type != Token::ObjectBegin && token.type != Token::ArrayBegin) {
        SetErrorCode(BadRootElementType, m_jsonPos);
        return nullptr;
    }

    std::unique_ptr<base::Value> node;
    switch (token.type) {
    case Token::NullToken: node.reset(base::Value::CreateNullValue()); break;
    case Token::BoolTrue: node.reset(base::Value::CreateBooleanValue(true)); break;
    case Token::BoolFalse: node.reset(base::Value::CreateBooleanValue(false)); break;
    case Token::NumberToken:
        node = DecodeNumber(token);
        if (!node)
            return nullptr;
        break;
    case Token::StringToken:
        node = DecodeString(token);
        if (!node)
            return nullptr;
        break;
    case Token::ArrayBegin: {
        m_jsonPos += token.length;
        // Only a look ahead to see whether the array is empty: BuildValue reads the same token
        // again from the cursor.
        token = ParseToken();
        auto list = std::make_unique<base::ListValue>();
        // A missing closer cannot keep this loop running, since BuildValue fails at the end of
        // input. It also fails at the second comma of [1,,2].
        while (token.type != Token::ArrayEnd) {
            std::unique_ptr<base::Value> item = BuildValue(false);
            if (!item)
                return nullptr;
            list->Append(item.release());
            if (!NextAfterItem(token, Token::ArrayEnd))
                return nullptr;
        }
        node = std::move(list);
        break;
    }
    case Token::ObjectBegin: {
        m_jsonPos += token.length;
        token = ParseToken();
        auto dictionary = std::make_unique<base::DictionaryValue>();
        while (token.type != Token::ObjectEnd) {
            // Also met after a comma, as in {"a":1,2}, where the 2 stands in the place of a key.
            if (token.type != Token::StringToken) {
                SetErrorCode(UnquotedDictionaryKey, m_jsonPos);
                return nullptr;
            }
            std::unique_ptr<base::Value> keyValue = DecodeString(token);
            if (!keyValue)
                return nullptr;
            std::string key;
            keyValue->GetAsString(&key);
            m_jsonPos += token.length;

            token = ParseToken();
            // No code is set here; JsonToValue fills in a syntax error at the token found instead
            // of the colon if none was recorded.
            if (token.type != Token::ObjectPairSeparator)
                return nullptr;
            m_jsonPos += token.length;

            std::unique_ptr<base::Value> value = BuildValue(false);
            if (!value)
                return nullptr;
            // The key is stored as it stands, so a dot in it does not create nested dictionaries.
            dictionary->SetWithoutPathExpansion(key, value.release());
            if (!NextAfterItem(token, Token::ObjectEnd))
                return nullptr;
        }
        node = std::move(dictionary);
        break;
    }
    default:
        // End of input, an invalid token, a separator or a closer where a value belongs.
        return nullptr;
    }

    // For a scalar, token is still the scalar itself; for a container, the loops above left the
    // closer in it. Either way this steps over the last token of the value.
    m_jsonPos += token.length;
    --m_stackDepth;
    return node;
}

bool JSONReader::NextAfterItem(Token& token, Token::Type end)
{
    token = ParseToken();
    if (token.type != Token::ListSeparator)
        return token.type == end;
    m_jsonPos += token.length;
    token = ParseToken();
    // For [1,] with trailing commas allowed, token is now the closer, so true is returned and the
    // caller's loop ends. Otherwise the error points at the closer, not at the comma.
    if (token.type == end && !m_allowTrailingComma) {
        SetErrorCode(TrailingComma, m_jsonPos);
        return false;
    }
    return true;
}

// Moves the cursor past blanks and comments but not past the token, whose length tells the caller
// how far to step.
JSONReader::Token JSONReader::ParseToken()
{
    static const char16_t kNullString[] = u"null";
    static const char16_t kTrueString[] = u"true";
    static const char16_t kFalseString[] = u"false";

    EatWhitespaceAndComments();
    Token token;
    token.begin = m_jsonPos;
    token.length = 0;
    switch (at(m_jsonPos)) {
    case u'\0': token.type = Token::EndOfInput; break;
    case u'"': token = ParseStringToken(); break;
    case u'-':
    case u'0': case u'1': case u'2': case u'3': case u'4':
    case u'5': case u'6': case u'7': case u'8': case u'9': token = ParseNumberToken(); break;
    case u'{': token.type = Token::ObjectBegin; token.length = 1; break;
    case u'}': token.type = Token::ObjectEnd; token.length = 1; break;
    case u'[': token.type = Token::ArrayBegin; token.length = 1; break;
    case u']': token.type = Token::ArrayEnd; token.length = 1; break;
    case u',': token.type = Token::ListSeparator; token.length = 1; break;
    case u':': token.type = Token::ObjectPairSeparator; token.length = 1; break;
    case u't':
        // Only a prefix is compared, so truex yields a true token. The parse still fails, because
        // the x left behind is no separator, closer or end of input.
        if (NextStringMatch(kTrueString, 4)) {
            token.type = Token::BoolTrue;
            token.length = 4;
        }
        break;
    case u'f':
        if (NextStringMatch(kFalseString, 5)) {
            token.type = Token::BoolFalse;
            token.length = 5;
        }
        break;
    case u'n':
        if (NextStringMatch(kNullString, 4)) {
            token.type = Token::NullToken;
            token.length = 4;
        }
        break;
    default: break;
    }
    if (token.type == Token::InvalidToken)
        return Token();
    return token;
}

// Measures the number without converting it. For -12.5e3 the length grows 1, 3, 4, 5, 6, 7. A
// point or an exponent needs at least one digit behind it, so 1. and 2e+ are refused.
JSONReader::Token JSONReader::ParseNumberToken()
{
    Token token;
    token.type = Token::NumberToken;
    token.begin = m_jsonPos;
    token.length = 0;
    if (at(m_jsonPos) == u'-')
        token.length = 1;
    if (!ReadInt(m_text, token, false))
        return Token();
    if (at(token.begin + token.length) == u'.') {
        ++token.length;
        if (!ReadInt(m_text, token, true))
            return Token();
    }
    const char16_t e = at(token.begin + token.length);
    if (e == u'e' || e == u'E') {
        ++token.length;
        const char16_t sign = at(token.begin + token.length);
        if (sign == u'+' || sign == u'-')
            ++token.length;
        if (!ReadInt(m_text, token, true))
            return Token();
    }
    return token;
}

// Finds the closing quote and checks the escapes on the way; the length covers both quotes. If the
// text ends first, the token is invalid.
JSONReader::Token JSONReader::ParseStringToken()
{
    Token token;
    token.type = Token::StringToken;
    token.begin = m_jsonPos;
    token.length = 1;
    for (char16_t c = at(token.begin + token.length); c != u'\0'; c = at(token.begin + token.length)) {
        if (c == u'\\') {
            // Stepping over the backslash here, and over the character behind it below, keeps an
            // escaped quote from ending the string. For "\x41" the length goes 1, 2, 4, 5, 6.
            ++token.length;
            const size_t escapePos = token.begin + token.length;
            switch (at(escapePos)) {
            case u'x':
                if (!ReadHexDigits(m_text, token, 2)) {
                    SetErrorCode(InvalidEscape, escapePos);
                    return Token();
                }
                break;
            case u'u':
                if (!ReadHexDigits(m_text, token, 4)) {
                    SetErrorCode(InvalidEscape, escapePos);
                    return Token();
                }
                break;
            case u'\\': case u'/': case u'b': case u'f': case u'n':
            case u'r': case u't': case u'v': case u'"': break;
            default: SetErrorCode(InvalidEscape, escapePos); return Token();
            }
        } else if (c == u'"') {
            ++token.length;
            return token;
        }
        ++token.length;
    }
    return Token();
}

std::unique_ptr<base::Value> JSONReader::DecodeNumber(const Token& token)
{
    // A number token holds only ASCII characters, so narrowing them loses nothing.
    const std::string text(m_text.begin() + std::ptrdiff_t(token.begin),
                           m_text.begin() + std::ptrdiff_t(token.begin + token.length));
    // Replies carry millisecond times and large ids: integers are read exactly
    // in 64 bits. One that does not fit even there is refused, since clamping
    // it, or rounding it to a double, would be a different number than the one sent.
    int64_t integer = 0;
    if (base::StringToInt64(text, &integer))
        return std::unique_ptr<base::Value>(base::Value::CreateIntegerValue(integer));
    // Without a point or an exponent this is a whole number that did not fit: 9223372036854775807
    // is read above, 9223372036854775808 is refused.
    if (text.find_first_of(".eE") == std::string::npos)
        return nullptr;
    double number = 0;
    // An exponent too large for a double, as in 1e400, must not put an infinity into the tree.
    if (base::StringToDouble(text, &number) && std::isfinite(number))
        return std::unique_ptr<base::Value>(base::Value::CreateDoubleValue(number));
    return nullptr;
}

std::unique_ptr<base::Value> JSONReader::DecodeString(const Token& token)
{
    base::string16 decoded;
    // Each escape decodes to a single unit, so the result is never longer than the token.
    decoded.reserve(token.length);
    // Between the quotes; the token was checked, so every escape is complete.
    const size_t end = token.begin + token.length - 1;
    for (size_t p = token.begin + 1; p < end; ++p) {
        const char16_t c = m_text[p];
        if (c != u'\\') {
            decoded.push_back(c);
            continue;
        }
        const char16_t e = m_text[++p];
        switch (e) {
        case u'"': case u'/': case u'\\': decoded.push_back(e); break;
        case u'b': decoded.push_back(u'\b'); break;
        case u'f': decoded.push_back(u'\f'); break;
        case u'n': decoded.push_back(u'\n'); break;
        case u'r': decoded.push_back(u'\r'); break;
        case u't': decoded.push_back(u'\t'); break;
        case u'v': decoded.push_back(u'\v'); break;
        case u'x':
            // The digits 4a give 4 * 16 + 10 = 74, the letter J.
            decoded.push_back(char16_t(hexValue(m_text[p + 1]) * 16 + hexValue(m_text[p + 2])));
            p += 2;
            break;
        case u'u': {
            // Decoded here so enum and pattern checks see the text that was meant.
            int code = 0;
            // For the digits 20ac, code goes 2, 32, 522, 8364. One escape gives one UTF-16 unit,
            // so a surrogate pair comes from two escapes in a row.
            for (size_t i = 1; i <= 4; ++i)
                code = code * 16 + hexValue(m_text[p + i]);
            decoded.push_back(char16_t(code));
            p += 4;
            break;
        }
        // ParseStringToken lets through exactly the escapes handled above, so a new one has to be
        // added in both places.
        default: return nullptr;
        }
    }
    return std::unique_ptr<base::Value>(base::Value::CreateStringValue(decoded));
}

// Blanks and comments may alternate, so this goes on until neither is found. A slash that opens no
// comment stays at the cursor and becomes an invalid token.
void JSONReader::EatWhitespaceAndComments()
{
    for (;;) {
        const char16_t c = at(m_jsonPos);
        if (c == u' ' || c == u'\n' || c == u'\r' || c == u'\t')
            ++m_jsonPos;
        else if (c == u'/' && EatComment())
            continue;
        else
            return;
    }
}

bool JSONReader::EatComment()
{
    if (at(m_jsonPos) != u'/')
        return false;
    const char16_t next = at(m_jsonPos + 1);
    if (next == u'/') {
        size_t p = m_jsonPos + 2;
        for (char16_t c = at(p); c != u'\0'; c = at(++p)) {
            // The line break is eaten with the comment. Of a CR LF pair only the CR is, and the LF
            // is then skipped as a blank.
            if (c == u'\n' || c == u'\r') {
                ++p;
                break;
            }
        }
        m_jsonPos = p;
        return true;
    }
    if (next == u'*') {
        // Starting behind both opening characters keeps the star of the opener from pairing with a
        // slash right after it.
        size_t p = m_jsonPos + 2;
        for (;;) {
            const char16_t c = at(p);
            if (c == u'\0')
                break;
            if (c == u'*' && at(p + 1) == u'/') {
                p += 2;
                break;
            }
            ++p;
        }
        m_jsonPos = p;
        return true;
    }
    return false;
}

// Needs no length check: at() gives NUL past the end, which matches no letter of the word.
bool JSONReader::NextStringMatch(const char16_t* text, size_t length) const
{
    for (size_t i = 0; i < length; ++i) {
        if (at(m_jsonPos + i) != text[i])
            return false;
    }
    return true;
}

void JSONReader::SetErrorCode(JsonParseError code, size_t position)
{
    int line = 1;
    int column = 1;
    // Starting behind the byte-order mark keeps it from taking up a column.
    for (size_t p = m_startPos; p < position && p < m_text.size(); ++p) {
        if (m_text[p] == u'\0')
            return;
        if (m_text[p] == u'\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    m_errorCode = code;
    m_errorLine = line;
    m_errorCol = column;
}
