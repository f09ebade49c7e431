#include "widget/RichText.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTextDocument>

#include <memory>

namespace kivo::test {
namespace {

// Names and texts from outside that look like markup.
const QStringList hostileTexts = {
    QStringLiteral("<b>Ops</b> & Co"),
    QStringLiteral("<script>alert('x')</script>"),
    QStringLiteral("Tom & Jerry"),
    QStringLiteral("x &lt; y, \"quoted\""),
    QStringLiteral("<img src=\"https://example.invalid/track.png\">"),
    QStringLiteral("first line <i>\nsecond & last"),
};

TEST(RichTextTest, EscapeWritesTheMarkupCharactersAsEntities)
{
    EXPECT_EQ(RichText::escape("<b>Ops</b> & Co"), "&lt;b&gt;Ops&lt;/b&gt; &amp; Co");
    EXPECT_EQ(RichText::escape("<script>alert(\"x\")</script>"),
        "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;");
    EXPECT_EQ(RichText::escape("plain name"), "plain name");
}

// Qt's rich text (labels, text documents) shows the text itself, nothing of it obeyed.
TEST(RichTextTest, QtRichTextShowsTheTextAsWritten)
{
    for (const QString& text : hostileTexts) {
        SCOPED_TRACE(text.toStdString());
        const QString rich = RichText::fromPlainText(text);
        EXPECT_TRUE(Qt::mightBeRichText(rich));
        QTextDocument document;
        document.setHtml(rich);
        EXPECT_EQ(document.toPlainText(), text);

        QTextDocument inTemplate;
        inTemplate.setHtml(QStringLiteral("Leave the <strong>%1</strong> group?").arg(RichText::escape(text)));
        EXPECT_EQ(inTemplate.toPlainText(), QStringLiteral("Leave the %1 group?").arg(QString(text).replace('\n', ' ')));
    }
}

// QML Text in its automatic format (the popup sheet's) lays out the escaped
// text exactly as the plain text: no markup obeyed, no entity shown.
class QmlTextTest : public ::testing::Test
{
protected:
    std::unique_ptr<QQuickItem> makeText(const QString& text, const QString& format, bool bold)
    {
        QQmlComponent component(&engine);
        component.setData(QStringLiteral("import QtQuick 2.12\nText { textFormat: %1; font.bold: %2; font.pixelSize: 14 }")
                              .arg(format, bold ? "true" : "false")
                              .toUtf8(),
            QUrl());
        std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem*>(component.create()));
        EXPECT_TRUE(item) << component.errorString().toStdString();
        if (item)
            item->setProperty("text", text);
        return item;
    }

    static qreal width(const std::unique_ptr<QQuickItem>& item) { return item->property("contentWidth").toReal(); }
    static int lines(const std::unique_ptr<QQuickItem>& item) { return item->property("lineCount").toInt(); }

    QQmlEngine engine;
};

TEST_F(QmlTextTest, AutomaticFormatShowsEscapedTextAsPlainText)
{
    for (const QString& text : hostileTexts) {
        SCOPED_TRACE(text.toStdString());
        const auto plain = makeText(text, "Text.PlainText", false);
        const auto whole = makeText(RichText::fromPlainText(text), "Text.AutoText", false);
        ASSERT_TRUE(plain && whole);
        EXPECT_EQ(width(whole), width(plain));
        EXPECT_EQ(lines(whole), lines(plain));

        if (text.contains('\n'))
            continue;
        // A name inside a caller's markup: only the caller's bold applies.
        const auto boldPlain = makeText(text, "Text.PlainText", true);
        const auto inTemplate = makeText("<strong>" + RichText::escape(text) + "</strong>", "Text.AutoText", false);
        ASSERT_TRUE(boldPlain && inTemplate);
        EXPECT_EQ(width(inTemplate), width(boldPlain));
    }
}

TEST_F(QmlTextTest, UnescapedMarkupWouldBeObeyed)
{
    // The reason for the helper: the same name, not escaped, loses its tags.
    const QString name = QStringLiteral("<b>Ops</b> & Co");
    const auto plain = makeText(name, "Text.PlainText", false);
    const auto unescaped = makeText(name, "Text.AutoText", false);
    ASSERT_TRUE(plain && unescaped);
    EXPECT_LT(width(unescaped), width(plain));
}

} // namespace
} // namespace kivo::test
