#pragma once

#include <QRegularExpression>
#include <QSyntaxHighlighter>

// Upper-case SQL keywords and double-quoted names of the console's statement.
class SqliteSyntaxHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    explicit SqliteSyntaxHighlighter(QTextDocument* document);

protected:
    void highlightBlock(const QString& text) override;

private:
    QRegularExpression m_keywords;
    QRegularExpression m_strings;
};
