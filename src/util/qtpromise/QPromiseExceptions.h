#pragma once

#include <QByteArray>
#include <QException>
#include <QString>

namespace QtPromise {

// The reason of a rejection that gave none, and of a runner function that
// failed with something other than an ErrorMessageException.
class QPromiseUndefinedException : public QException
{
public:
    void raise() const override { throw *this; }
    QPromiseUndefinedException* clone() const override { return new QPromiseUndefinedException(*this); }
};

// How background functions report a failure with a text for the user.
class ErrorMessageException : public QException
{
public:
    explicit ErrorMessageException(const QString& message, int errorCode = 0, int detailCode = 0)
        : m_message(message), m_what(message.toUtf8()), m_errorCode(errorCode), m_detailCode(detailCode)
    {
    }

    QString message() const { return m_message; }
    int errorCode() const { return m_errorCode; }
    int detailCode() const { return m_detailCode; }

    const char* what() const noexcept override { return m_what.constData(); }
    void raise() const override { throw *this; }
    ErrorMessageException* clone() const override { return new ErrorMessageException(*this); }

private:
    QString m_message;
    QByteArray m_what;
    int m_errorCode;
    int m_detailCode;
};

} // namespace QtPromise
