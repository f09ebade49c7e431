#pragma once

#include <functional>
#include <memory>

namespace kx {

// Downloads what the server kept for the user in three stages, one after the
// other: stored messages, their statuses, change notifications. Runs on the
// thread that delivers web replies (a Qt event loop). Destroying the task
// cancels the stage under way; its completion is then never called.
class GetMessagesTask
{
public:
    enum Stage { Idle = 0, Messages = 1, Statuses = 2, ChangeNotifications = 3 };

    GetMessagesTask();
    ~GetMessagesTask();
    GetMessagesTask(const GetMessagesTask&) = delete;
    GetMessagesTask& operator=(const GetMessagesTask&) = delete;

    // The completion hears false once every stage succeeded, true when one
    // failed (an aborted stage counts as failed). Refused (logged, nothing
    // changes) while a download runs.
    void start(bool isDbEmpty, std::function<void(bool error)> callback);
    // The stage under way ends at its next step and the task reports failure;
    // between stages the task stops without a completion.
    void abort();

    Stage stage() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace kx
