#pragma once

#include <QByteArray>
#include <QString>

// The computer's own identity, as this application may send it. The machine
// id that systemd and D-Bus keep is a secret of the machine: it is never
// sent, logged or stored as it is. The application gets a uuid derived from
// it under a key of its own, the way systemd derives application-specific ids
// (HMAC-SHA256 keyed with the machine id over the application's id, taken as a
// random uuid), so the same machine gives the same uuid on every run while
// the uuid tells nothing about the machine id or about other applications' ids.
namespace platform {

// "/etc/machine-id" unless replaced for the process (tests use that).
QString machineIdPath();
void setMachineIdPath(const QString& path);

// 36 lower-case characters, groups of 8-4-4-4-12 hexadecimal digits joined by
// "-"; empty when the file cannot be read or holds no machine id.
QString machineGuid();

// The derivation alone: `machineId` is the file's text, 32 hexadecimal digits
// and white space around them; empty for anything else, and for a machine id
// of zeros, which a system that has not set one up yet shows.
QString machineGuidFromMachineId(const QByteArray& machineId);

} // namespace platform
