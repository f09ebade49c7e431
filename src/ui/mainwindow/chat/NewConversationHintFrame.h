#pragma once

#include "duvoz/duvoz/model/fhir/FhirResources.h"
#include "models/Conversation.h"
#include "models/KivoUser.h"
#include "ui/mainwindow/chat/ContactDetailsView.h"

#include <QCoreApplication>
#include <QFrame>
#include <QList>
#include <QString>

#include <memory>

class CareChannelButton;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class WebClient;

// The widget tree of the hint frame, built once on the frame it is given.
class Ui_NewConversationHintFrame
{
    Q_DECLARE_TR_FUNCTIONS(NewConversationHintFrame)

public:
    QVBoxLayout* verticalLayout_2 = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* scrollAreaWidgetContents_2 = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    // Holds the contact details panel the frame is given; hidden while there
    // is no panel or no known contact to show.
    QWidget* contactInfoWidget = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* newBroadcastButton = nullptr;
    QPushButton* newConversationButton = nullptr;
    QWidget* invitedContactWidget = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QPushButton* deleteInvitedContactButton = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QLabel* secondRowLabel = nullptr;

    void setupUi(QFrame* frame);
    void retranslateUi(QFrame* frame);
};

// What the chat pane shows instead of its messages before a conversation
// with a picked contact starts: the existing conversations with that contact
// (newest first, as links) and the button that starts a new one.
class NewConversationHintFrame : public QFrame
{
    Q_OBJECT

public:
    explicit NewConversationHintFrame(QWidget* parent = nullptr);
    ~NewConversationHintFrame() override;

    void setWebClient(WebClient* webClient) { m_webClient = webClient; }
    // Makes the contact details panel, at once, inside contactInfoWidget.
    void setContactDetailsFactory(const ContactDetailsView::Factory& factory);
    ContactDetailsView* contactDetailsView() const { return m_contactDetails.get(); }
    void setToKivoId(const QString& kivoId, Conversation::BroadcastType type);
    // The patient's details and up to five of the patient's care channels,
    // each a summary that opens it.
    void setPatient(const fhir::Patient& patient);
    void clear();
    QString toKivoId() const { return m_toKivoId; }
    Ui_NewConversationHintFrame* form() const { return ui; }
    const QList<QLabel*>& conversationLabels() const { return m_conversationLabels; }
    const QList<CareChannelButton*>& careChannelButtons() const { return m_careChannelButtons; }

    // The style block of the links in this frame and in the composer's hints.
    static QString labelStyleSheet();
    // "Today", "3 days ago", "1 month ago", …: how long ago a conversation
    // was last updated, from the whole days between that date and today.
    static QString ageText(int days);
    // One list line: the escaped topic as a link to the conversation.
    static QString conversationLinkHtml(const Conversation& conversation, const QDate& today);

public slots:
    // Keeps the details of the picked contact current.
    void onUsersChanged(const QList<KivoUser>& users);

signals:
    void openConversationRequested(int conversatioId);
    void newConversationClicked();
    void newBroadcastClicked();
    void closeClicked();

private slots:
    void onLinkActivated(const QString& link);
    void onCareChannelRowClicked();
    void onDeleteInvitatedContactClicked();

private:
    void populateConversationList(const QString& kivoId, Conversation::BroadcastType type, int limit);
    void populateCareChannelList(const fhir::Patient& patient, int limit);
    void verifyUserIsContact(const KivoUser& user);

    Ui_NewConversationHintFrame* ui;
    WebClient* m_webClient = nullptr;
    QList<QLabel*> m_conversationLabels;
    QList<CareChannelButton*> m_careChannelButtons;
    QString m_toKivoId;
    // Its widget belongs to the holder; the view only wraps it.
    std::unique_ptr<ContactDetailsView> m_contactDetails;
};
