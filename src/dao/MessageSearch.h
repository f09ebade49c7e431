#pragma once

#include "dao/ChatMessageDao.h"

#include <QSqlDatabase>
#include <QString>
#include <QVector>

// The search of message texts, newest message first, a bounded number of
// messages at a time: each step reads at most `messagesPerStep` messages
// however large the history, so a search never costs more than that per
// keystroke, and a caller that wants older hits takes the next step.
//
// A search finds what FTS5 finds for the same query (FullTextQuery's forms,
// whose terms may end in a prefix) in the same messages: those neither deleted
// nor recalled. FTS5 answers a prefix by merging the lists of every token that
// starts with it, a cost that grows with the history before the first row
// comes; so the index is asked only for the whole tokens of the query, and
// the messages it gives (or, with no whole token, the messages themselves,
// newest first) are matched against the query's terms with the index's own
// tokenizer. From the second step on, a prefix alone stands for the tokens
// the index's vocabulary holds that start with it (up to a few dozen): the
// index gives the messages holding one, and a prefix that starts no token
// ends the search there, instead of every message being read to the start.
// The hits' snippets are FTS5's own for the query, made on an index of the
// step's hits alone (a temporary table in memory).
//
// Runs on the connection it is given, on that connection's own thread; a
// failure ends the search with the hits found so far.
class MessageSearch
{
public:
    // How many messages one step reads at most.
    static constexpr int messagesPerStep = 400;

    struct Query
    {
        QString text;
        bool startsWith = false;
        ChatMessageDao::ConversationType filter = ChatMessageDao::AllConversations;
        QString beginMarker;
        QString endMarker;
    };

    struct Step
    {
        // Newest first, at most the limit asked for.
        QVector<ChatMessageDao::Result> hits;
        // The messages the next step reads are those with lower ids.
        int below = 0;
        // Nothing is left to read: there is no next step.
        bool finished = true;
        // The messages this step read.
        int read = 0;
    };

    // The first step passes INT_MAX as `below`, a later one the last step's
    // `below`. At most `limit` hits (at least one).
    static Step step(const Query& query, int below, int limit, QSqlDatabase db);

    // Whether the query holds anything to look for; a query without a letter
    // or digit finds nothing and needs no step.
    static bool hasTerms(const Query& query);
};
