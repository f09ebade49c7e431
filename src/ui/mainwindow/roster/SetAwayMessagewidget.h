#pragma once

#include <QFrame>

#include <memory>

class WebClient;

namespace Ui {
class SetAwayMessagewidget;
}

// The popup in which the user writes an away message and may name one
// contact to forward messages to while away. It sends nothing itself:
// accepted() tells its owner (the roster) that "Done" was pressed; closing it
// or clicking outside changes nothing.
class SetAwayMessagewidget : public QFrame
{
    Q_OBJECT
public:
    explicit SetAwayMessagewidget(QWidget* parent = nullptr);
    ~SetAwayMessagewidget() override;

    void setWebClient(WebClient* webClient);
    void setMessage(const QString& message);
    QString message() const;
    // A stored user's id checks the box and shows the user; any other id,
    // the empty one too, turns forwarding off.
    void setForwardingKivoId(const QString& kivoId);
    // The contact's id while the box is checked and a contact is chosen, else empty.
    QString forwardingKivoId() const;

signals:
    void accepted();

public slots:
    // Shows the window; a checked box without a contact is unchecked first.
    void show();

private slots:
    void onDoneClicked();
    void onForwardToggled(bool checked);

private:
    std::unique_ptr<Ui::SetAwayMessagewidget> m_ui;
};
