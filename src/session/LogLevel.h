#pragma once

class KivoSip;

// The level the program logs at, which the user may change while it runs
// (the settings window's Support page, tester mode at a login).
namespace LogLevel {

enum class Keep {
    Saved,       // the user's choice, for the next start too
    ThisRunOnly, // tester mode's, gone at the next start
};

// Only 0 (TRACE), 2 (INFO) and 3 (SUPPO) are taken, any other value becomes
// 3. Nothing happens when the logger already runs at that level and it is
// saved (or need not be); otherwise the level is set for the process logger
// and kxlib's, saved for the next start when `keep` says so, and passed on to
// the session's SIP layer when there is one. Returns whether anything changed.
bool set(int level, KivoSip* sip, Keep keep = Keep::Saved);

} // namespace LogLevel
