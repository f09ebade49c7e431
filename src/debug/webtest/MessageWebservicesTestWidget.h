#pragma once

#include <QWidget>

#include <memory>

class KivoSip;

// A developer panel that drives two pieces of the messaging machinery by
// hand: the session's SIP layer (start, stop, register, unregister) and the
// paged downloads of what the server kept for the user (messages, statuses,
// change notifications, or the task that runs all three). It shows no
// results: what a download fetches is worked off by its own code, as at login.
//
// The panel owns the download it started: destroying the panel cancels it,
// so a completion never reaches a panel that is gone.
class MessageWebservicesTestWidget : public QWidget
{
    Q_OBJECT

public:
    explicit MessageWebservicesTestWidget(KivoSip* sip, QWidget* parent = nullptr);
    ~MessageWebservicesTestWidget() override;

    void onStartSipClicked();
    void onStopSipClicked();
    void onRegisterSipClicked();
    void onUnregisterSipClicked();
    void onStartWebserviceClicked();

private:
    class Private;
    struct Form;

    std::unique_ptr<Private> d;
    std::unique_ptr<Form> ui;
};
