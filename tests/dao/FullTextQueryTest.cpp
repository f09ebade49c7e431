/*
 * Checks how text typed into a search becomes a full-text query in which the user's characters
 * cannot act as operators. One form quotes each term separately, the other turns the whole input
 * into a single phrase with a prefix star; both give an empty query when nothing searchable is
 * left.
 */
#include "dao/FullTextQuery.h"

#include <gtest/gtest.h>

namespace {

struct Case
{
    const char* typed;
    const char* query;
};

TEST(FullTextQuery, EveryTermIsAQuotedStringSoNoSyntaxSurvives)
{
    // Typed quotes group words into a phrase, and an unclosed one runs to the end. A star survives
    // as an operator only at the end of a term: hel* becomes a prefix search, while a*b stays
    // plain text.
    const Case cases[] = {
        {"hello", "\"hello\""},
        {"  hello   world ", "\"hello\" \"world\""},
        {"\"hello world\"", "\"hello world\""},
        {"say \"hello world\" now", "\"say\" \"hello world\" \"now\""},
        {"unclosed \"quote here", "\"unclosed\" \"quote here\""},
        {"hel*", "\"hel\" *"},
        {"hel**", "\"hel\" *"},
        {"*", ""},
        {"a*b", "\"a*b\""},
        {"foo:", "\"foo:\""},
        {"message:secret", "\"message:secret\""},
        {"-foo", "\"-foo\""},
        {"a NEAR b", "\"a\" \"NEAR\" \"b\""},
        {"NEAR(a b)", "\"NEAR(a\" \"b)\""},
        {"x OR y AND NOT z", "\"x\" \"OR\" \"y\" \"AND\" \"NOT\" \"z\""},
        {"^start +plus", "\"^start\" \"+plus\""},
        {"it's", "\"it's\""},
        {"O\"Brien", "\"O\" \"Brien\""},
        {"- : * ^ \"\" ( )", ""},
        {"", ""},
        {"   ", ""},
        {"Grüße 42", "\"Grüße\" \"42\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(FullTextQuery::allTerms(QString::fromUtf8(c.typed)).toStdString(), c.query);
    }
}

TEST(FullTextQuery, StartsWithIsOnePhraseWithAPrefixLastToken)
{
    // Here a typed quote does not split the phrase but is doubled inside it, so say "hi stays one
    // string. Input of punctuation alone, such as --, gives no query.
    const Case cases[] = {
        {"hel", "\"hel\" *"},
        {"hello wor", "\"hello wor\" *"},
        {"say \"hi", "\"say \"\"hi\" *"},
        {"'; DROP TABLE message; --", "\"'; DROP TABLE message; --\" *"},
        {"foo:", "\"foo:\" *"},
        {"--", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(FullTextQuery::startsWith(QString::fromUtf8(c.typed)).toStdString(), c.query);
    }
}

} // namespace
