#pragma once

namespace kivo::test {

// Ends whatever modal thing is up: overlay sheets finish with 0, visible
// dialogs (popup sheets and message boxes among them) are rejected. The way
// out of a modal exec() for a test that gives up and for a screenshot taken.
void endEverySheet();

} // namespace kivo::test
