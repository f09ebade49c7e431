#pragma once

#include "models/KivoUser.h"

#include <QSet>
#include <QString>
#include <QWidget>

class QCompleter;
class QStandardItemModel;
class SearchLineEdit;
class WebClient;

// The away-message editor's one forwarding contact: a search field that offers
// stored users by name and keeps the one picked. It stands where the recipient
// field with contact chips (ContactTextEdit, limited to one contact) goes, and
// offers the same few operations, so that field can take its place.
class ForwardingContactField : public QWidget
{
    Q_OBJECT
public:
    explicit ForwardingContactField(QWidget* parent = nullptr);

    // Answers of the recipient field that mean nothing for one contact.
    void setMaxContactCount(int) {}
    void setMiniMode(bool) {}
    void setWebClient(WebClient*) {}

    void setPlaceholderText(const QString& text);
    // The contact: a user's kivo id, shown by the user's name.
    void addContact(const KivoUser& user);
    void clear();
    QSet<QString> kivoIds() const;
    QString text() const;
    SearchLineEdit* lineEdit() const { return m_lineEdit; }
    QCompleter* completer() const { return m_completer; }

private:
    void onTextEdited(const QString& text);
    void onCompleterActivated(const QModelIndex& index);

    SearchLineEdit* m_lineEdit;
    QCompleter* m_completer;
    QStandardItemModel* m_candidates;
    QString m_kivoId;
};
