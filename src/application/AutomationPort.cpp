#include "application/AutomationPort.h"

#include "api/KivoApiServer.h"
#include "qslog/QsLog.h"

AutomationPort::AutomationPort(LoginSubmitter login, QObject* parent)
    : QObject(parent), m_login(std::move(login))
{}

AutomationPort::~AutomationPort() = default;

void AutomationPort::start(int port)
{
    if (m_server)
        return;
    m_server = new KivoApiServer(port, this);
    connect(m_server, &KivoApiServer::apiCommandReceived, this, &AutomationPort::process);
    QLOG_SUPPO() << "KivoApiServer Started on port - " << port;
}

void AutomationPort::process(const KivoApiCommand& command)
{
    // Never the arguments: a LOGIN carries a password.
    QLOG_SUPPO() << "Automation command" << command.command() << "id" << command.id();
    if (command.command() != QLatin1String("LOGIN"))
        return;
    // Split at every blank, empty parts kept: a password with a blank in it
    // cannot be sent this way, and two blanks are an error, not a guess.
    const QStringList parts = command.arguments().split(QLatin1Char(' '));
    QString error;
    if (parts.size() != 2)
        error = QStringLiteral("error \"Invalid parameters\"");
    else if (!m_login(parts.at(0), parts.at(1)))
        error = QStringLiteral("error \"Application not at login prompt\"");
    if (!error.isEmpty() && m_server)
        m_server->sendCommand(KivoApiCommand(false, command.id(), QStringLiteral("LOGIN"), error));
}

void AutomationPort::sendMessage(const QString& message)
{
    if (m_server)
        m_server->onSendApiServerMessage(message);
}
