#pragma once

#include <QList>
#include <QPair>
#include <QString>

// A logged web request as a curl command line to paste into a shell. Every
// argument that comes from the log is single-quoted, so "$(…)", backticks,
// quotes and line breaks in it stay text and nothing runs but curl. Secrets
// appear only as the web log stores them, masked.
class CurlCommand
{
public:
    using Header = QPair<QString, QString>;

    CurlCommand() = delete;

    // The text as one shell word: between single quotes, each quote inside
    // written as '\'' (close, an escaped quote, open again).
    static QString shellQuoted(const QString& text);

    // "curl", a -H option per header, -X with the method, the body as
    // --data-raw (so a body that begins with "@" is not read as a file name),
    // then the URL; each part left out when empty. Line breaks of the body
    // become blanks, so the command is one line. Headers that curl writes
    // itself from the body (Content-Length) and names that are no HTTP token
    // are left out.
    static QString build(const QString& method, const QList<Header>& headers, const QString& body,
                         const QString& url);
};
