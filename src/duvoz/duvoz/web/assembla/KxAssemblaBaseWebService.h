#pragma once

#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx::web {

// The base of the clients of the support team's outside ticket tracker. They
// send to full URLs of the tracker (AssemblaConfig), never to our own
// server, through the web client's URL requests, which carry none of our
// server's credentials: the tracker hears only its own two API headers.
//
// A reply is good when KivoWebError::isSuccess says so; a good reply is read
// leniently, so one that holds something unexpected gives empty records
// under a good error value rather than an error.
class AssemblaBaseWebService : public BaseWebService
{
public:
    explicit AssemblaBaseWebService(WebClient* webClient = nullptr) : BaseWebService(webClient) {}

    // Puts "X-Api-Key" and "X-Api-Secret", replacing values already there.
    static void insertApiHeaders(WebClient::Headers& headers);

    // A request of the tracker's with the API headers. Without a web client,
    // or while the tracker is not configured, nothing is sent and the reply
    // function hears an application error at once (unless cancelled).
    static void send(WebClient* client, WebClient::HttpMethod method, const std::string& url, const Json& body,
                     WebClient::ReplyFunction replyFunction, WebClient::IsCancelled isCancelled);
    // A multipart upload of the tracker's with the API headers, on the same terms.
    static void sendMultipart(WebClient* client, const std::string& url,
                              const std::vector<WebClient::MultipartFormData>& parts,
                              WebClient::ReplyFunction replyFunction, WebClient::IsCancelled isCancelled);

    // The records of a good list reply, in reply order, without those that
    // read as empty; none for any other reply or a value that is no array.
    template <typename Record> static std::vector<Record> readList(const KivoWebError& error, const Json& data)
    {
        std::vector<Record> records;
        if (!error.isSuccess())
            return records;
        for (const Json& item : json::arrayItems(data)) {
            Record record = Record::fromJson(item);
            if (!record.isEmpty())
                records.push_back(std::move(record));
        }
        return records;
    }
    // The record of a good reply, kept even when it reads as empty; the
    // default record for any other reply.
    template <typename Record> static Record readOne(const KivoWebError& error, const Json& data)
    {
        return error.isSuccess() ? Record::fromJson(data) : Record();
    }

    // "name=value" texts of the parameters present, joined by "&" behind a
    // "?"; empty when none is present.
    static std::string query(const std::vector<std::pair<std::string, std::optional<int>>>& parameters);

protected:
    // A GET of the space's URL followed by `path`, with no is-cancelled test.
    void getJsonPath(const std::string& path, WebClient::ReplyFunction replyFunction) const;
};

} // namespace kx::web
