#pragma once

#include "startup/CommandLineOptions.h"
#include "startup/StartupSwitches.h"

#include <QString>
#include <QStringList>

// Reads the program's argument list (element 0 the program path) into the
// options record and the start-up switches.
//
// Option names are whole elements, compared exactly; an option with a value
// takes the next element, trimmed. A value missing at the end drops its
// option silently. An element that is no option is reported as unknown and
// the scan goes on, so the value of an unknown option is reported too. A
// repeated option overrides the earlier value; flags stay set. Parsing never
// stops the program.
//
// Some options act at once: "--ignore-schema-validation", "--enable-debug-sip-log",
// "--sip-log-file" (debug SIP logging), "--device-uuid" and "--device-name".
//
// Secrets: the element after one that names a secret option ("--prefill-password",
// "--db-key", or any unknown option named like a password or key) is never
// shown, neither in a report nor by maskedForLog.
class CommandLineParser
{
public:
    struct Result
    {
        CommandLineOptions options;
        StartupSwitches switches;
        // Every text written to the standard error stream, in order, without
        // its line end; each was also logged.
        QStringList messages;
    };

    static Result parse(const QStringList& arguments);

    // Every option with its values and what it does, for "--help".
    static QString helpText();

    // Whether the element is an option (it starts with "-") whose value is a
    // secret, by the name rule the web log masks by. "--name=value" counts by its name.
    static bool isSecretOption(const QString& element);
    // The argument list as a log may show it: each value of a secret option
    // becomes "[masked]", so does the value part of "--secret-name=value";
    // so does the user name of "--prefill-username", an address.
    static QStringList maskedForLog(const QStringList& arguments);
};
