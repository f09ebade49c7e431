#pragma once

#include "duvoz/duvoz/web/KxWebClient.h"

#include <string>
#include <vector>

namespace kivo::test {

// A kxlib web client that sends nothing: it keeps each service request so a
// test can read what the service built and answer it as the server would.
// The desktop web client itself is tested against the test service.
class RecordingWebClient : public kx::web::WebClient
{
public:
    struct Request
    {
        ServerType server = WebServer;
        std::string path;
        kx::Json data;
        ReplyFunction replyFunction;
        IsCancelled isCancelled;
    };

    void setServerUrl(ServerType, const std::string&) override {}
    void setApiKey(const std::string&) override {}
    void postJsonRequest(ServerType server, const std::string& path, const kx::Json& data,
                         ReplyFunction replyFunction, const std::string&, const std::string&,
                         IsCancelled isCancelled) override
    {
        requests.push_back({server, path, data, std::move(replyFunction), std::move(isCancelled)});
    }
    void postJsonRequestToUrl(const std::string&, const kx::Json&, const Headers&, ReplyFunction,
                              IsCancelled) override
    {}
    void jsonRequestToUrl(HttpMethod, const std::string&, const kx::Json&, const Headers&, ReplyFunction,
                          IsCancelled) override
    {}
    void postMultipartRequest(ServerType, const std::string&, const kx::Json&, const std::string&,
                              const std::string&, const std::string&, ReplyFunction, IsCancelled) override
    {}
    void getJsonUrl(const std::string&, const Headers&, ReplyFunction, IsCancelled) override {}

    // Answers the request as a web client does: nothing when it is cancelled.
    void answer(std::size_t index, const kx::web::KivoWebError& error, const kx::Json& data = kx::Json())
    {
        const Request& request = requests.at(index);
        if (!isCancelled(request.isCancelled))
            request.replyFunction(error, data);
    }
    void answerLast(const kx::web::KivoWebError& error, const kx::Json& data = kx::Json())
    {
        answer(requests.size() - 1, error, data);
    }
    const Request& last() const { return requests.back(); }

    std::vector<Request> requests;
};

} // namespace kivo::test
