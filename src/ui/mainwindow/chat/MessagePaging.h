#pragma once

// What the chat pane's page waits for while messages come into it: earlier
// messages being put in (new rows then do not take the view to the bottom),
// a page of them being read from the store (rendered whole once it has come,
// not row by row), and a scroll to the bottom already queued (or held off
// while the view goes to one message). Each step is a pair, begun and ended
// around the work it covers.
class MessagePaging
{
public:
    bool loadingEarlier() const { return m_loadingEarlier; }
    void beginEarlier() { m_loadingEarlier = true; }
    void endEarlier() { m_loadingEarlier = false; }

    bool readingPage() const { return m_readingPage; }
    void beginPage() { m_readingPage = true; }
    void endPage() { m_readingPage = false; }

    bool scrollQueued() const { return m_scrollQueued; }
    void queueScroll() { m_scrollQueued = true; }
    void scrollDone() { m_scrollQueued = false; }

private:
    bool m_loadingEarlier = false;
    bool m_readingPage = false;
    bool m_scrollQueued = false;
};
