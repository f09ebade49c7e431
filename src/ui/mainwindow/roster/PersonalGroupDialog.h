#pragma once

#include <QDialog>
#include <QString>
#include <QVariant>
#include <QVector>

class QToolButton;
class UserListModel;
class Ui_PersonalGroupDialog;

// The two-step wizard in which the user creates a personal group (a named
// list of contacts kept only in this device's database) or changes its name
// and members: the name first, then the members ticked in a searchable
// contact list. The group and its members are stored together or not at
// all; a failure is said and the dialog stays open. Names are unique up to
// the case of ASCII letters, for a new group and a renamed one alike.
//
// GUI thread only; it reads and writes through kxlib's connection.
class PersonalGroupDialog : public QDialog
{
    Q_OBJECT

public:
    enum Mode { CreateMode = 0, EditMode = 1 };

    // In edit mode `rowData` is the personal group's row of the roster's
    // group list (its id and name); anything else starts a new group.
    PersonalGroupDialog(QWidget* parent, Mode mode, const QVariant& rowData);
    ~PersonalGroupDialog() override;

    // 0 until the dialog has a stored group.
    int personalGroupId() const { return m_personalGroupId; }
    // Shows the stored group's members ticked.
    void setPersonalGroupId(int id);
    UserListModel* memberListModel() const { return m_memberListModel; }

    // Stores the group, then closes as accepted; stays open after a failure.
    void accept() override;

public slots:
    void onSearchTextEdited(const QString& text);
    void onSearchTextCleared();
    // True when it moved on or stored the group; false after a warning.
    bool onNextClicked();
    void onTabButtonClicked();

private:
    void init(const QVariant& rowData);
    void updateTabButtonIcons();
    // What is wrong with the name as typed; empty when nothing is.
    QString nameError(const QString& name) const;
    void warn(const QString& text);

    Ui_PersonalGroupDialog* ui;
    UserListModel* m_memberListModel;
    QVector<QToolButton*> m_tabButtons;
    int m_personalGroupId = 0;
    Mode m_mode;
    QString m_openedName;
};
