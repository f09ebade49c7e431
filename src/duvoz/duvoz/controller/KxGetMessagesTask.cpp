/*
 * Runs three paged web services in a row as a small state machine. start() enters runNextStage(),
 * which moves the stage on, makes that stage's service and calls it; the reply is queued to
 * onStageDone(), which drops the service and then goes on or ends the task. The stage returns to
 * Idle before a completion is called, so a completion may start the next download.
 */
#include "duvoz/duvoz/controller/KxGetMessagesTask.h"

#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/web/messaging/KxGetPagedChangeNotificationsWebService.h"
#include "duvoz/duvoz/web/messaging/KxGetPagedSecureMessageStatusesWebService.h"
#include "duvoz/duvoz/web/messaging/KxGetPagedSecureMessagesWebService.h"

#include <QMetaObject>
#include <QObject>

namespace kx {

using web::GetPagedMessagesBaseWebService;
using web::KivoWebError;

class GetMessagesTask::Private
{
public:
    void runNextStage();
    void onStageDone(const KivoWebError& error);

    Stage stage = Idle;
    bool isDbEmpty = false;
    bool aborted = false;
    std::unique_ptr<GetPagedMessagesBaseWebService> service;
    std::function<void(bool error)> callback;
    // A stage's end is handled from the event loop, after its service has
    // returned from the callback, so the service is never deleted under its
    // own feet; the call dies with the task.
    QObject context;
};

GetMessagesTask::GetMessagesTask() : d(std::make_unique<Private>()) {}

GetMessagesTask::~GetMessagesTask() = default;

GetMessagesTask::Stage GetMessagesTask::stage() const
{
    return d->stage;
}

void GetMessagesTask::start(bool isDbEmpty, std::function<void(bool error)> callback)
{
    if (d->stage != Idle) {
        KXLOG_ERROR("GetMessagesTask is already in progress");
        return;
    }
    KXLOG_SUPPO("GetMessagesTask started, isDbEmpty: {}", isDbEmpty);
    d->isDbEmpty = isDbEmpty;
    d->callback = std::move(callback);
    d->runNextStage();
}

void GetMessagesTask::abort()
{
    // Still set when the stage under way succeeds all the same; onStageDone() then stops there.
    d->aborted = true;
    if (d->service)
        d->service->abort();
}

void GetMessagesTask::Private::runNextStage()
{
    switch (stage) {
    case Idle:
        // Forgets an abort() made while nothing was running, which would otherwise stop the new
        // download after its first stage.
        aborted = false;
        stage = Messages;
        service = std::make_unique<web::GetPagedSecureMessagesWebService>();
        break;
    case Messages:
        stage = Statuses;
        service = std::make_unique<web::GetPagedSecureMessageStatusesWebService>();
        break;
    case Statuses:
        stage = ChangeNotifications;
        service = std::make_unique<web::GetPagedChangeNotificationsWebService>();
        break;
    case ChangeNotifications: {
        stage = Idle;
        // Moved out first: the completion may call start(), which stores a new callback in the
        // member.
        std::function<void(bool)> done = std::move(callback);
        callback = nullptr;
        if (done)
            done(false);
        return;
    }
    }
    service->call(isDbEmpty, [this](const KivoWebError& error, int) {
        QMetaObject::invokeMethod(
            &context, [this, error] { onStageDone(error); }, Qt::QueuedConnection);
    });
}

void GetMessagesTask::Private::onStageDone(const KivoWebError& error)
{
    service.reset();
    if (!error.isSuccess()) {
        KXLOG_ERROR("GetMessagesTask stage {} failed: {}", static_cast<int>(stage), error.toString());
        stage = Idle;
        std::function<void(bool)> done = std::move(callback);
        callback = nullptr;
        if (done)
            done(true);
        return;
    }
    // Reached only when the stage succeeded before the abort took hold; an error has already been
    // reported above as a failure.
    if (aborted) {
        stage = Idle;
        callback = nullptr;
        return;
    }
    runNextStage();
}

} // namespace kx
