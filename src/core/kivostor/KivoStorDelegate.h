#pragma once

#include <QList>
#include <QPointer>

namespace core {

class KivoStorClient;

// What both kinds of archive request delegate share: a delegate that goes
// away first tells every client that still holds requests for it, so that no
// outcome is ever handed to a destroyed object. The owner of a delegate need
// not cancel its requests before deleting it. GUI thread only.
class KivoStorDelegate
{
public:
    KivoStorDelegate() = default;
    KivoStorDelegate(const KivoStorDelegate&) = delete;
    KivoStorDelegate& operator=(const KivoStorDelegate&) = delete;

protected:
    virtual ~KivoStorDelegate();

private:
    friend class KivoStorClient;
    // Called by a client that accepted a request for this delegate.
    void attachTo(KivoStorClient* client);

    // A client destroyed first leaves a null entry behind.
    QList<QPointer<KivoStorClient>> m_clients;
};

} // namespace core
