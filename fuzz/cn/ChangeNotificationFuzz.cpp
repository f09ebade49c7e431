#include "FuzzDatabase.h"
#include "FuzzTargets.h"

#include "duvoz/duvoz/controller/KxChangeNotificationProcessor.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"

#include <SQLiteCpp/Database.h>

#include <memory>
#include <string>

namespace kivo::fuzz {

namespace {

// Answers every subject at once with the code of the input's last byte.
class AnsweringListener : public kx::ChangeNotificationListener
{
public:
    bool onChangeNotificationReceived(int id, const std::string& subject, const std::string&,
                                      const std::string&) override
    {
        if (subject == "unknown")
            return false;
        processor->onProcessingFinished(id, code);
        return true;
    }
    kx::ChangeNotificationProcessor* processor = nullptr;
    int code = 0;
};

// A database of its own for the processors, without a web client, so that
// their own subjects end at once too. Its table is emptied now and then, so
// a long run's stored rows do not pile up.
class Fixture
{
public:
    static Fixture& instance()
    {
        static Fixture fixture;
        return fixture;
    }

    void startInput()
    {
        if (++m_inputs % 500 == 0)
            KxStatement::execute(*KxDatabase::database(), "DELETE FROM kx_change_notification");
    }

private:
    Fixture() = default;

    FuzzDatabase m_database;
    int m_inputs = 0;
};

int scalar(const char* sql)
{
    KxStatement query(*KxDatabase::database(), sql);
    require(query.executeStep(), "a count cannot be read");
    return query.getColumn(0).getInt();
}

} // namespace

int changeNotifications(const uint8_t* data, size_t size)
{
    static const int codes[] = {0, 200, 201, 401, 404, 408, 500, -3, 999999};
    const int code = size > 0 ? codes[data[size - 1] % (sizeof codes / sizeof codes[0])] : 0;
    Fixture::instance().startInput();
    // One per input, as one per session: rows stored by earlier inputs are
    // taken up by this one's triggers. It registers with process-wide
    // notifiers, so none may outlive the input into the exit.
    kx::ChangeNotificationProcessor processor("this-device");
    AnsweringListener listener;
    listener.processor = &processor;
    listener.code = code;
    processor.setListener(&listener);
    processor.onSipMessage(std::string(reinterpret_cast<const char*>(data), size));
    // Every handler here ends at once: nothing may stay in progress.
    require(processor.inProgressIds().empty(), "a notification stayed in progress");
    require(!processor.isBlocked() ||
                processor.blockReason() == kx::ChangeNotificationProcessor::DeviceReason,
            "a pass left its block behind");
    require(scalar("SELECT count(*) FROM (SELECT subject, kivo_id FROM kx_change_notification"
                   " GROUP BY subject, kivo_id HAVING count(*) > 1)") == 0,
            "two rows for one subject and record");
    require(scalar("SELECT count(*) FROM kx_change_notification WHERE json IS NULL OR json = ''") == 0,
            "a stored notification without data");
    processor.onSessionStarted();
    require(processor.inProgressIds().empty(), "a stored notification stayed in progress");
    return 0;
}

} // namespace kivo::fuzz
