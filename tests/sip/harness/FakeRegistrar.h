#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>
#include <mutex>
#include <thread>

namespace kivo::test {

// A registrar on loopback over UDP that accepts every REGISTER (200, the
// expiry asked for) and answers nothing else: a proxy behind which every
// request vanishes, for the time-outs and the requests still in flight that
// a real proxy would not leave. It keeps the first line and the CSeq of
// every request it got.
class FakeRegistrar
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray callId;
        int cseq = 0;
    };

    FakeRegistrar();
    ~FakeRegistrar();
    FakeRegistrar(const FakeRegistrar&) = delete;
    FakeRegistrar& operator=(const FakeRegistrar&) = delete;

    int port() const { return m_port; }
    // Off: REGISTERs are kept but not answered either, a registrar gone
    // silent; on again, a retransmission is answered.
    void setAnsweringRegister(bool answering) { m_answeringRegister.store(answering); }
    // Requests so far, oldest first; a retransmission is the same request
    // (Call-ID, CSeq and method) and is kept once.
    QList<Request> requests() const;
    // Speaks as the proxy: sends the text as one datagram from the
    // registrar's own socket to 127.0.0.1:port. The stack's answers to it
    // are kept, each as it came.
    bool sendFromProxy(int port, const QByteArray& text);
    QList<QByteArray> answers() const;

private:
    void run();

    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_answeringRegister{true};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QList<Request> m_requests;
    QList<QByteArray> m_answers;
};

} // namespace kivo::test
