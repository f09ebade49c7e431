#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <sys/types.h>

namespace kivo::test {

// A child process running the platform probe (or a copy of it under another
// name), spoken to line by line over pipes. Every wait is bounded; the
// destructor closes the child's input, kills it if it is still there and
// reaps it, so no child outlives its test.
class ProbeProcess
{
public:
    ProbeProcess() = default;
    ~ProbeProcess();
    ProbeProcess(const ProbeProcess&) = delete;
    ProbeProcess& operator=(const ProbeProcess&) = delete;

    // The probe as built with the tests.
    static QString probePath();

    // Starts the program; `userId` >= 0 runs it as that user (root only);
    // `environment` entries are added to or replace the inherited ones.
    bool start(const QString& program, const QStringList& arguments, int userId = -1,
               const QMap<QByteArray, QByteArray>& environment = {});
    // Starts and waits for the first line, which must be `expected`.
    bool startAndExpect(const QString& program, const QStringList& arguments, const QByteArray& expected,
                        int userId = -1, const QMap<QByteArray, QByteArray>& environment = {});

    pid_t pid() const { return m_pid; }

    bool writeLine(const QByteArray& line);
    void closeInput();
    // The next output line without its newline; nullopt on end of output or timeout.
    std::optional<QByteArray> readLine(int timeoutMs = 10000);
    // Every line until the output ends, or until the time is up.
    QList<QByteArray> readAllLines(int timeoutMs = 10000);

    bool kill(int signal);
    // True when the child has ended within the time, left unreaped (a zombie).
    bool waitUntilEnded(int timeoutMs);
    // True when the child ended within the time; its wait status goes to `status`.
    bool waitForExit(int timeoutMs, int* status = nullptr);

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    QByteArray m_buffer;
    bool m_reaped = false;
};

// A copy of the probe under a random name that no other running process
// has, so a test can look for and end processes by name while copies of the
// test executable run next to it. It lives in a temporary folder beside the
// probe, where programs may run, and goes with it.
class ProbeCopy
{
public:
    ProbeCopy();
    bool isValid() const { return !m_program.isEmpty(); }
    QString program() const { return m_program; }
    QString name() const;

private:
    QTemporaryDir m_folder;
    QString m_program;
};

} // namespace kivo::test
