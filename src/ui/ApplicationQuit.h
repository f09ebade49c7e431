#pragma once

// How a window that ends the program asks the application to quit.
namespace ApplicationQuit {

// Ends the running event loops, and so the program. Before any loop runs
// (during start-up) it does nothing: Qt's quit() there would leave a flag
// that makes every nested event loop return at once until the main loop starts.
void quitRunningLoops();

} // namespace ApplicationQuit
