#pragma once

#include "models/KivoContact.h"
#include "models/KivoUser.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QScrollArea>
#include <QSet>
#include <QString>

class AvatarWidget;
class ContactLineEdit;
class FlowLayout;
class KexiCompleter;
class KivoUserListModel;
class WebClient;

// The field in which the user collects the recipients of a conversation (or
// the one contact messages are forwarded to). Each recipient is a chip, an
// avatar tile with a close mark; an entry line after the last chip offers the
// local users with a name that begins with what is typed. A picked name, or a typed
// name followed by "," or ";" that is exactly one offered user's display
// name, becomes a chip. Chips and the entry line flow into rows; the field
// grows to at most three rows and scrolls beyond that. Callers read the result
// as ids: kivo ids, and the e-mail address of an invited person who has none.
class ContactTextEdit : public QScrollArea
{
    Q_OBJECT

public:
    explicit ContactTextEdit(QWidget* parent = nullptr);
    ~ContactTextEdit() override;

    void setPlaceholderText(const QString& text);
    // The typed text, not the chips.
    QString text() const;
    // Sets the typed text and treats it as typed.
    void setText(const QString& text);

    // Adds a chip unless the recipient is there already. A user missing from
    // the user table shows as an invited person when the contact carries an
    // e-mail address; a group missing from the group table is not added.
    void addContact(const KivoContact& contact);
    // Removes every chip, the typed text and the custom roles.
    void clear();
    QSet<QString> kivoIds() const;
    // With one recipient, that recipient; empty when there is none.
    QString firstKivoId() const;
    // The user's or else the group's display name of firstKivoId(); empty when neither is stored.
    QString firstDisplayName() const;

    // Chips without close marks, no entry line.
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return m_readOnly; }
    // Compact chips.
    void setMiniMode(bool mini);
    bool isMiniMode() const { return m_miniMode; }
    // 0 for no limit. At the limit the entry line goes; with a limit of 1 the
    // field is one row high.
    void setMaxContactCount(int count);
    int maxContactCount() const { return m_maxContactCount; }
    void setFilterOutMyself(bool filterOut);
    // Background of chips added from now on.
    void setButtonBackgroundColor(const QString& color);
    // A role text shown under a user's chip instead of the profession.
    void setCustomRolesPerKivoId(const QMap<QString, QString>& roles);
    // Follows the web client's user-list changes; only the first client counts.
    void setWebClient(WebClient* client);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Width as given; the height of the rows the chips take at that size.
    QSize anySizeHint(const QSize& size) const;

    ContactLineEdit* lineEdit() const { return m_lineEdit; }
    FlowLayout* flowLayout() const { return m_layout; }
    KexiCompleter* completer() const { return m_completer; }
    QList<AvatarWidget*> chips() const;

signals:
    // A user with a kivo id became a chip (picked, recognised or added by
    // the caller).
    void userAdded(const QString& kivoId);

public slots:
    void onUsersAddedOrRemoved();
    void onItemButtonClicked();
    void onCompleterActivated(const QModelIndex& index);
    void onTextEdited(const QString& text);
    void onUsersChanged(const QList<KivoUser>& users);
    void resizeSelf();
    void ensureLineEditVisible();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool matchesCompletion(const QString& text, KivoUser* user) const;
    bool rejectPagerUser(const KivoUser& user);
    void addRecognisedNames();
    void setCustomRole(AvatarWidget* chip, const QString& kivoId);
    void removeChip(AvatarWidget* chip);
    bool limitReached() const;

    QWidget* m_container = nullptr;
    FlowLayout* m_layout = nullptr;
    ContactLineEdit* m_lineEdit = nullptr;
    KivoUserListModel* m_candidateModel = nullptr;
    KexiCompleter* m_completer = nullptr;
    bool m_readOnly = false;
    bool m_miniMode = true;
    int m_maxContactCount = 0;
    QString m_buttonBackgroundColor = QStringLiteral("#EBECF0");
    QMap<QString, QString> m_customRoles;
    int m_maxRows = 3;
    // The id each chip was added under: an invited person's chip shows no
    // user, so the tile itself cannot tell it.
    QHash<const AvatarWidget*, QString> m_chipIds;
};
