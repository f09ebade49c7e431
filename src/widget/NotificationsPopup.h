#pragma once

#include <QWidget>

class KivoQmlEngine;
class QQuickWidget;

// The small panel under the main window's notifications button: the
// notification switches of NotificationsManager on a QML page
// ("qrc:/qml/NotificationsPopup.qml"). The application switch takes effect
// with the page's "Ok", which also hides the panel; hiding it any other way
// leaves the switch as stored. The system row shows only while the system
// switch can change, which it never can here.
//
// A plain child of the main window, which makes it on first use and shows,
// places and hides it.
class NotificationsPopup : public QWidget
{
    Q_OBJECT

public:
    explicit NotificationsPopup(QWidget* parent);
    ~NotificationsPopup() override;

    QQuickWidget* quickWidget() const { return m_quickWidget; }

signals:
    // The page shows the stored switch again on every opening.
    void shown();

protected:
    void showEvent(QShowEvent* event) override;

private:
    KivoQmlEngine* m_engine;
    QQuickWidget* m_quickWidget;
};
