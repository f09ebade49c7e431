#pragma once

#include "models/KivoUser.h"

#include <QLineEdit>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>

class KexiCompleter;
class KivoUserListModel;
class WebClient;

// The entry line of the recipient field: the user types part of a name, and
// the completer offers the people whose names have a word beginning with it.
// The people come from the local user table, read when the line first takes
// the focus and again only after the web client reported changed users. It keeps the ids of the field's
// chips, so nobody is offered twice.
class ContactLineEdit : public QLineEdit
{
public:
    explicit ContactLineEdit(QWidget* parent = nullptr);
    ~ContactLineEdit() override;

    // The completer and its model belong to the field; the line uses them.
    void attachCompleter(KexiCompleter* completer, KivoUserListModel* candidateModel);
    KexiCompleter* contactCompleter() const;

    // Completes the typed text and opens the popup over the people found, as
    // wide as the field, the first of them current; the key plays no part.
    void complete(int key);
    // The user table is read again at the next completion, which runs at
    // once while the popup shows or the line has the focus.
    void refreshCompletion();
    // The users offered now, in popup order.
    QList<KivoUser> candidates() const;
    // Whether the people to offer have been read since the last change.
    bool candidatesLoaded() const;

    // The ids of the field's chips. filter() is true only for an id not there yet.
    bool filter(const QString& id);
    void unfilter(const QString& id);
    void clearFilter();
    QSet<QString> filteredKivoIds() const;
    // Whether the signed-in user is left out of the offers (on at first).
    void setFilterOutMyself(bool filterOut);

    // The first user the field may offer whose display name is `name`,
    // ignoring case; an empty user when none.
    KivoUser userForDisplayNameExceptFiltered(const QString& name) const;
    // The user of a row of the popup; an empty user for a row out of range.
    KivoUser userForCompletionRow(int row) const;

    // A picked row's text goes into the line while connected.
    void connectCompleter();
    void disconnectCompleter();

    // Null when none was set or it went away.
    WebClient* webClient() const;
    void setWebClient(WebClient* client);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    bool popupVisible() const;
    void hidePopup();
    void loadCandidates() const;
    void takeCandidates(int generation, const QList<KivoUser>& users);
    void updateUnoffered() const;
    void handleReturn(QKeyEvent* event);
    void searchServer(const QString& text, const QStringList& words);

    class Private;
    std::unique_ptr<Private> d;
};
