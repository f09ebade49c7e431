#pragma once

#include <QString>

// The one place where text from outside (a name, a server's text, what a user
// typed, a file name) is made safe for rich text: Qt labels, QML Text in its
// automatic format and the popup sheets render markup, so "<b>" or "<img src=…>"
// in a name would otherwise be obeyed instead of shown.
namespace RichText {

// The text with "&", "<", ">" and '"' written as entities, for insertion into
// a rich-text template ("Leave the <strong>%1</strong> group?") or an attribute
// value in double quotes.
QString escape(const QString& text);

// A whole plain text as rich text that shows exactly that text, line breaks
// kept; the automatic format of labels and QML Text takes it as rich text, so
// its entities are decoded rather than shown.
QString fromPlainText(const QString& text);

} // namespace RichText
