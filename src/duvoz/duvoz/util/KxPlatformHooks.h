#pragma once

#include <string>

// What kxlib needs from the application it runs in. kxlib only declares these;
// the application defines them (the desktop in src/util and src/sip), and a
// program that uses the library code calling one of them must link a
// definition. All texts are UTF-8.

// The folder kxlib puts its temporary files in, without a trailing separator.
std::string kx_filesystem_temporaryDirPath_impl();

// The folder under which each user's data folder lies, without a trailing separator.
std::string kx_Session_dataDirectoryRootPath_impl();

// The MIME type of a file, judged by its name; "application/octet-stream" when unknown.
std::string kx_FileInfo_mime_impl(std::string const& path);

// The plain body of the last MESSAGE the SIP layer sent, when callId is empty or
// is that message's Call-ID; empty otherwise or while there is no SIP layer.
std::string kx_sip_last_message_plain_text_body_impl(std::string const& callId);

// The device uuid and the device name of this run, as the desktop sends them
// (overrides from the command line included): kxlib's requests carry the same.
std::string kx_Device_uuid_impl();
std::string kx_Device_name_impl();

// The server no longer lists the contact with this kivo id for the signed-in
// user (kxlib deleted it as a personal contact): the application forgets it.
// Called on the thread that delivers web replies.
void kx_web_contactRemoved_impl(std::string const& kivoId, std::string const& reason);
