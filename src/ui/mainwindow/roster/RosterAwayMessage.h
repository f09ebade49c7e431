#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class SetAwayMessagewidget;
class WebClient;
class QWidget;

// The roster's side of "Away": on each awayClicked of the profile button it
// opens the away-message editor (made at the first time, reused after) with
// the signed-in user's stored message and forwarding contact, next to the
// roster's contacts button; when the user presses "Done" it sets the presence
// to away with what the editor holds. The profile button shows the outcome.
class RosterAwayMessage : public QObject
{
    Q_OBJECT
public:
    explicit RosterAwayMessage(QObject* parent = nullptr);
    ~RosterAwayMessage() override;

    void setWebClient(WebClient* webClient);
    // The button whose top-left corner the editor's top-left corner goes to.
    void setAnchor(QWidget* anchor);
    // Null until the first "Away".
    SetAwayMessagewidget* popup() const { return m_popup.get(); }

public slots:
    void onAwayClicked();
    void onAwayPopupAccepted();

private:
    std::unique_ptr<SetAwayMessagewidget> m_popup;
    QPointer<WebClient> m_webClient;
    QPointer<QWidget> m_anchor;
};
