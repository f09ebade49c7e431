/*
 * Builds the widget tree of the patient search form in code: a grid of criteria, a row with Search
 * and Clear, and below them a stack of three pages for blank, results and progress. setupUi()
 * creates each widget, names it through the small helpers and stores its pointer in the class.
 * Qt's parent chain owns everything, so nothing is deleted here. The code that uses the form
 * switches the pages; this only sets the one it starts on.
 */
#include "ui/fhir/SearchPatientsWidgetForm.h"

#include "widget/DateEdit.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Hands the same pointer back with its concrete type, so that creating, naming and storing a
// widget fit in one expression.
template<typename T> T* named(T* object, const char* name)
{
    object->setObjectName(QLatin1String(name));
    return object;
}

// The placeholder is the field's only caption; the form has no labels beside its fields.
QLineEdit* lineEdit(QWidget* parent, const char* name, const QString& placeholder)
{
    auto* edit = named(new QLineEdit(parent), name);
    edit->setPlaceholderText(placeholder);
    return edit;
}

DateEdit* dateEdit(QWidget* parent, const char* name, const QString& placeholder)
{
    auto* edit = named(new DateEdit(parent), name);
    edit->setPlaceholderText(placeholder);
    return edit;
}

} // namespace

// Meant to run once on a given form: a widget takes only one top-level layout, and a second run
// would overwrite the stored pointers.
void Ui_SearchPatientsWidget::setupUi(QWidget* form)
{
    // A name the host gave beforehand is kept, so its style rules still match.
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("SearchPatientsWidget"));
    form->resize(498, 425);
    form->setWindowTitle(QStringLiteral("Search Patients"));
    // Constructed with the form as parent, the layout installs itself as the form's own.
    verticalLayout_3 = named(new QVBoxLayout(form), "verticalLayout_3");
    // No margins of its own, so the form lines up with whatever a host embeds it in.
    verticalLayout_3->setContentsMargins(0, 0, 0, 0);

    // One container for all six criteria, so that enabling or disabling it covers them together.
    searchFieldsWidget = named(new QWidget(form), "searchFieldsWidget");
    gridLayout = named(new QGridLayout(searchFieldsWidget), "gridLayout");
    gridLayout->setContentsMargins(0, 0, 0, 0);
    // Qt's default tab order follows creation: these six are created in the order they are read in
    // the grid, row by row from the left.
    lastNameLineEdit = lineEdit(searchFieldsWidget, "lastNameLineEdit", QStringLiteral("Last Name"));
    firstNameLineEdit = lineEdit(searchFieldsWidget, "firstNameLineEdit", QStringLiteral("First Name"));
    dobLineEdit = dateEdit(searchFieldsWidget, "dobLineEdit", QStringLiteral("DOB (mm/dd/yyyy)"));
    mrnLineEdit = lineEdit(searchFieldsWidget, "mrnLineEdit", QStringLiteral("MRN/Visit ID"));
    lastVisitLineEdit =
        dateEdit(searchFieldsWidget, "lastVisitLineEdit", QStringLiteral("Last Visit (mm/dd/yyyy)"));
    myPatientsOnlyCheckBox = named(new QCheckBox(QStringLiteral("My Patients Only"), searchFieldsWidget),
                                   "myPatientsOnlyCheckBox");
    gridLayout->addWidget(lastNameLineEdit, 0, 0);
    gridLayout->addWidget(firstNameLineEdit, 0, 1);
    gridLayout->addWidget(dobLineEdit, 1, 0);
    gridLayout->addWidget(mrnLineEdit, 1, 1);
    gridLayout->addWidget(lastVisitLineEdit, 2, 0);
    gridLayout->addWidget(myPatientsOnlyCheckBox, 2, 1);
    verticalLayout_3->addWidget(searchFieldsWidget);

    // Created without a parent; addLayout() below makes it part of the form's layout, which then
    // owns it.
    horizontalLayout = named(new QHBoxLayout(), "horizontalLayout");
    searchButton = named(new QPushButton(QStringLiteral("Search"), form), "searchButton");
    clearButton = named(new QPushButton(QStringLiteral("Clear"), form), "clearButton");
    horizontalLayout->addWidget(searchButton);
    // The expanding spacer holds Search at the left edge and Clear at the right. The layout owns
    // the item.
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontalLayout->addWidget(clearButton);
    verticalLayout_3->addLayout(horizontalLayout);

    stackedWidget = named(new QStackedWidget(form), "stackedWidget");
    // The pages are created without a parent too; addWidget() hands them to the stack.
    blankPage = named(new QWidget(), "blankPage");
    stackedWidget->addWidget(blankPage);

    searchResultsPage = named(new QWidget(), "searchResultsPage");
    verticalLayout = named(new QVBoxLayout(searchResultsPage), "verticalLayout");
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    foundLabel = named(new QLabel(QStringLiteral("Found: 0"), searchResultsPage), "foundLabel");
    listWidget = named(new QListWidget(searchResultsPage), "listWidget");
    // With at most one row selected, taking the first of selectedItems() is unambiguous.
    listWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    horizontalLayout_2 = named(new QHBoxLayout(), "horizontalLayout_2");
    chooseSelectedButton =
        named(new QPushButton(QStringLiteral("Choose Selected Patient"), searchResultsPage), "chooseSelectedButton");
    loadNextPageButton =
        named(new QPushButton(QStringLiteral("Load More Results"), searchResultsPage), "loadNextPageButton");
    horizontalLayout_2->addWidget(chooseSelectedButton);
    // Keeps the two buttons at their own edges even when one of them is hidden.
    horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontalLayout_2->addWidget(loadNextPageButton);
    verticalLayout->addWidget(foundLabel);
    verticalLayout->addWidget(listWidget);
    verticalLayout->addLayout(horizontalLayout_2);
    stackedWidget->addWidget(searchResultsPage);

    // Cancel sits on this page, outside the fields and buttons that are disabled during a search,
    // so it can be clicked while one runs.
    searchInProgressPage = named(new QWidget(), "searchInProgressPage");
    verticalLayout_2 = named(new QVBoxLayout(searchInProgressPage), "verticalLayout_2");
    label_2 = named(new QLabel(QStringLiteral("Searching..."), searchInProgressPage), "label_2");
    label_2->setAlignment(Qt::AlignCenter);
    horizontalLayout_3 = named(new QHBoxLayout(), "horizontalLayout_3");
    horizontalLayout_3->setContentsMargins(0, 16, 0, 0);
    cancelSearchButton = named(new QPushButton(QStringLiteral("Cancel"), searchInProgressPage), "cancelSearchButton");
    cancelSearchButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    // A matching spacer on either side centres the button.
    horizontalLayout_3->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontalLayout_3->addWidget(cancelSearchButton);
    horizontalLayout_3->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // Together with its counterpart at the bottom this centres the label and button vertically; 85
    // and 84 are only preferred heights, as both may grow.
    verticalLayout_2->addItem(new QSpacerItem(20, 85, QSizePolicy::Minimum, QSizePolicy::Expanding));
    verticalLayout_2->addWidget(label_2);
    verticalLayout_2->addLayout(horizontalLayout_3);
    verticalLayout_2->addItem(new QSpacerItem(20, 84, QSizePolicy::Minimum, QSizePolicy::Expanding));
    stackedWidget->addWidget(searchInProgressPage);

    verticalLayout_3->addWidget(stackedWidget);
    // The pages are switched by widget pointer, not by index, so their order in the stack does not
    // matter to callers.
    stackedWidget->setCurrentWidget(blankPage);
}
