#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVector>

namespace kivo::test {

// A call found in the program's sources: where, and its text from the name
// that matched to the parenthesis closing its arguments.
struct SourceCall
{
    QString file; // relative to the scanned folder
    int line = 0;
    QString call;
    QString arguments; // inside the parentheses, comments removed
};

// The text with its comments blanked (line breaks kept, so lines still count)
// and its string literals left as they are.
inline QString withoutComments(const QString& text)
{
    QString out;
    out.reserve(text.size());
    const int n = text.size();
    for (int i = 0; i < n;) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            int j = i + 1;
            while (j < n && text.at(j) != c && text.at(j) != QLatin1Char('\n'))
                j += text.at(j) == QLatin1Char('\\') ? 2 : 1;
            j = qMin(j + 1, n);
            out += text.mid(i, j - i);
            i = j;
        } else if (text.midRef(i, 2) == QLatin1String("//")) {
            while (i < n && text.at(i) != QLatin1Char('\n'))
                ++i;
        } else if (text.midRef(i, 2) == QLatin1String("/*")) {
            const int end = text.indexOf(QLatin1String("*/"), i + 2);
            const int stop = end < 0 ? n : end + 2;
            out += QString(text.midRef(i, stop - i).count(QLatin1Char('\n')), QLatin1Char('\n'));
            i = stop;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// From the parenthesis at `open` to the one closing it (string literals
// skipped); empty when it does not close.
inline QString balancedFrom(const QString& text, int open)
{
    int depth = 0;
    for (int i = open; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"')) {
            for (++i; i < text.size() && text.at(i) != QLatin1Char('"'); ++i)
                if (text.at(i) == QLatin1Char('\\'))
                    ++i;
            continue;
        }
        if (c == QLatin1Char('(') || c == QLatin1Char('{'))
            ++depth;
        else if ((c == QLatin1Char(')') || c == QLatin1Char('}')) && --depth == 0)
            return text.mid(open, i - open + 1);
    }
    return QString();
}

// Every match of `pattern` in the .cpp and .h files under `root` (comments
// and preprocessor lines left out), with the arguments of the call when the
// match ends at its opening parenthesis.
inline QVector<SourceCall> sourceCalls(const QString& root, const QRegularExpression& pattern)
{
    QVector<SourceCall> calls;
    const QDir dir(root);
    QDirIterator files(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile source(path);
        if (!source.open(QIODevice::ReadOnly))
            continue;
        const QString text = withoutComments(QString::fromUtf8(source.readAll()));
        for (auto it = pattern.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const int lineStart = text.lastIndexOf(QLatin1Char('\n'), m.capturedStart()) + 1;
            if (text.midRef(lineStart, m.capturedStart() - lineStart).trimmed().startsWith(QLatin1Char('#')))
                continue;
            SourceCall call;
            call.file = dir.relativeFilePath(path);
            call.line = text.leftRef(m.capturedStart()).count(QLatin1Char('\n')) + 1;
            const int open = m.capturedEnd() - 1;
            const QString arguments =
                open >= 0 && text.at(open) == QLatin1Char('(') ? balancedFrom(text, open) : QString();
            call.arguments = arguments.mid(1, arguments.size() - 2).simplified();
            call.call = (m.captured(0) + arguments.mid(1)).simplified();
            calls.push_back(call);
        }
    }
    return calls;
}

// A site the scan lets through: the file, a piece of the call's text, and why.
struct AllowedSite
{
    const char* file;
    const char* code;
    const char* reason;
};

inline const AllowedSite* allowedFor(const SourceCall& call, const std::vector<AllowedSite>& allowed)
{
    for (const AllowedSite& site : allowed)
        if (call.file == QLatin1String(site.file) && call.call.contains(QLatin1String(site.code)))
            return &site;
    return nullptr;
}

} // namespace kivo::test
