#pragma once

class QWebPage;

// The chat page shows decrypted messages, so the web engine must keep none of
// it: no icon database, no local or offline storage, no application cache,
// no plugins, no page cache; nothing loaded from the network. A page's
// openDatabase() would otherwise write a plain SQLite file into the working
// folder even with offline storage switched off.
namespace ChatPageSettings {

// The engine-wide part; once, after the application object exists.
void configureEngine();
// The page's own settings and its network access: only qrc:, file: and
// data: URLs load.
void configurePage(QWebPage* page);
// Run for every new window object of the page: takes openDatabase away.
void hideStorageFromScripts(QWebPage* page);

} // namespace ChatPageSettings
