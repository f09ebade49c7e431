/*
 * Colours each text block in two passes, keywords first and double-quoted runs second. No state is
 * carried between blocks, so a quote is matched within its own line only.
 */
#include "debug/dbview/SqliteSyntaxHighlighter.h"

#include <QTextCharFormat>

// Inverted greediness makes .* stop at the nearest quote: "a", "b" gives two matches, not one from
// the first quote to the last.
SqliteSyntaxHighlighter::SqliteSyntaxHighlighter(QTextDocument* document)
    : QSyntaxHighlighter(document)
    , m_keywords(QStringLiteral(
          "\\b(ALTER|ANALYZE|ATTACH|BEGIN|COMMIT|CREATE|DATABASE|BY|DELETE|DETACH|DROP|END|EXPLAIN|INDEX|INDEXED|"
          "INSERT|LIKE|PRAGMA|REINDEX|RELEASE|REPLACE|ROLLBACK|SAVEPOINT|SELECT|TABLE|TRANSACTION|TRIGGER|UPDATE|"
          "VACUUM|VIEW|VIRTUAL|WHERE)\\b"))
    , m_strings(QStringLiteral("\".*\""), QRegularExpression::InvertedGreedinessOption)
{
}

void SqliteSyntaxHighlighter::highlightBlock(const QString& text)
{
    QTextCharFormat keyword;
    keyword.setFontWeight(QFont::Bold);
    keyword.setForeground(Qt::darkBlue);
    QTextCharFormat string;
    string.setForeground(Qt::darkRed);
    // The order counts: setFormat() replaces the earlier format, so a keyword inside quotes ends
    // up red and not bold.
    for (const auto& [pattern, format] : {std::make_pair(&m_keywords, keyword), std::make_pair(&m_strings, string)}) {
        auto matches = pattern->globalMatch(text);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            setFormat(match.capturedStart(), match.capturedLength(), format);
        }
    }
}
