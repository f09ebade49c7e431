#pragma once

#include "BoundToTest.h"
#include "EventLoopWait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <functional>
#include <vector>

namespace kivo::test {

// The kivo-headless of this build (HeadlessProgram.cpp: spelt in one source,
// so that the sources including this header are the same in every clone).
QString headlessProgram();


// One kivo-headless session in a process of its own: its JSON events as
// they come, commands through its stdin. Every wait is bounded.
class HeadlessProcess
{
public:
    using Match = std::function<bool(const QJsonObject&)>;

    HeadlessProcess() = default;
    ~HeadlessProcess() { kill(); }
    HeadlessProcess(const HeadlessProcess&) = delete;
    HeadlessProcess& operator=(const HeadlessProcess&) = delete;

    // A program that speaks the same way (the GUI driver) may stand in for kivo-headless.
    bool start(const QStringList& arguments, const QProcessEnvironment& environment,
               const QString& program = headlessProgram())
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readEvents(); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_stderr += m_process.readAllStandardError(); });
        m_process.start(program, arguments);
        return m_process.waitForStarted(10000);
    }

    // The first event of that kind (and matching) from `from` on; an empty
    // object when none came in time.
    QJsonObject waitFor(const QString& event, const Match& match = Match(), int timeoutMs = 20000, size_t from = 0)
    {
        QJsonObject found;
        processEventsUntil(
            [&] {
                for (size_t i = from; i < m_events.size(); ++i) {
                    const QJsonObject& e = m_events[i];
                    if (e.value(QStringLiteral("event")).toString() == event && (!match || match(e))) {
                        found = e;
                        return true;
                    }
                }
                return m_process.state() == QProcess::NotRunning;
            },
            timeoutMs);
        return found;
    }

    std::vector<QJsonObject> events(const QString& event) const
    {
        std::vector<QJsonObject> list;
        for (const QJsonObject& e : m_events)
            if (e.value(QStringLiteral("event")).toString() == event)
                list.push_back(e);
        return list;
    }
    size_t eventCount() const { return m_events.size(); }

    void command(const QString& line) { m_process.write((line + QLatin1Char('\n')).toUtf8()); }

    // "logout", then the process's end; its exit code, or -1 when it did not end in time.
    int logout(int timeoutMs = 20000)
    {
        if (m_process.state() == QProcess::NotRunning)
            return m_process.exitCode();
        command(QStringLiteral("logout"));
        return waitForExit(timeoutMs);
    }

    // The process's exit code once it ended; -1 when it did not end in time
    // or ended on a signal.
    int waitForExit(int timeoutMs = 20000)
    {
        if (!processEventsUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs))
            return -1;
        readEvents();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    void kill()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QByteArray standardError() const { return m_stderr; }
    QString transcript() const
    {
        QStringList lines;
        for (const QJsonObject& e : m_events)
            lines << QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact));
        return lines.join(QLatin1Char('\n'));
    }

private:
    void readEvents()
    {
        m_buffer += m_process.readAllStandardOutput();
        for (int end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            const QJsonDocument document = QJsonDocument::fromJson(line);
            if (document.isObject())
                m_events.push_back(document.object());
        }
    }

    BoundProcess m_process;
    QByteArray m_buffer;
    QByteArray m_stderr;
    std::vector<QJsonObject> m_events;
};

} // namespace kivo::test
