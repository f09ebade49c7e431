#pragma once

#include <QString>

// Turns what a user typed into a search into an FTS5 query that FTS5 always
// accepts, so a search text can never make the statement fail: each term
// becomes a quoted string, inside which FTS5 reads no operator, column
// filter or syntax, only tokens. Both forms are bound to the statement.
class FullTextQuery
{
public:
    // Every term must match (implicit AND). Terms are the words between
    // blanks and the runs between double quotes, each of which is a phrase;
    // a word ending in '*' matches its beginning. Operator words ("AND",
    // "OR", "NOT", "NEAR") and signs ('-', '^', ':', '+', parentheses) count
    // as the text they are. Terms without a letter or digit are dropped, as
    // the tokenizer would leave them empty; the result is empty when no term
    // is left.
    static QString allTerms(const QString& text);
    // The whole text as one phrase whose last token matches its beginning:
    // what the user typed so far, as typed. Empty when the text has no letter
    // or digit.
    static QString startsWith(const QString& text);

private:
    static bool hasToken(const QString& text);
    static QString quoted(const QString& text);
};
