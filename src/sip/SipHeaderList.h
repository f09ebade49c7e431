#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// SIP header names and values as sent or received, in order: Latin-1 bytes.
using SipHeaderList = QList<QPair<QByteArray, QByteArray>>;
