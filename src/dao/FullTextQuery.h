#pragma once

#include <QString>
#include <QVector>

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

    // One term of either form: a word or phrase as typed, and whether its
    // last token matches the beginning of a token.
    struct Term
    {
        QString text;
        bool prefix = false;
    };
    // The terms the query of that form holds, in order.
    static QVector<Term> terms(const QString& text, bool startsWith);
    // A term as the query holds it: a quoted string, " *" after it for a prefix.
    static QString term(const Term& term);

private:
    static bool hasToken(const QString& text);
    static QString quoted(const QString& text);
};
