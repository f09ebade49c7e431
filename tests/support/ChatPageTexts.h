#pragma once

#include <QStringList>
#include <QVariant>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

namespace kivo::test {

// What the chat page shows: the texts of its message fragments, in order.
inline QStringList pageTexts(QWebView* view)
{
    const QVariant texts = view->page()->mainFrame()->evaluateJavaScript(QStringLiteral(
        "(function() { var out = []; var nodes = document.querySelectorAll('#messages .message .message-text');"
        " for (var i = 0; i < nodes.length; ++i) out.push(nodes[i].textContent); return out; })()"));
    return texts.toStringList();
}

// What the script says of a message of the page; the script sees the
// message's element as `m` (null while the message is not shown).
inline QVariant aboutMessage(QWebView* view, const QString& uuid, const QString& script)
{
    return view->page()->mainFrame()->evaluateJavaScript(
        QStringLiteral("(function() { var m = document.getElementById('message-%1'); %2 })()").arg(uuid, script));
}

// The status line under a message of the page ("Delivered", "Read").
inline QString statusShown(QWebView* view, const QString& uuid)
{
    return aboutMessage(view, uuid,
                        QStringLiteral("var f = m && m.querySelector('.status-footer');"
                                       " return f ? f.textContent.trim() : '';"))
        .toString();
}

// The classes of a message's bubble ("chat-bubble right recalled"); empty while it is not shown.
inline QString bubbleClasses(QWebView* view, const QString& uuid)
{
    return aboutMessage(view, uuid,
                        QStringLiteral("var b = m && m.querySelector('div.chat-bubble'); return b ? b.className : '';"))
        .toString();
}

inline bool shownRecalled(QWebView* view, const QString& uuid)
{
    return bubbleClasses(view, uuid).split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(QStringLiteral("recalled"));
}

} // namespace kivo::test
