#pragma once

#include <QObject>
#include <QString>

#include <functional>

class KivoApiCommand;
class KivoApiServer;

// The automation port on 127.0.0.1, at most one per process: of a driver's
// commands only LOGIN is acted on, by filling the login form and submitting
// it; the program's messages go back to the driver. GUI thread only.
class AutomationPort : public QObject
{
    Q_OBJECT

public:
    // Fills the login form with the name and password and submits it; false,
    // with nothing done, when the program is not at its login prompt.
    using LoginSubmitter = std::function<bool(const QString& userName, const QString& password)>;

    explicit AutomationPort(LoginSubmitter login, QObject* parent = nullptr);
    ~AutomationPort() override;

    // Listens from now on; a second call changes nothing.
    void start(int port);
    // Null until started.
    KivoApiServer* server() const { return m_server; }
    // "LOGIN <user> <password>": the form submitted, or an error answer
    // when the arguments are not two or the program is not at its prompt.
    void process(const KivoApiCommand& command);

public slots:
    // To the connected driver; dropped while the port is not started.
    void sendMessage(const QString& message);

private:
    LoginSubmitter m_login;
    KivoApiServer* m_server = nullptr;
};
