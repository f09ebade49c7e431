#pragma once

#include "webclient/WebClient.h"

#include <memory>

// Answers a record's callback on the GUI thread from any thread, without the
// web client: work that runs away from the GUI thread may outlive the client
// that started it, and its caller is still told.
void answerOnGuiThread(std::shared_ptr<WebClient::UserData> record, const KivoWebError& error,
                       const QVariant& value);

// A callback that must be answered exactly once, whatever becomes of the job
// that holds it: dropped unanswered, it is told the request was abandoned.
class AnswerOnce
{
public:
    explicit AnswerOnce(std::unique_ptr<WebClient::UserData> record) : m_record(std::move(record)) {}
    ~AnswerOnce();
    AnswerOnce(const AnswerOnce&) = delete;
    AnswerOnce& operator=(const AnswerOnce&) = delete;

    void answer(const KivoWebError& error, const QVariant& value);
    // The record, for a reply that takes over the answer.
    std::unique_ptr<WebClient::UserData> take() { return std::move(m_record); }

private:
    std::unique_ptr<WebClient::UserData> m_record;
};
