#pragma once

#include <string>

namespace kx {

// The desktop's side of change notifications: every subject that kxlib's
// processor does not carry out itself is handed over here.
class ChangeNotificationListener
{
public:
    virtual ~ChangeNotificationListener() = default;
    // A row of the change-notification log was written.
    virtual void onChangeNotificationSaved(int logRecordId) { (void)logRecordId; }
    // True when the listener carries out the subject; it then calls the
    // processor's onProcessingFinished(id, code) exactly once, at once or
    // later. False for a subject it does not know.
    virtual bool onChangeNotificationReceived(int id, const std::string& subject, const std::string& kivoId,
                                              const std::string& json) = 0;
};

} // namespace kx
