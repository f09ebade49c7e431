/*
 * Holds the pointers to the widgets of the patient search form, so that its user can reach them by
 * member. They are null until setupUi() has run; from then on the form owns the widgets through
 * Qt's parent chain, and the pointers must not be used after it is gone.
 */
#pragma once

// Forward declarations suffice for pointers; a source that calls into a widget includes its
// header.
class QCheckBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QWidget;
class DateEdit;

// The child widgets of the patient search form. Their object names are part
// of the form's interface: host dialogs style the embedded form by them.
class Ui_SearchPatientsWidget
{
public:
    QVBoxLayout* verticalLayout_3 = nullptr;
    QWidget* searchFieldsWidget = nullptr;
    QGridLayout* gridLayout = nullptr;
    QLineEdit* lastNameLineEdit = nullptr;
    QLineEdit* firstNameLineEdit = nullptr;
    DateEdit* dobLineEdit = nullptr;
    QLineEdit* mrnLineEdit = nullptr;
    DateEdit* lastVisitLineEdit = nullptr;
    QCheckBox* myPatientsOnlyCheckBox = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* searchButton = nullptr;
    QPushButton* clearButton = nullptr;
    QStackedWidget* stackedWidget = nullptr;
    QWidget* blankPage = nullptr;
    QWidget* searchResultsPage = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* foundLabel = nullptr;
    QListWidget* listWidget = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QPushButton* chooseSelectedButton = nullptr;
    QPushButton* loadNextPageButton = nullptr;
    QWidget* searchInProgressPage = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QLabel* label_2 = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QPushButton* cancelSearchButton = nullptr;

    // Must run before any member is used; `form` must not be null.
    void setupUi(QWidget* form);
};
