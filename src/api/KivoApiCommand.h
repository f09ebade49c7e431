#pragma once

#include <QMetaType>
#include <QString>

// One frame of the automation port: six ASCII digits giving the length of the
// UTF-8 body in bytes, then the body " R|A <id> <command> [arguments]".
class KivoApiCommand
{
public:
    static constexpr int HeaderLength = 6;
    static constexpr int MinBodyLength = 6;
    static constexpr int MaxBodyLength = 999999;

    KivoApiCommand() = default;
    KivoApiCommand(bool isRequest, const QString& id, const QString& command, const QString& arguments);

    bool isRequest() const { return m_isRequest; }
    QString id() const { return m_id; }
    QString command() const { return m_command; }
    // The rest of the body, trimmed at both ends; inner spacing is kept.
    QString arguments() const { return m_arguments; }

    // A body of fewer than three words names no command; such a frame is
    // not acted on.
    bool isValid() const { return !m_command.isEmpty(); }

    // The body split at single blanks, empty parts dropped: the flag ("R" is
    // a request, anything else an answer), the id, the command word, and the
    // arguments after them.
    static KivoApiCommand parse(const QString& body);
    // The whole frame, header included; empty when the body is too long to frame.
    static QString toString(const KivoApiCommand& command);
    QString toString() const { return toString(*this); }

    bool operator==(const KivoApiCommand& other) const;

private:
    bool m_isRequest = false;
    QString m_id;
    QString m_command;
    QString m_arguments;
};

Q_DECLARE_METATYPE(KivoApiCommand)
