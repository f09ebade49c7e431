#pragma once

#include <map>
#include <string>

namespace kx {

// A message on its way to the web server, shared between the task that
// builds it, the wait for the recipient's public key and the web request.
struct OutgoingMessage
{
    std::string callId; // the message uuid
    std::string senderKivoId;
    std::string recipientKivoId;
    std::string body; // as sent: Base64 ciphertext, or the plain envelope
    std::string contentType;
    std::map<std::string, std::string> headers; // one value per name, in name order
    std::string plainBody;                      // the envelope before encryption
};

} // namespace kx
