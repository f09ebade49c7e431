/*
 * Passes the requests of the database error reaction on to the running session and to two
 * callbacks.
 */
#include "application/ErrorReactionSession.h"

#include "db/Database.h"
#include "session/HeadlessSession.h"
#include "sip/KivoSip.h"

// The session is not owned and must outlive this object; both callbacks must be set, as calling an
// empty std::function throws.
ErrorReactionSession::ErrorReactionSession(HeadlessSession* session, std::function<bool()> isLoggedIn,
                                           std::function<void(const QString& message)> logout)
    : m_session(session), m_isLoggedIn(std::move(isLoggedIn)), m_logout(std::move(logout))
{}

QString ErrorReactionSession::databasePath() const
{
    return m_session->databasePath();
}

void ErrorReactionSession::stopSip()
{
    if (KivoSip* sip = m_session->sip())
        sip->stop();
}

void ErrorReactionSession::closeDatabase()
{
    if (Database* database = m_session->database())
        database->close();
}
