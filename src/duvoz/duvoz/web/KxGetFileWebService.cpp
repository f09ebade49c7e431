/*
 * Downloads a stored file to a local path and checks whether what arrived is really an error
 * document from the server. The request goes straight to the web client instead of through
 * postJson, as it needs the file server, a target path and a cancel test. Each reply passes
 * checkDownloadedFile before the caller hears the outcome.
 */
#include "duvoz/duvoz/web/KxGetFileWebService.h"

#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/KxFileInfo.h"
#include "duvoz/duvoz/util/KxFilesystem.h"
#include "duvoz/duvoz/util/KxJson.h"

#include <charconv>

namespace kx::web {

namespace {

// The document's "error_code": a number, or a text holding a decimal number.
// Anything else (letters, an empty text, none at all) and 0 still say that
// the server failed: they never read as success.
int errorCodeOf(const Json& code)
{
    int value = 0;
    if (code.is_number_integer()) {
        value = json::intValue(code);
    } else if (code.is_string()) {
        const std::string& text = code.get_ref<const std::string&>();
        const char* end = text.data() + text.size();
        const auto [rest, failure] = std::from_chars(text.data(), end, value);
        // The whole text must be a number: "42" gives 42, but "42x" stops at the x and is reset to
        // 0, as are an empty text and a number too big for int.
        if (failure != std::errc() || rest != end)
            value = 0;
    }
    return value != 0 ? value : KivoWebError::UnnumberedServerError;
}

} // namespace

void GetFileWebService::call(const std::string& fileName, const std::string& filePath, Callback callback,
                             WebClient::IsCancelled isCancelled)
{
    WebClient::ReplyFunction reply = [filePath, callback = std::move(callback)](const KivoWebError& error,
                                                                                const Json&) {
        callback(checkDownloadedFile(error, filePath), filePath);
    };
    if (!m_webClient) {
        // No request is made on this path, so the cancel test has to be asked here for a cancelled
        // caller to stay uncalled.
        if (!WebClient::isCancelled(isCancelled))
            reply(KivoWebError::applicationError("no web client for /services/get_file"), Json());
        return;
    }
    m_webClient->postJsonRequest(WebClient::FileServer, "/services/get_file", Json{{"file_name", fileName}},
                                 std::move(reply), filePath, fileName, std::move(isCancelled));
}

void GetFileWebService::call(const std::string& fileName, const std::string& filePath,
                             ResultCallback* listener)
{
    const ListenerRef<ResultCallback> ref(listener);
    call(
        fileName, filePath,
        [ref](const KivoWebError& error, const std::string& path) {
            // The listener may be gone although the request was not cancelled in time, so it is
            // looked up again here.
            if (ResultCallback* target = ref.get())
                target->onResult(std::make_unique<KivoWebError>(error), path);
        },
        listener ? listener->cancelledWhenDestroyed() : WebClient::IsCancelled());
}

KivoWebError GetFileWebService::checkDownloadedFile(const KivoWebError& error, const std::string& filePath)
{
    KivoWebError result = error;
    if (!error.isSuccess())
        return result;
    const long long size = FileInfo(filePath).size();
    // A body of 499 bytes is still read back and one of 500 is not, which avoids loading large
    // files into memory. An empty or unreadable size keeps the transfer's outcome.
    if (size < 1 || size >= ErrorDocumentLimit)
        return result;
    const Json errorObject =
        json::member(json::member(json::parse(Filesystem::readWholeFile(filePath)), "Message"), "Error");
    // Small files without Message.Error are ordinary content and keep their successful outcome.
    if (errorObject.is_null())
        return result;
    result.setJsonError(errorCodeOf(json::member(errorObject, "error_code")));
    result.setMessage(json::stringValue(errorObject, "error_msg"));
    KXLOG_ERROR("get_file: the server's error {} in place of the file", result.jsonError());
    return result;
}

} // namespace kx::web
