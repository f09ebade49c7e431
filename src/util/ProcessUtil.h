#pragma once

#include <QList>
#include <QString>

// Finds the running copies of this program that belong to the same user,
// and ends them.
class ProcessUtil
{
public:
    // The account name of the user this process runs as; empty when unknown.
    static QString getUserName();
    // The account name of the user a process runs as; empty when the process
    // is gone, cannot be inspected or its user has no account.
    static QString getProcessUserName(unsigned long processId);

    // Ids of the processes of this user whose executable file name equals
    // the given one exactly (letter case counts), in ascending order; this
    // process is among them when it matches.
    static QList<qint64> findProcessIdsOfCurrentUser(const QString& executableName);

    // Ends every other copy of this program run by the same user and waits
    // up to 1000 ms, running the event loop, for them to go. True when at
    // most one copy (the caller) is left.
    static bool killAnotherInstance(qint64 ownProcessId);
};
