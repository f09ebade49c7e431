/*
 * Checks that text from outside is shown as written wherever Qt guesses between plain and rich
 * text. The first tests put texts that look like markup through the escape helpers, then through
 * QTextDocument and QML Text, and compare the result with the plain text. The others read the
 * program's own source tree: they find the places that set tooltips, labels and message boxes, cut
 * out the text expression, and accept it when it is built from the program's own texts, is
 * escaped, goes to a plain-text label or has a row in a list of allowed places. A row that matches
 * nothing fails too, so the list stays in step with the source.
 */
#include "widget/RichText.h"

#include "KivoTestPaths.h"
#include "SourceScan.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QRegularExpression>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTextDocument>

#include <memory>
#include <set>
#include <vector>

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
    // Double quotes become entities as well, so an escaped text can also stand inside an
    // attribute's quotes.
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
        // Without this a label in its automatic format would take the result for plain text and
        // show the entities themselves.
        EXPECT_TRUE(Qt::mightBeRichText(rich));
        QTextDocument document;
        document.setHtml(rich);
        EXPECT_EQ(document.toPlainText(), text);

        QTextDocument inTemplate;
        inTemplate.setHtml(QStringLiteral("Leave the <strong>%1</strong> group?").arg(RichText::escape(text)));
        // Here the text is only escaped, and HTML lays out a line break as a blank: "first line
        // <i>", break, "second & last" comes back on one line. fromPlainText() above has to keep
        // the break.
        EXPECT_EQ(inTemplate.toPlainText(), QStringLiteral("Leave the %1 group?").arg(QString(text).replace('\n', ' ')));
    }
}

// QML Text in its automatic format (the popup sheet's) lays out the escaped
// text exactly as the plain text: no markup obeyed, no entity shown.
class QmlTextTest : public ::testing::Test
{
protected:
    // The text is set as a property after the item is made and never written into the QML source,
    // where its quotes and line breaks would be read as code. When the source does not compile,
    // the failure is recorded and null returned, so callers check the item before measuring it.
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

    // The width of the laid-out text stands for what is shown: an obeyed tag makes it narrower
    // than the plain text, an entity shown as such makes it wider.
    static qreal width(const std::unique_ptr<QQuickItem>& item) { return item->property("contentWidth").toReal(); }
    static int lines(const std::unique_ptr<QQuickItem>& item) { return item->property("lineCount").toInt(); }

    // A member, so that it outlives the items, which are locals of the test bodies.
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

        // Inside the template the line break would be laid out as a blank, while plain text breaks
        // there, so the widths could not agree.
        if (text.contains('\n'))
            continue;
        // A name inside a caller's markup: only the caller's bold applies.
        const auto boldPlain = makeText(text, "Text.PlainText", true);
        // The measure is the same text in a bold font: equal widths mean that the caller's tag was
        // obeyed and the text's own tags were not.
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
    // Only "Ops & Co" is left of the name; even with "Ops" in bold that is narrower than the name
    // with its seven characters of tags.
    EXPECT_LT(width(unescaped), width(plain));
}


// ---- Every text that meets Qt's rich-text guess in src/ is ours or escaped ----

// A text expression that is the program's own, or escaped: string literals,
// translations of them, numbers and the escape helpers; a choice between two
// such texts too. Whatever else it names may be a peer's or a server's text.
QStringList unknownPartsOf(QString expression)
{
    // Matches a string literal with its escaped characters, so that \" inside it does not end it.
    static const QRegularExpression literal(QStringLiteral(R"("(?:[^"\\]|\\.)*")"));
    // The match ends with the opening bracket, where balancedFrom() starts below.
    static const QRegularExpression escaping(QStringLiteral(
        R"(\b(?:RichText::escape|RichText::fromPlainText|ChatPageHtml::escape|QString::number|QLocale\(\)\.toString)\s*\()"));
    // Covers a plain chain of names, such as row->name.toHtmlEscaped(), with at most one empty
    // pair of brackets before the last dot.
    static const QRegularExpression escapedValue(QStringLiteral(R"([\w:.>\-]+(?:\(\))?\.toHtmlEscaped\(\))"));
    static const QRegularExpression condition(QStringLiteral(R"([\w:.>\-]+(?:\(\))?\s*\?)"));
    static const QRegularExpression identifier(QStringLiteral(R"([A-Za-z_][\w:]*)"));
    // Names that may stay in the expression once the literals and the escaped parts are gone.
    // Adding a name here accepts it at every place the scan finds, while a row in allowedTexts()
    // accepts one piece of code in one file.
    static const std::set<QString> ours = {
        QStringLiteral("tr"), QStringLiteral("QStringLiteral"), QStringLiteral("QLatin1String"),
        QStringLiteral("QLatin1Char"), QStringLiteral("QString"), QStringLiteral("arg"), QStringLiteral("QObject::tr"),
        QStringLiteral("QString::fromLatin1"), QStringLiteral("QString::fromUtf8"), QStringLiteral("Qt"),
        QStringLiteral("QCoreApplication::translate"), QStringLiteral("QApplication::translate"),
        QStringLiteral("nullptr"), QStringLiteral("true"), QStringLiteral("false"), QStringLiteral("QVariant")};
    // Literals go first: words inside quotes would otherwise count as names, and brackets inside
    // them would upset the balance below. For example tr("Hi %1").arg(RichText::escape(name))
    // becomes tr("").arg(RichText::escape(name)), then tr("").arg(""), and only tr and arg are
    // left, both known.
    expression.replace(literal, QStringLiteral("\"\""));
    // Each round searches the changed text again, because a replacement moves the positions behind
    // it. The empty literal put in does not match, so every round leaves one call less.
    for (QRegularExpressionMatch m = escaping.match(expression); m.hasMatch(); m = escaping.match(expression)) {
        // An empty answer has to end the loop, since the same match would come back in the next
        // round.
        const QString call = balancedFrom(expression, m.capturedEnd() - 1);
        if (call.isEmpty())
            break;
        // The opening bracket is in both the match and the call, hence the - 1: for
        // RichText::escape(name) that is 17 + 6 - 1 = 22 characters.
        expression.replace(m.capturedStart(), m.capturedLength() + call.size() - 1, QStringLiteral("\"\""));
    }
    expression.replace(escapedValue, QStringLiteral("\"\""));
    // The condition of a choice picks a text; it is not shown.
    expression.remove(condition);
    QStringList unknown;
    // A name keeps its "::", so QObject::tr is looked up whole, while row->id falls into two
    // names, row and id, both unknown.
    for (auto it = identifier.globalMatch(expression); it.hasNext();) {
        const QString name = it.next().captured(0);
        if (!ours.count(name))
            unknown << name;
    }
    return unknown;
}

// The argument at `index` of a call's argument text.
QString argumentAt(const QString& arguments, int index)
{
    int depth = 0;
    int start = 0;
    int found = 0;
    // Runs one step past the end and reads a comma there, so the last argument is closed like the
    // others.
    for (int i = 0; i <= arguments.size(); ++i) {
        const QChar c = i < arguments.size() ? arguments.at(i) : QLatin1Char(',');
        if (c == QLatin1Char('"')) {
            // Skips a string literal whole, as its commas and brackets do not separate arguments;
            // a backslash takes the next character with it.
            for (++i; i < arguments.size() && arguments.at(i) != QLatin1Char('"'); ++i)
                if (arguments.at(i) == QLatin1Char('\\'))
                    ++i;
        } else if (c == QLatin1Char('(') || c == QLatin1Char('{') || c == QLatin1Char('[')) {
            ++depth;
        } else if (c == QLatin1Char(')') || c == QLatin1Char('}') || c == QLatin1Char(']')) {
            --depth;
        } else if (c == QLatin1Char(',') && depth == 0) {
            // Only a comma outside all brackets ends an argument. In tr("a, b"), this the first
            // such comma follows the closing bracket, so index 0 gives tr("a, b") and index 1
            // gives this.
            if (found++ == index)
                return arguments.mid(start, i - start).trimmed();
            start = i + 1;
        }
    }
    // Reached when the call has fewer arguments than asked for; callers take the empty text as
    // "not given".
    return QString();
}

// Labels whose text format is plain, set in code or in their form.
std::set<QString> plainLabels(const QString& root)
{
    // Collects names from three sources: calls of setTextFormat(Qt::PlainText), labels of the
    // class ElidedLabel, and the form files.
    std::set<QString> names;
    static const QRegularExpression plain(
        QStringLiteral(R"((\w+)\s*(?:->|\.)\s*setTextFormat\s*\(\s*Qt::PlainText)"));
    for (const SourceCall& call : sourceCalls(root, plain))
        names.insert(plain.match(call.call).captured(1));
    // An elided label's text is plain text, whatever it shows.
    static const QRegularExpression elided(
        QStringLiteral(R"((?:(\w+)\s*=\s*new\s+ElidedLabel\b|\bElidedLabel\s*\*\s*(\w+)\s*[;=]))"));
    for (const SourceCall& call : sourceCalls(root, elided)) {
        const QRegularExpressionMatch m = elided.match(call.call);
        // The pattern has two forms, "x = new ElidedLabel" and "ElidedLabel* x;", and each fills
        // its own capture, so the other one is empty.
        names.insert(m.captured(1).isEmpty() ? m.captured(2) : m.captured(1));
    }
    // The raw string needs a delimiter of its own, because the pattern contains )" and would end
    // there.
    static const QRegularExpression formWidget(QStringLiteral(R"re(<widget class="(\w+)" name="(\w+)">)re"));
    QDirIterator forms(root, {QStringLiteral("*.ui")}, QDir::Files, QDirIterator::Subdirectories);
    while (forms.hasNext()) {
        QFile form(forms.next());
        if (!form.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(form.readAll());
        for (auto it = formWidget.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            // Only the text up to the next widget tag belongs to this widget; without that limit a
            // plain format set on a later label would count for this one. After the last widget
            // there is no next tag, and the length -1 takes the rest of the file.
            const int next = text.indexOf(QLatin1String("<widget"), m.capturedEnd());
            const QString own = text.mid(m.capturedEnd(), next < 0 ? -1 : next - m.capturedEnd());
            if (m.captured(1) == QLatin1String("ElidedLabel") || own.contains(QLatin1String("<enum>Qt::PlainText</enum>")))
                names.insert(m.captured(2));
        }
    }
    return names;
}

// A place where text meets Qt's rich-text guess.
struct RichTextSink
{
    // Words for the failure message only.
    const char* what;
    QRegularExpression pattern;
    int textArgument; // -1: the expression a tooltip role returns
    // True when the text goes to a label, whose name is then looked up among the plain ones.
    bool label;
};

// Texts that reach a tooltip, a label in its automatic format or a message
// box without being the program's own or escaped, each with why it is safe.
const std::vector<AllowedSite>& allowedTexts()
{
    // Each row names a file, a piece of the code there and the reason. The list is static because
    // the test below keeps pointers to its rows and compares their addresses, so every call has to
    // return the same one.
    static const std::vector<AllowedSite> allowed = {
        // Numbers, counts, ids and dates of the developer's tools and the program's own state.
        {"debug/json/DebugMessageTabWidget.cpp", "arg(found)", "a count"},
        {"debug/cnlog/ChangeNotificationViewerWidget.cpp", "arg(row->id)", "a row number"},
        {"debug/logview/BaseLogViewerWidget.cpp", "arg(m_model->rowCount())", "a count"},
        {"debug/weblog/WebLogViewerWidget.cpp", "arg(entry->id)", "a row number"},
        {"debug/weblog/WebLogViewerWidget.cpp", "arg(index.row() + 1)", "a row number"},
        {"debug/siplog/SipLogViewerWidget.cpp", "arg(row->sequenceId)", "a row number"},
        {"debug/dashboard/CodeDebugWidget.cpp", "arg(contacts).arg(groups).arg(test)", "counts"},
        {"debug/devtools/DecryptTextWidget.cpp", "md5Of(publicKey)", "a digest in hexadecimal"},
        {"debug/devtools/DecryptTextWidget.cpp", "md5Of(privateKey)", "a digest in hexadecimal"},
        {"debug/devtools/DecryptTextWidget.cpp", "md5Of(shown)", "a digest in hexadecimal"},
        {"debug/devtools/SpyWidget.cpp", "setText(className)", "a class name of the program"},
        {"debug/devtools/SpyWidget.cpp", "setText(objectName)", "an object name the program gave"},
        {"ui/mainwindow/MainWindow.cpp", "statsLabel->setText(", "the time and the SIP counters"},
        {"ui/mainwindow/chat/ChatWidgetComposer.cpp", "charLimitLabel->setText(", "the characters left, a number"},
        {"ui/mainwindow/chat/ChatWidgetPage.cpp", "pagerNumberLabel->setText(", "digits only, cut out by the pattern"},
        {"ui/fhir/SearchPatientsWidget.cpp", "foundLabel->setText(", "two counts"},
        {"ui/settings/SettingsWidgetSecurity.cpp", "minutes(policy.inactivityTime)", "a number of minutes"},
        {"ui/settings/SettingsWidgetSecurity.cpp", "minutes(policy.lockOutTime)", "a number of minutes"},
        {"ui/LoginDialog.cpp", "youHaveNewMessagesLabel->setText(", "a plural ending"},
        // The program's version and its own texts, passed through a helper.
        {"ui/BusyLoginDialog.cpp", "AppVersion::text()", "the program's version"},
        {"ui/settings/SettingsWidget.cpp", "versionText(AppVersion::text())", "the program's version"},
        {"ui/LoginDialog.cpp", "versionLabel->setText(version)", "the program's version"},
        {"ui/LoginDialog.cpp", "updateLabel->setText(text)", "the program's own words about an update"},
        {"ui/LoginDialog.cpp", "progressLabel->setText(shown)", "the program's own words about the login's progress"},
        {"ui/settings/SupportEmailDialog.cpp", "m_progressLabel->setText(text)", "the program's own words and a percentage"},
        {"ui/settings/SettingsWidgetSupport.cpp", "logDatabaseText(", "the program's words for three switches"},
        {"ui/AppUpdateAvailableDialog.cpp", "label_2->setText(text)", "the form's text with the version escaped into it"},
        {"ui/MessageStatusLogPopup.cpp", "awayMessageLabel->setText(title)", "its callers' own titles"},
        {"ui/ConfirmationMessageBox.cpp", "m_messageLabel->setText(text)", "setMessage has no caller in the program"},
        {"ui/mainwindow/ContactInfoWidget.cpp", "new QLabel(caption,", "the form's own captions"},
        {"ui/mainwindow/media/viewers/ImageMediaFileViewer.cpp", "imageLabel->setText(text)", "\"Loading...\" or that the picture cannot be shown"},
        {"ui/mainwindow/media/viewers/UnSupportedMediaFileViewer.cpp", "setToolTip(text)", "the button's own text"},
        {"ui/mainwindow/chat/ChatWidgetModes.cpp", "NewConversationHintFrame::labelStyleSheet()", "the program's style sheet"},
        {"ui/mainwindow/chat/NewConversationHintFrame.cpp", "arg(noun)", "one of the program's nouns"},
        {"ui/mainwindow/chat/NewConversationHintFrame.cpp", "conversationLinkHtml(conversation, today)", "its subject escaped where the link is built"},
        // The emoji catalogue is a file of the program.
        {"ui/mainwindow/emoticons/EmoticonsModel.cpp", "titleCase(emoji->name)", "an emoji's name from the program's catalogue"},
        {"ui/mainwindow/emoticons/EmoticonsPopup.cpp", "category.name", "a category of the program's catalogue"},
        // Labels made plain text right where they are made.
        {"widget/ProgressSheet.cpp", "new QLabel(text, this)", "made plain text in the constructor"},
        {"widget/Sheet.cpp", "new QLabel(label, dialog)", "made plain text on the next line"},
    };
    return allowed;
}

// Takes each kind of place in turn, cuts out the text expression and asks unknownPartsOf() what in
// it is not known to be the program's own. Whatever is left needs a plain-text label or a row in
// allowedTexts().
TEST(EveryRichTextGuessOfTheProgram, ShowsOnlyItsOwnTextsOrEscapedOnes)
{
    const QString root = QStringLiteral(KIVO_SOURCE_TREE);
    const std::set<QString> plain = plainLabels(root);
    const std::vector<RichTextSink> sinks = {
        {"a tooltip", QRegularExpression(QStringLiteral(R"(\bsetToolTip\s*\()")), 0, false},
        {"a tooltip of a model", QRegularExpression(QStringLiteral(R"(\bQt::ToolTipRole\b)")), -1, false},
        {"a label", QRegularExpression(QStringLiteral(R"(\b(\w*[Ll]abel\w*)\s*(?:->|\.)\s*setText\s*\()")), 0, true},
        {"a new label", QRegularExpression(QStringLiteral(R"(\bnew\s+(?:QLabel|ClickableLabel)\s*\()")), 0, true},
        {"a message box's text", QRegularExpression(QStringLiteral(R"(\bsetInformativeText\s*\()")), 0, false},
    };
    // The rows that some place needed, compared with the whole list at the end.
    std::vector<const AllowedSite*> used;
    int sites = 0;
    for (const RichTextSink& sink : sinks) {
        for (const SourceCall& call : sourceCalls(root, sink.pattern)) {
            QString text;
            if (sink.textArgument < 0) {
                // The returned expression follows the match.
                QFile source(QDir(root).filePath(call.file));
                source.open(QIODevice::ReadOnly);
                const QString code = withoutComments(QString::fromUtf8(source.readAll()));
                int at = 0;
                for (int line = 1; line < call.line; ++line)
                    at = code.indexOf(QLatin1Char('\n'), at) + 1;
                // Finds the role first, at or after the start of that line, and then the first
                // "return" behind it.
                const int start = code.indexOf(QLatin1String("return"), code.indexOf(QLatin1String("Qt::ToolTipRole"), at));
                // The 6 is the length of "return". In "return name;" the semicolon is 11
                // characters on, so 11 - 6 = 5 characters are taken, and simplified() drops the
                // leading blank.
                text = code.mid(start + 6, code.indexOf(QLatin1Char(';'), start) - start - 6).simplified();
            } else {
                // A label made with its parent only has no text yet.
                if (sink.label && call.call.startsWith(QLatin1String("new")) && argumentAt(call.arguments, 1).isEmpty())
                    continue;
                text = argumentAt(call.arguments, sink.textArgument);
            }
            // Counted after the labels without a text have been skipped, so the total at the end
            // stands for places that show something.
            ++sites;
            if (sink.label) {
                static const QRegularExpression receiver(QStringLiteral(R"((\w+)\s*(?:->|\.)\s*setText)"));
                // A label just being made has no receiver in its match, so the name is empty and
                // its text is checked like any other.
                const QString name = receiver.match(call.call).captured(1);
                if (!name.isEmpty() && plain.count(name))
                    continue;
            }
            const QStringList unknown = unknownPartsOf(text);
            if (unknown.isEmpty())
                continue;
            // A model's tooltip is known by what it returns.
            SourceCall site = call;
            // `site` is a copy, so the failure message below still gives the file and line of the
            // call that was found.
            if (sink.textArgument < 0)
                site.call = text;
            const AllowedSite* allowed = allowedFor(site, allowedTexts());
            // Expects and does not assert, so one run lists every place that needs attention.
            EXPECT_TRUE(allowed) << call.file.toStdString() << ":" << call.line << ": " << sink.what << " shows "
                                 << text.toStdString() << "\n  (" << unknown.join(QLatin1String(", ")).toStdString()
                                 << "): escape it (RichText), make the label plain text, or add a row saying why "
                                    "it is the program's own text";
            if (allowed)
                used.push_back(allowed);
        }
    }
    // A wrong root or a pattern that matches nothing would find no fault and pass; the lower bound
    // makes that fail.
    EXPECT_GT(sites, 150) << "the scan sees the program's labels and tooltips";
    // A row left behind after its code has gone could later excuse a new text nobody has looked
    // at, so each row has to have been used by its address in this run.
    for (const AllowedSite& site : allowedTexts())
        EXPECT_NE(std::find(used.begin(), used.end(), &site), used.end())
            << site.file << ": " << site.code << " is no longer there: remove its row";
}

// Message boxes take a text format once, where they are made: every box of
// the program is made plain, or says which format its text has.
TEST(EveryRichTextGuessOfTheProgram, EveryMessageBoxSaysItsTextFormat)
{
    const QString root = QStringLiteral(KIVO_SOURCE_TREE);
    static const QRegularExpression made(QStringLiteral(R"(\bnew\s+QMessageBox\s*\()"));
    const QVector<SourceCall> boxes = sourceCalls(root, made);
    // As with the bound on the labels, this keeps the test from passing on an empty scan.
    ASSERT_GE(boxes.size(), 5);
    for (const SourceCall& box : boxes) {
        QFile source(QDir(root).filePath(box.file));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QStringList lines = withoutComments(QString::fromUtf8(source.readAll())).split(QLatin1Char('\n'));
        // The format is set within the few lines that make the box, or by the helper it is handed to.
        const QString around = lines.mid(box.line - 1, 12).join(QLatin1Char('\n'));
        // Looks for the words only, so a format set further down than those lines is not seen and
        // has to be moved closer to the box.
        const bool formatted = around.contains(QLatin1String("setTextFormat(")) || around.contains(QLatin1String("plainBox("));
        // Index 2 is the text in QMessageBox's constructor, after the icon and the title. A text
        // that is wholly the program's own needs no format.
        const bool ownText = unknownPartsOf(argumentAt(box.arguments, 2)).isEmpty() &&
                             !box.arguments.contains(QLatin1String("setText"));
        EXPECT_TRUE(formatted || ownText || box.arguments.trimmed() == QLatin1String("parent"))
            << box.file.toStdString() << ":" << box.line << ": " << box.call.toStdString()
            << "\n  a message box with a text from outside and no text format";
    }
}

} // namespace
} // namespace kivo::test
