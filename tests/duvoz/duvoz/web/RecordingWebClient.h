#pragma once

#include "duvoz/duvoz/web/KxWebClient.h"

#include <string>
#include <vector>

namespace kivo::test {

// A kxlib web client that sends nothing: it keeps each service request, and
// each request to a full URL, so a test can read what the service built and
// answer it as the server would.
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
    void postJsonRequestToUrl(const std::string& url, const kx::Json& data, const Headers& headers,
                              ReplyFunction replyFunction, IsCancelled isCancelled) override
    {
        urlRequests.push_back({Post, url, data, headers, {}, std::move(replyFunction), std::move(isCancelled)});
    }
    void jsonRequestToUrl(HttpMethod method, const std::string& url, const kx::Json& data, const Headers& headers,
                          ReplyFunction replyFunction, IsCancelled isCancelled) override
    {
        urlRequests.push_back({method, url, data, headers, {}, std::move(replyFunction), std::move(isCancelled)});
    }
    void postMultipartRequest(ServerType, const std::string&, const kx::Json&, const std::string&,
                              const std::string&, const std::string&, ReplyFunction, IsCancelled) override
    {}
    void postMultipartRequestToUrl(const std::string& url, const std::vector<MultipartFormData>& parts,
                                   const Headers& headers, ReplyFunction replyFunction,
                                   IsCancelled isCancelled) override
    {
        urlRequests.push_back(
            {Post, url, kx::Json(), headers, parts, std::move(replyFunction), std::move(isCancelled)});
    }
    void getJsonUrl(const std::string& url, const Headers& headers, ReplyFunction replyFunction,
                    IsCancelled isCancelled) override
    {
        urlRequests.push_back({Get, url, kx::Json(), headers, {}, std::move(replyFunction), std::move(isCancelled)});
    }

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

    // A request to a full URL, kept with what it would carry.
    struct UrlRequest
    {
        HttpMethod method = Get;
        std::string url;
        kx::Json data;
        Headers headers;
        std::vector<MultipartFormData> parts;
        ReplyFunction replyFunction;
        IsCancelled isCancelled;
    };
    std::vector<UrlRequest> urlRequests;
};

} // namespace kivo::test
