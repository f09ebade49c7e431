#pragma once

#include <QString>
#include <QTextDocument>

namespace kivo::test {

// What a person reads of a text given to a label or message box in its
// automatic format: rich text when it looks like markup, else the text.
inline QString shownOfAutomaticText(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

} // namespace kivo::test
