#pragma once

#include <QString>

class KivoApplication;
struct CommandLineOptions;
struct StartupSwitches;

// What a start does about an instance that already runs: "--quit" asks it to
// quit; otherwise, when one runs and "--multiple-instances-per-desktop" was
// not given, it is asked to come to the front. A message it takes ends this
// start; an instance that does not take it is ended and this start goes on
// in its place; one that cannot be ended ends this start after a warning.
class InstanceHandOver
{
public:
    static constexpr int MessageTimeoutMs = 500;

    enum class Outcome { GoOn, Exit };

    // The message to send; empty: none.
    static QString message(bool quit, bool running, bool multipleInstancesPerDesktop);

    static Outcome run(KivoApplication& application, const CommandLineOptions& options,
                       const StartupSwitches& switches);
};
