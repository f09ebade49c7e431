/*
 * Brings a request's outcome to its callback on the GUI thread. An explicit answer and the
 * destructor's cancellation take the same path, and whichever comes first empties the record, so
 * the other finds nothing to send.
 */
#include "webclient/WebClientAnswers.h"

#include "util/UiThread.h"

#include <QCoreApplication>
#include <QNetworkReply>

void answerOnGuiThread(std::shared_ptr<WebClient::UserData> record, const KivoWebError& error,
                       const QVariant& value)
{
    if (!record || !record->callback)
        return;
    // The captured shared pointer keeps the record alive until the job has run.
    auto job = [record, error, value] { record->invokeCallback(error, value); };
    if (GuiThread::instance())
        GuiThread::staticPost(job);
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), job, Qt::QueuedConnection);
}

AnswerOnce::~AnswerOnce()
{
    if (!m_record)
        return;
    KivoWebError abandoned(-int(QNetworkReply::OperationCanceledError));
    abandoned.message = QStringLiteral("The web client was closed before the reply was handled");
    answerOnGuiThread(std::move(m_record), abandoned, QVariant());
}

void AnswerOnce::answer(const KivoWebError& error, const QVariant& value)
{
    answerOnGuiThread(std::move(m_record), error, value);
    m_record.reset();
}
