#include "dao/MessageSearch.h"

#include "dao/ConversationDao.h"
#include "dao/DaoUtil.h"
#include "dao/FullTextQuery.h"
#include "db/DatabaseHelper.h"
#include "db/DebugSqlQuery.h"
#include "qslog/QsLog.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <sqlite3.h>

#include <climits>
#include <vector>

namespace {

using Tokens = std::vector<QByteArray>;

// The tokenizer of the message index (FTS5's default, unicode61, as the table
// is made), taken from the connection's own FTS5: a text's tokens here are
// the tokens the index holds for it, case and diacritics folded alike.
class IndexTokenizer
{
public:
    explicit IndexTokenizer(sqlite3* connection)
    {
        if (!connection)
            return;
        fts5_api* api = nullptr;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(connection, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
            sqlite3_step(statement);
        }
        sqlite3_finalize(statement);
        void* context = nullptr;
        if (!api || api->xFindTokenizer(api, "unicode61", &context, &m_methods) != SQLITE_OK ||
            m_methods.xCreate(context, nullptr, 0, &m_tokenizer) != SQLITE_OK)
            m_tokenizer = nullptr;
    }
    ~IndexTokenizer()
    {
        if (m_tokenizer)
            m_methods.xDelete(m_tokenizer);
    }
    IndexTokenizer(const IndexTokenizer&) = delete;
    IndexTokenizer& operator=(const IndexTokenizer&) = delete;

    bool isValid() const { return m_tokenizer != nullptr; }

    Tokens tokens(const QByteArray& utf8, int flags) const
    {
        Tokens tokens;
        m_methods.xTokenize(m_tokenizer, &tokens, flags, utf8.constData(), utf8.size(),
                            &IndexTokenizer::take);
        return tokens;
    }

private:
    static int take(void* tokens, int /*flags*/, const char* token, int size, int /*start*/, int /*end*/)
    {
        static_cast<Tokens*>(tokens)->emplace_back(token, size);
        return SQLITE_OK;
    }

    fts5_tokenizer m_methods{};
    Fts5Tokenizer* m_tokenizer = nullptr;
};

// A term of the query as the index's tokens.
struct Term
{
    FullTextQuery::Term typed;
    Tokens tokens;

    // The tokens that must occur whole: all but a prefix.
    int wholeCount() const { return static_cast<int>(tokens.size()) - (typed.prefix ? 1 : 0); }

    bool matchesAt(const Tokens& text, std::size_t start) const
    {
        if (start + tokens.size() > text.size())
            return false;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const bool last = i + 1 == tokens.size();
            const bool same =
                (last && typed.prefix) ? text[start + i].startsWith(tokens[i]) : text[start + i] == tokens[i];
            if (!same)
                return false;
        }
        return true;
    }
};

QString phrase(const Tokens& tokens, std::size_t from, std::size_t count, bool prefix = false)
{
    QStringList words;
    for (std::size_t i = from; i < from + count; ++i)
        words << QString::fromUtf8(tokens[i]);
    // The index's tokens hold no quote, but a phrase is quoted the one way.
    FullTextQuery::Term term;
    term.text = words.join(QLatin1Char(' '));
    term.prefix = prefix;
    return FullTextQuery::term(term);
}

std::vector<Term> termsOf(const MessageSearch::Query& query, const IndexTokenizer& tokenizer)
{
    std::vector<Term> terms;
    for (const FullTextQuery::Term& typed : FullTextQuery::terms(query.text, query.startsWith)) {
        Term term;
        term.typed = typed;
        term.tokens = tokenizer.tokens(typed.text.toUtf8(),
                                       FTS5_TOKENIZE_QUERY | (typed.prefix ? FTS5_TOKENIZE_PREFIX : 0));
        // FTS5 leaves a phrase without tokens out of an implicit AND.
        if (!term.tokens.empty())
            terms.push_back(std::move(term));
    }
    return terms;
}

// How many of the index's tokens a prefix may stand for before the index is
// asked for them one by one; a prefix of more is common enough that reading
// the messages themselves meets its hits soon.
constexpr int mostTokensOfAPrefix = 64;

// The index's own tokens that start with the prefix, in their order, from the
// index's vocabulary (a table of it in the connection's temporary schema):
// a range of its terms, so a prefix that starts no token costs a lookup and
// not a read of the history. At most `most` + 1 of them; false when the
// vocabulary could not be read.
bool tokensStartingWith(QSqlDatabase db, const QByteArray& prefix, int most, Tokens* found)
{
    DebugSqlQuery vocabulary(db);
    vocabulary.setForwardOnly(true);
    if (!vocabulary.exec(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS temp.chat_message_terms USING "
                                        "fts5vocab(main, chat_message_fts, row)")))
        return false;
    // No token holds the byte 0xFF (they are UTF-8), so every token that
    // starts with the prefix sorts between it and the prefix followed by it.
    if (!DaoUtil::exec(&vocabulary,
                       QStringLiteral("SELECT term FROM temp.chat_message_terms WHERE term >= :from AND "
                                      "term <= :to LIMIT %1")
                           .arg(most + 1),
                       {{":from", QString::fromUtf8(prefix)}, {":to", prefix + QByteArray(1, '\xff')}}))
        return false;
    while (vocabulary.next()) {
        const QByteArray token = vocabulary.value(0).toString().toUtf8();
        if (token.startsWith(prefix))
            found->push_back(token);
    }
    return true;
}

// The messages a step reads, newest first: those whose text holds every
// whole token of the query, and one of the tokens each prefix stands for
// where they were looked up, through the index; or, when the query has
// neither, every searchable message (neither deleted nor recalled, as the index's
// triggers have it). Only messages of a conversation that is stored.
QString candidateStatement(const std::vector<Term>& terms, const QStringList& prefixTokens,
                           QString* wholeTokens)
{
    QStringList phrases;
    for (const Term& term : terms) {
        if (term.wholeCount() > 0)
            phrases << phrase(term.tokens, 0, static_cast<std::size_t>(term.wholeCount()));
    }
    phrases += prefixTokens;
    *wholeTokens = phrases.join(QLatin1Char(' '));
    const QString limit = QString::number(MessageSearch::messagesPerStep);
    // CROSS JOIN keeps the order of the loops: the index (or the messages by
    // id) outermost, so the LIMIT stops the read.
    if (!wholeTokens->isEmpty())
        return QStringLiteral(
                   "SELECT message.id, message.message, message.conversation_id FROM chat_message_fts "
                   "CROSS JOIN message ON (message.id = chat_message_fts.rowid) CROSS JOIN conversation "
                   "ON (conversation.id = message.conversation_id) WHERE chat_message_fts MATCH ? AND "
                   "chat_message_fts.rowid < ? ORDER BY chat_message_fts.rowid DESC LIMIT ") +
               limit;
    return QStringLiteral(
               "SELECT message.id, message.message, message.conversation_id FROM message CROSS JOIN "
               "conversation ON (conversation.id = message.conversation_id) WHERE message.id < ? AND "
               "IFNULL(message.deleted, 0) = 0 AND IFNULL(message.recall_status, 0) = 0 "
               "ORDER BY message.id DESC LIMIT ") +
           limit;
}

// Whether a conversation is a care channel, asked of its own row once per
// conversation a step meets: the list of every care channel would read every
// conversation at each keystroke.
class CareChannels
{
public:
    explicit CareChannels(QSqlDatabase db) : m_query(db)
    {
        m_prepared = m_query.prepare(
            QStringLiteral("SELECT EXISTS (SELECT 1 FROM conversation WHERE conversation.id = ? AND ") +
            ConversationDao::careChannelCondition(true) + QLatin1Char(')'));
    }

    // False when the question failed.
    bool isCareChannel(int conversationId, bool* careChannel)
    {
        const auto known = m_known.constFind(conversationId);
        if (known != m_known.constEnd()) {
            *careChannel = known.value();
            return true;
        }
        m_query.addBindValue(conversationId);
        if (!m_prepared || !m_query.exec() || !m_query.next())
            return false;
        *careChannel = m_query.value(0).toInt() != 0;
        m_query.finish();
        m_known.insert(conversationId, *careChannel);
        return true;
    }

private:
    DebugSqlQuery m_query;
    bool m_prepared = false;
    QHash<int, bool> m_known;
};

// The snippets of the hits, FTS5's own for the query, made on an index of
// the hits alone (a temporary table in memory, emptied again), so they cost
// the same whatever the history; by message id.
QHash<int, QString> snippets(QSqlDatabase db, const QHash<int, QString>& texts, const QString& pattern,
                             const MessageSearch::Query& query)
{
    QHash<int, QString> made;
    DebugSqlQuery page(db);
    if (!page.exec(QStringLiteral(
            "CREATE VIRTUAL TABLE IF NOT EXISTS temp.message_search_page USING fts5(message)")) ||
        !page.exec(QStringLiteral("DELETE FROM temp.message_search_page")))
        return made;
    for (auto text = texts.constBegin(); text != texts.constEnd(); ++text) {
        if (!DaoUtil::exec(
                &page,
                QStringLiteral("INSERT INTO temp.message_search_page (rowid, message) VALUES (:id, "
                               ":message)"),
                {{":id", text.key()}, {":message", text.value()}}))
            return made;
    }
    if (DaoUtil::exec(
            &page,
            QStringLiteral("SELECT rowid, snippet(message_search_page, 0, :begin_marker, :end_marker, "
                           "'...', 5) FROM temp.message_search_page WHERE message_search_page MATCH "
                           ":pattern"),
            {{":begin_marker", query.beginMarker},
             {":end_marker", query.endMarker},
             {":pattern", pattern}})) {
        while (page.next())
            made.insert(page.value(0).toInt(), page.value(1).toString());
    }
    page.finish();
    page.exec(QStringLiteral("DELETE FROM temp.message_search_page"));
    return made;
}

} // namespace

bool MessageSearch::hasTerms(const Query& query)
{
    return !FullTextQuery::terms(query.text, query.startsWith).isEmpty();
}

MessageSearch::Step MessageSearch::step(const Query& query, int below, int limit, QSqlDatabase db)
{
    Step step;
    step.below = below;
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return step;
    const IndexTokenizer tokenizer(DatabaseHelper::sqliteHandle(db));
    if (!tokenizer.isValid()) {
        QLOG_ERROR() << "The message search has no tokenizer of the index";
        return step;
    }
    const std::vector<Term> terms = termsOf(query, tokenizer);
    if (terms.empty())
        return step;

    // The first step reads the newest messages, where a prefix of a common
    // word meets its hits at once. A later one means the hits are sparse: a
    // prefix alone is asked of the index's vocabulary for the tokens it
    // stands for, and the index gives the messages that hold one of them
    // (or, with no such token, none can match), rather than the messages of
    // the whole history read to their end.
    QStringList prefixTokens;
    if (below != INT_MAX) {
        for (const Term& term : terms) {
            if (term.wholeCount() > 0)
                continue;
            Tokens found;
            if (!tokensStartingWith(db, term.tokens.front(), mostTokensOfAPrefix, &found))
                break;
            if (found.empty())
                return step;
            if (static_cast<int>(found.size()) > mostTokensOfAPrefix)
                continue;
            QStringList alternatives;
            for (const QByteArray& token : found)
                alternatives << phrase(Tokens{token}, 0, 1);
            prefixTokens << QLatin1Char('(') + alternatives.join(QStringLiteral(" OR ")) + QLatin1Char(')');
        }
    }

    QString wholeTokens;
    const QString candidates = candidateStatement(terms, prefixTokens, &wholeTokens);
    DebugSqlQuery read(db);
    read.setForwardOnly(true);
    if (!read.prepare(candidates))
        return step;
    if (!wholeTokens.isEmpty())
        read.addBindValue(wholeTokens);
    read.addBindValue(below);
    if (!read.exec())
        return step;

    CareChannels careChannels(db);
    // The texts of the hits, by id.
    QHash<int, QString> hitTexts;
    QList<int> hitIds;
    step.finished = false;
    while (hitIds.size() < qMax(1, limit)) {
        if (!read.next()) {
            step.finished = step.read < messagesPerStep;
            break;
        }
        ++step.read;
        const int id = read.value(0).toInt();
        step.below = id;
        const QString text = read.value(1).toString();
        const Tokens tokens = tokenizer.tokens(text.toUtf8(), FTS5_TOKENIZE_DOCUMENT);
        bool all = true;
        for (std::size_t t = 0; t < terms.size() && all; ++t) {
            bool any = false;
            for (std::size_t start = 0; start < tokens.size() && !any; ++start)
                any = terms[t].matchesAt(tokens, start);
            all = any;
        }
        if (!all)
            continue;
        if (query.filter != ChatMessageDao::AllConversations) {
            bool careChannel = false;
            if (!careChannels.isCareChannel(read.value(2).toInt(), &careChannel)) {
                step.finished = true;
                break;
            }
            if (careChannel == (query.filter == ChatMessageDao::RegularConversations))
                continue;
        }
        hitIds << id;
        hitTexts.insert(id, text);
    }
    read.finish();
    if (hitIds.isEmpty())
        return step;

    // The query as the tokens it was matched by: what the user typed may
    // hold what FTS5 reads otherwise (a NUL ends its reading of a query).
    QStringList pattern;
    for (const Term& term : terms)
        pattern << phrase(term.tokens, 0, term.tokens.size(), term.typed.prefix);
    const QHash<int, QString> marked = snippets(db, hitTexts, pattern.join(QLatin1Char(' ')), query);
    DebugSqlQuery hits(db);
    if (!DaoUtil::exec(
            &hits,
            ChatMessageDao::hitColumns() +
                QStringLiteral("conversation.subject, message.message, message.read_at FROM message "
                               "CROSS JOIN conversation ON (conversation.id = message.conversation_id) "
                               "WHERE message.id IN (SELECT CAST(value AS INTEGER) FROM json_each(:ids)) "
                               "ORDER BY message.id DESC"),
            {{":ids", DaoUtil::jsonArray(hitIds)}}))
        return step;
    while (hits.next()) {
        ChatMessageDao::Result hit = ChatMessageDao::hitFromRow(hits);
        hit.text = marked.value(hit.messageId, hit.text);
        hit.unreadCount = hits.value(11).toLongLong() == 0 ? -1 : 0;
        step.hits.append(hit);
    }
    return step;
}
