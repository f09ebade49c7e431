/*
 * Connects the picker's search field, category buttons and on/off switch to the emoji grid. The
 * button states hold the current mode: populate() reads the checked button and passes its category
 * to the model, while populateBySearch() unchecks the buttons and has the model search. The two
 * call each other through widget signals when a search ends, so the order of steps inside them
 * matters. A chosen emoji leaves through buttonClicked, and a change of the switch through
 * enableEmoticonsToggled.
 */
#include "ui/mainwindow/emoticons/EmoticonsPopup.h"

#include "ui/mainwindow/emoticons/EmoticonsModel.h"
#include "ui/mainwindow/emoticons/EmoticonsTableView.h"
#include "widget/WidgetResources.h"

#include "ui_EmoticonsPopup.h"

#include <QPushButton>

// Q_INIT_RESOURCE has to be called outside any namespace; the icons live in a
// static library, so they are registered by hand before the form needs them.
static void registerEmoticonsResources()
{
    Q_INIT_RESOURCE(emoticons);
}

namespace {

// The category bar's buttons, left to right, with the categories they show.
struct Category
{
    QPushButton* Ui_EmoticonsPopup::*button;
    const char* name;
};

// The names are passed to the catalogue as category keys, so they must match its spelling. The
// first must also equal smileysCategory in EmoticonsModel.cpp, or the favourites no longer lead
// the list. Member pointers let one static table serve each popup's own form.
const Category categories[] = {
    {&Ui_EmoticonsPopup::smileysEmotionButton, "Smileys & Emotion"},
    {&Ui_EmoticonsPopup::peopleBodyButton, "People & Body"},
    {&Ui_EmoticonsPopup::animalsNatureButton, "Animals & Nature"},
    {&Ui_EmoticonsPopup::foodDrinkButton, "Food & Drink"},
    {&Ui_EmoticonsPopup::travelPlacesButton, "Travel & Places"},
    {&Ui_EmoticonsPopup::activitiesButton, "Activities"},
    {&Ui_EmoticonsPopup::objectsButton, "Objects"},
    {&Ui_EmoticonsPopup::symbolsButton, "Symbols"},
    {&Ui_EmoticonsPopup::flagsButton, "Flags"},
};

} // namespace

EmoticonsPopup::EmoticonsPopup(QWidget* parent)
    : QFrame(parent, Qt::Popup), ui(std::make_unique<Ui_EmoticonsPopup>())
{
    // A static local, so the registration runs once however many pickers are made, and before
    // setupUi() asks for the icons.
    static const bool resourcesRegistered = (registerEmoticonsResources(), true);
    Q_UNUSED(resourcesRegistered)
    // The search field's clear button.
    WidgetResources::ensureRegistered();
    ui->setupUi(this);
    // The selected category is read back from the checked button's tool tip.
    for (const Category& category : categories) {
        QPushButton* button = ui.get()->*category.button;
        button->setToolTip(QString::fromUtf8(category.name));
        connect(button, &QPushButton::clicked, this, &EmoticonsPopup::populate);
    }
    connect(ui->searchLineEdit, &QLineEdit::textChanged, this, &EmoticonsPopup::populateBySearch);
    connect(ui->emoticonsTableView, &EmoticonsTableView::emojiClicked, this, &EmoticonsPopup::buttonClicked);
    // Slots run in the order they were connected: the grid is switched before the signal tells the
    // outside.
    connect(ui->enableCheckBox, &QCheckBox::toggled, this, &EmoticonsPopup::onEnableEmoticonsToggled);
    connect(ui->enableCheckBox, &QCheckBox::toggled, this, &EmoticonsPopup::enableEmoticonsToggled);
}

EmoticonsPopup::~EmoticonsPopup() = default;

EmoticonsTableView* EmoticonsPopup::tableView() const
{
    return ui->emoticonsTableView;
}

void EmoticonsPopup::populate()
{
    // Read before the field is emptied, because clear() runs populateBySearch() with an empty
    // text, which clicks the smileys button and comes back here. With Flags clicked during a
    // search, the grid first loads the smileys; the loop then clicks Flags again, and that call,
    // with the field now empty, loads the flags.
    const QString category = selectedCategoryName();
    if (!ui->searchLineEdit->text().isEmpty()) {
        // Emptying the field goes back to the smileys; the clicked category follows.
        ui->searchLineEdit->clear();
        for (QPushButton* button : ui->tabsWidget->findChildren<QPushButton*>()) {
            if (button->toolTip() == category) {
                button->click();
                break;
            }
        }
        return;
    }
    ui->emoticonsTableView->model()->setSelectedCategory(category);
}

void EmoticonsPopup::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    EmoticonsModel* grid = ui->emoticonsTableView->model();
    // A filled grid is kept as it is. An empty one is loaded again in its current mode, so a
    // search without matches is also repeated.
    if (grid->rowCount() > 0)
        return;
    const QString text = ui->searchLineEdit->text();
    if (text.isEmpty())
        populate();
    else
        grid->performSearch(text);
}

void EmoticonsPopup::populateBySearch(const QString& text)
{
    if (text.isEmpty()) {
        // Has to come before the click, so that checking the smileys button unchecks any other.
        enableAutoExclusive();
        ui->smileysEmotionButton->click();
        return;
    }
    resetCategories();
    ui->emoticonsTableView->model()->performSearch(text);
}

void EmoticonsPopup::onEnableEmoticonsToggled(bool checked)
{
    ui->emoticonsTableView->setEnabled(checked);
}

void EmoticonsPopup::setCheckBoxChecked(bool checked)
{
    ui->enableCheckBox->setChecked(checked);
    // Set directly as well, because toggled is not emitted when the box already has this state.
    ui->emoticonsTableView->setEnabled(checked);
}

bool EmoticonsPopup::isCheckBoxChecked() const
{
    return ui->enableCheckBox->isChecked();
}

void EmoticonsPopup::enableAutoExclusive()
{
    for (QPushButton* button : ui->tabsWidget->findChildren<QPushButton*>())
        button->setAutoExclusive(true);
}

void EmoticonsPopup::resetCategories()
{
    for (QPushButton* button : ui->tabsWidget->findChildren<QPushButton*>()) {
        // Must come first: Qt does not let the checked button of an exclusive group be unchecked.
        button->setAutoExclusive(false);
        button->setChecked(false);
    }
    // With no category remembered, the next click on any button differs from it and reloads the
    // grid.
    ui->emoticonsTableView->model()->setSelectedCategory(QString());
}

QString EmoticonsPopup::selectedCategoryName() const
{
    for (QPushButton* button : ui->tabsWidget->findChildren<QPushButton*>()) {
        // A doubled ampersand is made single, since the result is used as a category name and
        // compared with the buttons' tool tips.
        if (button->isChecked())
            return button->toolTip().replace(QLatin1String("&&"), QLatin1String("&"));
    }
    return QString();
}
