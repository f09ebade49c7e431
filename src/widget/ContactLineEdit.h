#pragma once

#include "models/KivoUser.h"

#include <QLineEdit>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>

class QCompleter;
class KivoUserListModel;
class WebClient;

// The entry line of the recipient field: the user types a name, the local
// user table is asked for matching people, and the completer offers them.
// It keeps the ids of the field's chips, so nobody is offered twice.
class ContactLineEdit : public QLineEdit
{
public:
    static const int maxCandidates = 15;

    explicit ContactLineEdit(QWidget* parent = nullptr);
    ~ContactLineEdit() override;

    // The completer and its model belong to the field; the line uses them.
    void attachCompleter(QCompleter* completer, KivoUserListModel* candidateModel);
    QCompleter* contactCompleter() const;

    // Asks the user table for the typed words (only when they changed) and
    // opens the popup over what it offers, as wide as the field; the key
    // plays no part. At most maxCandidates are offered.
    void complete(int key);
    // Forgets the last words, so the next completion asks again; completes at
    // once while the popup shows or the line has the focus.
    void refreshCompletion();
    // The users offered by the last query, in popup order.
    QList<KivoUser> candidates() const;

    // The ids of the field's chips. filter() is true only for an id not there yet.
    bool filter(const QString& id);
    void unfilter(const QString& id);
    void clearFilter();
    QSet<QString> filteredKivoIds() const;
    // Whether the signed-in user is left out of the offers (on at first).
    void setFilterOutMyself(bool filterOut);

    // The first candidate whose display name is `name`, ignoring case, and who
    // is not a chip yet; an empty user when none.
    KivoUser userForDisplayNameExceptFiltered(const QString& name) const;
    // An empty user for a row out of range.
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
    void handleReturn(QKeyEvent* event);
    void searchServer(const QString& text, const QStringList& words);

    class Private;
    std::unique_ptr<Private> d;
};
