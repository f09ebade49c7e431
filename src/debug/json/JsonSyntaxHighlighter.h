#pragma once

#include <QColor>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class QRegExp;
class QTextDocument;

// Colours JSON as the message detail tabs and the web request tool show it:
// punctuation, member names, string values, numbers, true/false/null and the
// request templates' placeholders "${name}" and "${#name}". Line by line with
// regular expressions, no parsing: it is meant for pretty-printed JSON with
// one member per line, where it never has to look past the end of a line.
// On several members in one line the name colour can spill over the comma
// between them; that is only cosmetic.
//
// The static colours are shared with the JSON tree model. GUI thread only.
class JsonSyntaxHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    // The document becomes the parent and owner.
    explicit JsonSyntaxHighlighter(QTextDocument* document);
    ~JsonSyntaxHighlighter() override;

    static QColor stringColor();
    static QColor valueColor();
    static QColor numberColor();
    static QColor booleanColor();
    static QColor foundBackgroundColor();

protected:
    void highlightBlock(const QString& text) override;

private:
    // Sets `format` on every match of `expression` in `text`, each range moved
    // by `startOffset` and lengthened by `lengthOffset` characters.
    void setFormatForExpression(const QString& text, const QTextCharFormat& format, const QRegExp& expression,
                                int startOffset, int lengthOffset);

    QTextCharFormat m_punctuationFormat;
    QTextCharFormat m_memberNameFormat;
    QTextCharFormat m_stringValueFormat;
    QTextCharFormat m_keywordFormat;
    QTextCharFormat m_numberFormat;
    QTextCharFormat m_placeholderFormat;
    QTextCharFormat m_hashPlaceholderFormat;
};
