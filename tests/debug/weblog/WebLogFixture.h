#pragma once

#include "LogViewFixture.h"

#include "duvoz/duvoz/log/web/KxWebLogRecordDao.h"

#include <string>
#include <utility>

namespace kivo::test {

// The log viewers' session databases, with rows of a session of our own
// written field by field; the model is then filtered to that session.
class WebLogTest : public LogViewTest
{
protected:
    static constexpr int ownSession = 1800000000;

    struct Row
    {
        Row(int code = 200, int jsonError = 0, int duration = 42, int method = kx::WebLogRecord::Post,
            std::string url = "https://kivo.example/services/op", std::string request = std::string(),
            std::string response = std::string(), int module = 0)
            : code(code), jsonError(jsonError), duration(duration), method(method), url(std::move(url)),
              request(std::move(request)), response(std::move(response)), module(module)
        {
        }
        int code;
        int jsonError;
        int duration;
        int method;
        std::string url;
        std::string request;
        std::string response;
        int module;
    };

    // The new row id.
    int write(const Row& row)
    {
        kx::WebLogRecord record;
        record.module = row.module;
        record.session = ownSession;
        record.timestamp = ownSession + (++m_written);
        record.method = row.method;
        record.url = row.url;
        record.response_code = row.code;
        record.json_error = row.jsonError;
        record.duration = row.duration;
        record.request = row.request.empty() ? "POST " + row.url + " HTTP/1.1\n\n{}" : row.request;
        record.response = row.response.empty() ? "Content-Type: application/json\n\n{}" : row.response;
        return KxBaseDao<kx::WebLogRecord>::insert(record, writer());
    }

private:
    int m_written = 0;
};

} // namespace kivo::test
