#include "util/RichText.h"

QString RichText::escape(const QString& text)
{
    return text.toHtmlEscaped();
}

QString RichText::fromPlainText(const QString& text)
{
    QString body = escape(text);
    body.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    // A leading tag that both Qt's rich-text detection and QML's styled text
    // know, so the text is never taken as plain text with visible entities.
    return QLatin1String("<html>") + body + QLatin1String("</html>");
}
