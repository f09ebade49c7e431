#pragma once

#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <functional>
#include <memory>
#include <string>

namespace kx::web {

// "/services/get_file" on the file server: one stored file, by the name the
// server gave it, written to a local path.
//
// The file server answers a failure with an HTTP error or with its JSON error
// document in place of the file. The web client recognises the document by
// its content type and by the status, and then writes no file; a short body
// that reached the file all the same (a server that calls its error a file)
// is read back here. Whatever reached the path stays there: the caller
// decides what to do with it.
class GetFileWebService : public BaseWebService
{
public:
    using Callback = std::function<void(const KivoWebError& error, const std::string& filePath)>;

    // The listener owns the error it is given.
    class ResultCallback : public GuardedListener
    {
    public:
        virtual void onResult(std::unique_ptr<KivoWebError> error, const std::string& filePath) = 0;
    };

    // Bodies below this many bytes are read back for an error document.
    static constexpr long long ErrorDocumentLimit = 500;

    explicit GetFileWebService(WebClient* webClient = nullptr) : BaseWebService(webClient) {}

    // The callback is not called when isCancelled answers true by then.
    void call(const std::string& fileName, const std::string& filePath, Callback callback,
              WebClient::IsCancelled isCancelled);
    // The listener must not be null; one destroyed before the reply hears nothing.
    void call(const std::string& fileName, const std::string& filePath, ResultCallback* listener);

    // The transfer's outcome, turned into the server's error when the file
    // written holds the server's error document.
    static KivoWebError checkDownloadedFile(const KivoWebError& error, const std::string& filePath);
};

} // namespace kx::web
