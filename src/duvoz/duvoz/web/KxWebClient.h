#pragma once

#include "duvoz/duvoz/util/KxJson.h"
#include "duvoz/duvoz/web/KxKivoWebError.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kx::web {

class WebRequestOutbox;

// kxlib's only way to the web server and the file server. The application
// supplies the implementation (the desktop web client, which adds the
// credentials, the envelope and the headers) and installs one object as the
// process's default instance, which the library's services use.
//
// Every request ends in exactly one call of its reply function, on the
// thread that delivers replies, unless its is-cancelled test answers true
// by then: a cancelled request ends silently. The JSON handed over is the
// reply's "Message"."Data" for service paths and the whole parsed body for
// requests to any URL; null when the call failed.
class WebClient
{
public:
    enum ServerType : int { WebServer = 0, FileServer = 1 };
    enum HttpMethod : int { Get = 0, Put = 1, Post = 2, Delete = 3 };

    // A number read from a row as a server type; false for one that names
    // none (the program never writes such a row, but a file is outside data).
    static bool serverTypeOf(int value, ServerType* type)
    {
        if (value != WebServer && value != FileServer)
            return false;
        *type = static_cast<ServerType>(value);
        return true;
    }

    using ReplyFunction = std::function<void(const KivoWebError& error, const Json& data)>;
    using IsCancelled = std::function<bool()>;
    using Headers = std::map<std::string, std::string>;

    // One part of a multipart request. The body is the file at filePath when
    // that is set, `data` otherwise; no Content-Type header when contentType
    // is empty; no file name in the Content-Disposition when fileName is.
    struct MultipartFormData
    {
        MultipartFormData(const std::string& name, const std::string& data, const std::string& fileName)
            : name(name), data(data), fileName(fileName)
        {}

        std::string name;
        std::string data;
        std::string contentType;
        std::string fileName;
        std::string filePath;
    };

    using OutboxFactory = std::function<std::unique_ptr<WebRequestOutbox>(WebClient* client)>;

    WebClient() = default;
    // The default instance, when destroyed, stops being it and takes its outbox along.
    virtual ~WebClient();
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;

    virtual void setServerUrl(ServerType server, const std::string& url) = 0;
    virtual void setApiKey(const std::string& apiKey) = 0;
    // A service request to a path ("/services/get_key_pair") on the server.
    // With a destination path the reply body is written into that file, and
    // its progress reported under the download file name.
    virtual void postJsonRequest(ServerType server, const std::string& path, const Json& data,
                                 ReplyFunction replyFunction, const std::string& destinationPath,
                                 const std::string& downloadFileName, IsCancelled isCancelled) = 0;
    virtual void postJsonRequestToUrl(const std::string& url, const Json& data, const Headers& headers,
                                      ReplyFunction replyFunction, IsCancelled isCancelled) = 0;
    virtual void jsonRequestToUrl(HttpMethod method, const std::string& url, const Json& data,
                                  const Headers& headers, ReplyFunction replyFunction,
                                  IsCancelled isCancelled) = 0;
    // A form of a "json" part with the request envelope and an "uploaded_file"
    // part with the file at the path.
    virtual void postMultipartRequest(ServerType server, const std::string& path, const Json& data,
                                      const std::string& contentType, const std::string& fileName,
                                      const std::string& filePath, ReplyFunction replyFunction,
                                      IsCancelled isCancelled) = 0;
    // An implementation without it answers with an application error.
    virtual void postMultipartRequestToUrl(const std::string& url,
                                           const std::vector<MultipartFormData>& parts,
                                           const Headers& headers, ReplyFunction replyFunction,
                                           IsCancelled isCancelled);
    virtual void getJsonUrl(const std::string& url, const Headers& headers, ReplyFunction replyFunction,
                            IsCancelled isCancelled) = 0;

    // Null while none is installed.
    static WebClient* defaultInstance();
    // Installs the client, with a new outbox for it (the old one, if any, is
    // deleted); null removes the default and deletes the outbox.
    static void setDefaultInstance(WebClient* client);
    // The outbox of the default instance; null without one.
    static WebRequestOutbox* defaultOutbox();
    // How setDefaultInstance makes the outbox; without a factory there is none.
    // At start it makes kxlib's database outbox (kx::DatabaseWebClient).
    static void setOutboxFactory(OutboxFactory factory);

    // True only when the test is set and answers true.
    static bool isCancelled(const IsCancelled& isCancelled) { return isCancelled && isCancelled(); }

    // Every finished request, as the transport reports it: the default
    // instance tells its outbox.
    void onRequestFinished(int networkError, int httpStatus);

    // The reference handling of a service reply for an implementation that
    // has the transport's results at hand: the network error as the transport
    // numbers it (stored negated), its text, the HTTP status and the body.
    void handlePostJsonResponse(int networkError, const std::string& errorText, int httpStatus,
                                const std::string& replyText, const ReplyFunction& replyFunction,
                                const IsCancelled& isCancelled);
};

} // namespace kx::web
