#pragma once

class KivoSip;

// The level the program logs at, which the user may change while it runs
// (the settings window's Support page, tester mode at a login).
namespace LogLevel {

// Only 0 (TRACE), 2 (INFO) and 3 (SUPPO) are taken, any other value becomes
// 3. Nothing happens when the logger already runs at that level and it is
// saved; otherwise the level is set for the process logger and kxlib's,
// saved for the next start, and passed on to the session's SIP layer when
// there is one. `changed` tells whether anything changed. False when the
// settings file did not take the level: it then holds for this run only.
[[nodiscard]] bool set(int level, KivoSip* sip, bool* changed = nullptr);

// The same for this run only (tester mode's level, gone at the next start);
// true when anything changed.
bool setForThisRun(int level, KivoSip* sip);

} // namespace LogLevel
