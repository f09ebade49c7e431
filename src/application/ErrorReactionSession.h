#pragma once

#include "startup/DatabaseErrorReaction.h"

#include <functional>

class HeadlessSession;

// What the reaction to a damaged database needs of the running session: its
// database file, its SIP stopped and its database closed before the files
// are moved, and the logout that tells the user why, which is the
// application's (as whether a user is signed in).
class ErrorReactionSession : public DatabaseErrorReaction::Session
{
public:
    ErrorReactionSession(HeadlessSession* session, std::function<bool()> isLoggedIn,
                         std::function<void(const QString& message)> logout);
    virtual ~ErrorReactionSession() = default;

    bool isLoggedIn() const override { return m_isLoggedIn(); }
    QString databasePath() const override;
    void stopSip() override;
    void closeDatabase() override;
    void logout(const QString& message) override { m_logout(message); }

private:
    HeadlessSession* m_session;
    std::function<bool()> m_isLoggedIn;
    std::function<void(const QString& message)> m_logout;
};
