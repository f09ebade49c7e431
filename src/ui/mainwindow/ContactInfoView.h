#pragma once

#include "ui/mainwindow/ContactInfoWidget.h"
#include "ui/mainwindow/chat/ContactDetailsView.h"

// The contact details panel inside the new-conversation hint frame.
class ContactInfoView : public ContactDetailsView
{
public:
    ContactInfoView(QWidget* holder, const std::function<void()>& closed) : m_panel(new ContactInfoWidget(holder))
    {
        QObject::connect(m_panel, &ContactInfoWidget::closeClicked, m_panel, closed);
    }

    QWidget* widget() override { return m_panel; }
    void setUser(const KivoUser& user) override { m_panel->setUser(user); }
    void setGroup(const KivoGroup& group) override { m_panel->setGroup(group); }
    void setPatient(const fhir::Patient& patient) override { m_panel->setPatient(patient); }

private:
    // Owned by the holder, which the frame keeps longer than this view.
    ContactInfoWidget* m_panel;
};
