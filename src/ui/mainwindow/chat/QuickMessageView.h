#pragma once

#include <QString>

#include <functional>

class QWidget;
class WebClient;

// The quick messages drop-down the composer's button opens. The main
// window's popup provides it (the pane's library sits below the main
// window's, so it cannot make that popup itself); the pane makes one on first
// use through the factory it was given and keeps it for its lifetime.
class QuickMessageView
{
public:
    // Receives a chosen message as HTML ready for the composer: escaped, so
    // it carries no markup of its own.
    using Chosen = std::function<void(const QString& html)>;
    using Factory = std::function<QuickMessageView*(WebClient* webClient, Chosen chosen)>;

    virtual ~QuickMessageView() = default;

    // The window itself, moved by the pane.
    virtual QWidget* widget() = 0;
    virtual void show2() = 0;
    virtual void setFocusToTableView() = 0;
    // Adds a quick message, first in the list and on the server.
    virtual void prepend(const QString& text) = 0;
    // Reads the list again after the server's quick messages were fetched.
    virtual void reloadQuickMessages() = 0;
};
