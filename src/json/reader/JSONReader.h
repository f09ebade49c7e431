#pragma once

#include "json/base/UtfConverter.h"

#include <memory>
#include <string>

namespace base {
class Value;
}

// The strict reader of the reply validator: UTF-8 text to a value tree whose
// root must be an object or an array. It accepts a leading byte-order mark,
// // and /* */ comments, \x escapes and, when asked, trailing commas; every
// failure has a code and a message with line and column (in UTF-16 units).
// One reader serves one parse.
class JSONReader
{
public:
    enum JsonParseError : int {
        NoError = 0,
        BadRootElementType,
        InvalidEscape,
        SyntaxError,
        TrailingComma,
        TooMuchNesting,
        UnexpectedDataAfterRoot,
        UnsupportedEncoding,
        UnquotedDictionaryKey
    };

    // Values nested deeper than this (the root is 1, scalars count) fail.
    static constexpr int MaxDepth = 100;

    static const char* const kBadRootElementType;
    static const char* const kInvalidEscape;
    static const char* const kSyntaxError;
    static const char* const kTrailingComma;
    static const char* const kTooMuchNesting;
    static const char* const kUnexpectedDataAfterRoot;
    static const char* const kUnsupportedEncoding;
    static const char* const kUnquotedDictionaryKey;

    struct Token
    {
        enum Type : int {
            ObjectBegin,
            ObjectEnd,
            ArrayBegin,
            ArrayEnd,
            StringToken,
            NumberToken,
            BoolTrue,
            BoolFalse,
            NullToken,
            ListSeparator,
            ObjectPairSeparator,
            EndOfInput,
            InvalidToken
        };
        Type type = InvalidToken;
        size_t begin = 0;
        size_t length = 0;
    };

    // Null on failure, with the code and message written where asked.
    static std::unique_ptr<base::Value> ReadAndReturnError(const std::string& json, bool allowTrailingComma,
                                                           int* errorCode, std::string* errorMessage);
    static std::unique_ptr<base::Value> Read(const std::string& json, bool allowTrailingComma);
    static std::string ErrorCodeToString(JsonParseError code);
    // "Line: %i, column: %i, %s" when either number is set, else the description.
    static std::string FormatErrorMessage(int line, int column, const std::string& description);

    std::unique_ptr<base::Value> JsonToValue(const std::string& json, bool checkRoot, bool allowTrailingComma);
    std::string GetErrorMessage() const;
    JsonParseError errorCode() const { return m_errorCode; }
    int errorLine() const { return m_errorLine; }
    int errorColumn() const { return m_errorCol; }

private:
    std::unique_ptr<base::Value> BuildValue(bool isRoot);
    // After an item of a container: the separator (stepped over) and the next
    // token, or the closer; false when neither follows or a comma trails.
    bool NextAfterItem(Token& token, Token::Type end);
    Token ParseToken();
    Token ParseNumberToken();
    Token ParseStringToken();
    std::unique_ptr<base::Value> DecodeNumber(const Token& token);
    std::unique_ptr<base::Value> DecodeString(const Token& token);
    void EatWhitespaceAndComments();
    bool EatComment();
    bool NextStringMatch(const char16_t* text, size_t length) const;
    void SetErrorCode(JsonParseError code, size_t position);

    char16_t at(size_t position) const { return position < m_text.size() ? m_text[position] : u'\0'; }

    // The converted text; positions past its end read as NUL, the end of input.
    base::string16 m_text;
    size_t m_startPos = 0;
    size_t m_jsonPos = 0;
    int m_stackDepth = 0;
    bool m_allowTrailingComma = false;
    JsonParseError m_errorCode = NoError;
    int m_errorLine = 0;
    int m_errorCol = 0;
};
