#pragma once

#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace kivo::test {

// The spans the spell-check highlighter underlined, read from the blocks'
// layouts as Qt draws them, in document order.
inline QStringList underlinedWords(const QTextDocument* document)
{
    QStringList words;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
            if (range.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline &&
                range.format.underlineColor() == Qt::red)
                words << block.text().mid(range.start, range.length);
        }
    }
    return words;
}

} // namespace kivo::test
