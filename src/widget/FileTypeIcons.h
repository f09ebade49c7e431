#pragma once

// Gives the attachment manager the desktop's icons of file types (the
// widgets' QFileIconProvider, which the chat engine below the widgets cannot
// use itself). Called once the application object exists.
void installFileTypeIcons();
