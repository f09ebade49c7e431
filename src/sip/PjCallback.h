#pragma once

#include <QObject>
#include <QString>

// The bridge between the SIP stack's worker thread and the SIP layer on the
// GUI thread: what the stack reports becomes Qt signals of this object,
// which lives on the GUI thread, so every connection to it delivers queued,
// in the order the reports were made. The SIP layer creates one as its
// child and owns the connections.
class PjCallback : public QObject
{
    Q_OBJECT

public:
    explicit PjCallback(QObject* parent = nullptr);

signals:
    // A log text meant for the SIP layer's listeners (the SIP debug view).
    void new_log_message(const QString& text);
};
