/*
 * Turns the text body of an automation frame into a command, and a command back into a whole
 * frame. Parsing takes the body alone while toString also writes the length header, so a frame
 * must lose its first six characters before it is parsed again.
 */
#include "api/KivoApiCommand.h"

#include <QStringList>

KivoApiCommand::KivoApiCommand(bool isRequest, const QString& id, const QString& command,
                               const QString& arguments)
    : m_isRequest(isRequest), m_id(id), m_command(command), m_arguments(arguments)
{}

KivoApiCommand KivoApiCommand::parse(const QString& body)
{
    const QStringList words = body.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 3)
        return KivoApiCommand();
    // The arguments are what follows the third word, as written: a password
    // may hold runs of blanks.
    int position = 0;
    for (int i = 0; i < 3; ++i) {
        // Each search starts behind the word before, so a short id is not found inside earlier
        // text. In " R 7 LOGIN bob pw" the position becomes 2, 4 and 10, leaving " bob pw".
        position = body.indexOf(words.at(i), position);
        position += words.at(i).size();
    }
    return KivoApiCommand(words.at(0) == QLatin1String("R"), words.at(1), words.at(2),
                          body.mid(position).trimmed());
}

QString KivoApiCommand::toString(const KivoApiCommand& command)
{
    QString body = QLatin1Char(' ') + QLatin1String(command.m_isRequest ? "R" : "A") + QLatin1Char(' ') +
                   command.m_id + QLatin1Char(' ') + command.m_command;
    if (!command.m_arguments.isEmpty())
        body += QLatin1Char(' ') + command.m_arguments;
    // Counted in UTF-8 bytes, not characters, and with the leading blank: " A 7 LOGIN" gives
    // 000010.
    const int length = body.toUtf8().size();
    if (length > MaxBodyLength)
        return QString();
    return QStringLiteral("%1").arg(length, HeaderLength, 10, QLatin1Char('0')) + body;
}

bool KivoApiCommand::operator==(const KivoApiCommand& other) const
{
    return m_isRequest == other.m_isRequest && m_id == other.m_id && m_command == other.m_command &&
           m_arguments == other.m_arguments;
}
