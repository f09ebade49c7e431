#pragma once

#include <QString>

// The desktop's definitions of kxlib's platform hooks live in KxHooksQt.cpp
// (the SIP one beside the SIP layer). This is the MIME lookup in Qt terms, for
// desktop code that has a QString path.

// The MIME type for the path's suffix (the text after the last "." of the file
// name) from the system's MIME database; "application/octet-stream" for a name
// without a suffix or a suffix the database does not know. Only the name is
// looked at, so the file need not exist.
QString kx_FileInfo_mime_impl_qt(QString const& path);
