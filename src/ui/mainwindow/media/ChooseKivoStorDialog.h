#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QVBoxLayout;

// The archive destination of an upload when it cannot be told without
// asking: one entry per top-level group of the user with an archive server
// ("Group (server)", by group name), and "Save as default", which stores the
// chosen group once the dialog is accepted. The list is read once, when the
// dialog is made. With nothing to offer, OK stays disabled: accepting an
// empty list would hand the caller an upload without a destination.
//
// GUI thread; reads and writes through kxlib's connection of that thread.
class ChooseKivoStorDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ChooseKivoStorDialog(QWidget* parent = nullptr);
    ~ChooseKivoStorDialog() override;

    // The current entry's archive server and group; empty without one.
    QString selectedKivoStorKivoId() const;
    QString selectedGroupKivoId() const;
    bool isSaveAsDefaultChecked() const;

    // The form, built in code (there is no designer file).
    struct Form
    {
        QVBoxLayout* verticalLayout = nullptr;
        QLabel* label = nullptr;
        QComboBox* comboBox = nullptr;
        QCheckBox* checkBox = nullptr;
        QDialogButtonBox* buttonBox = nullptr; // the dialog's only

        void setupUi(QWidget* owner, const char* context, bool withButtons);
    };
    Form* form() const { return m_form.get(); }

private slots:
    void onAccepted();

private:
    void populateComboBox();
    // Element `index` of the current entry's "group:server".
    QString selectedPart(int index) const;

    std::unique_ptr<Form> m_form;
};

// The same form as a plain widget, without behaviour of its own.
class ChooseKivoStorWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ChooseKivoStorWidget(QWidget* parent = nullptr);
    ~ChooseKivoStorWidget() override;

private:
    std::unique_ptr<ChooseKivoStorDialog::Form> m_form;
};
