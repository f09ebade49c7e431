#pragma once

#include <QByteArray>

#include <ctime>

namespace kivo::test {

// Sets TZ for its lifetime and makes the C library (and Qt, which asks it)
// read the new zone at once; the previous zone comes back afterwards.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* zone)
        : m_saved(qgetenv("TZ")), m_wasSet(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        ::tzset();
    }

    ~ScopedTimeZone()
    {
        if (m_wasSet)
            qputenv("TZ", m_saved);
        else
            qunsetenv("TZ");
        ::tzset();
    }

    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    QByteArray m_saved;
    bool m_wasSet;
};

} // namespace kivo::test
