#include "ui/models/ContactListViewDelegate.h"

#include "ui/models/UserListModel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>

#include <cstdlib>

// Colours read as #rrggbb in failures.
void PrintTo(const QColor& colour, std::ostream* out)
{
    *out << colour.name(QColor::HexArgb).toStdString();
}

namespace kivo::test {
namespace {

const QColor selection(0x00, 0x74, 0xA7);

// One row painted by the delegate on white, `height` high and 300 wide.
class RowPainting : public ::testing::Test
{
protected:
    QImage paint(const UserListModel::RowData& row, bool selected = false, int height = 60)
    {
        QStandardItemModel model(1, 1);
        model.setData(model.index(0, 0), row.displayName);
        model.setData(model.index(0, 0), QVariant::fromValue(row), Qt::UserRole + 1);
        QImage image(300, height, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 300, height);
        option.font = QApplication::font();
        option.state = QStyle::State_Enabled | (selected ? QStyle::State_Selected : QStyle::State_None);
        delegate.paint(&painter, option, model.index(0, 0));
        painter.end();
        return image;
    }

    static UserListModel::RowData contact(int presence)
    {
        UserListModel::RowData row;
        row.type = UserListModel::UserRow;
        row.kivoId = QStringLiteral("u-a");
        row.displayName = QStringLiteral("Alder, Ann");
        row.profession = QStringLiteral("Nurse");
        row.presenceStatus = KivoUser::PresenceStatus(presence);
        row.presenceText = KivoUser::presenceToString(KivoUser::PresenceStatus(presence), QString());
        return row;
    }

    static QColor at(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }
    // Within what the antialiased edge of a clip leaves.
    static bool nearly(const QColor& a, const QColor& b)
    {
        return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
               std::abs(a.blue() - b.blue()) < 12;
    }

    ContactListViewDelegate delegate;
};

// The dot at the picture's lower right (its centre at 48, 48) takes the
// colour of the presence.
TEST_F(RowPainting, ThePresenceDotHasThePresenceColour)
{
    const struct
    {
        int presence;
        QColor colour;
    } cases[] = {
        {KivoUser::Online, QColor(0x1E, 0xD2, 0x00)},     {KivoUser::Away, QColor(0xF5, 0x80, 0x25)},
        {KivoUser::DoNotDisturb, QColor(0xFF, 0x00, 0x00)}, {KivoUser::Pager, QColor(0x00, 0x20, 0x49)},
        {KivoUser::Offline, QColor(0xAD, 0xAD, 0xAD)},     {KivoUser::Invisible, QColor(0xAD, 0xAD, 0xAD)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(at(paint(contact(c.presence)), 48, 48), c.colour) << c.presence;
}

// A selected row is a band whose left end is round around the picture, with
// a white ring around the picture.
TEST_F(RowPainting, ASelectedRowIsABandRoundAtTheLeft)
{
    const QImage plain = paint(contact(KivoUser::Online));
    const QImage selected = paint(contact(KivoUser::Online), true);
    EXPECT_EQ(at(plain, 250, 2), QColor(Qt::white));
    EXPECT_EQ(at(selected, 250, 2), selection);
    EXPECT_EQ(at(selected, 250, 57), selection);
    EXPECT_TRUE(nearly(at(selected, 1, 1), Qt::white)); // outside the round end
    EXPECT_TRUE(nearly(at(selected, 30, 4), Qt::white)); // the ring above the picture
    EXPECT_EQ(at(selected, 48, 48), QColor(0x1E, 0xD2, 0x00));
}

TEST_F(RowPainting, SeparatorsAndCheckBoxes)
{
    UserListModel::RowData separator;
    separator.type = UserListModel::SeparatorRow;
    separator.displayName = QStringLiteral("Selected");
    EXPECT_EQ(at(paint(separator), 5, 30), QColor(0xE5, 0xE5, 0xE5));
    EXPECT_EQ(at(paint(separator), 295, 55), QColor(0xE5, 0xE5, 0xE5));

    // The box stands at the right edge, vertically centred.
    const QPixmap box = ContactListViewDelegate::checkBoxUncheckedPixmap();
    const QPoint inside(299 - box.width() + 7, (60 - box.height()) / 2 + 6);
    delegate.setCheckBoxesVisible(true);
    UserListModel::RowData row = contact(KivoUser::Online);
    EXPECT_EQ(at(paint(row), inside.x(), inside.y()), QColor(Qt::white));
    row.checked = true;
    EXPECT_EQ(at(paint(row), inside.x(), inside.y()), selection);
    // The text makes way for the box: a long name stops before it.
    row.displayName = QString(80, QLatin1Char('W'));
    const QImage withBox = paint(row);
    for (int x = 299 - box.width(); x < 300; ++x)
        EXPECT_NE(at(withBox, x, 10), QColor(Qt::black)) << x;
}

// Join or leave, then the chat bubble, in 20-pixel cells at the right edge.
TEST_F(RowPainting, GroupIconsSitAtTheRightEdge)
{
    delegate.setGroupModel(true);
    UserListModel::RowData group;
    group.type = UserListModel::GroupRow;
    group.kivoId = QStringLiteral("g-1");
    group.displayName = QStringLiteral("Cardiology");
    group.openMembership = true;
    group.belongs = true;
    group.canMessage = true;
    const QImage both = paint(group, false, 30);
    const QColor leave(0xC0, 0x39, 0x2B);
    EXPECT_EQ(at(both, 299 - 40 + 7, 11), leave);
    EXPECT_EQ(at(both, 299 - 20 + 10, 13), selection);
    group.hasPagerOnlyUser = true;
    group.belongs = false;
    const QImage pager = paint(group, false, 30);
    EXPECT_EQ(at(pager, 299 - 40 + 7, 11), QColor(0x3A, 0xA6, 0x3F)); // join
    EXPECT_EQ(at(pager, 299 - 20 + 10, 13), QColor(0xF5, 0x80, 0x25));
    group.openMembership = false;
    group.hasPagerOnlyUser = false;
    group.canMessage = false;
    EXPECT_EQ(ContactListViewDelegate::groupIcons(group).size(), 0);
    group.canBroadcast = true;
    EXPECT_EQ(ContactListViewDelegate::groupIcons(group).size(), 1);
    EXPECT_EQ(delegate.sizeHint(QStyleOptionViewItem(), QModelIndex()).height(), 30);
    delegate.setGroupModel(false);
    EXPECT_EQ(delegate.sizeHint(QStyleOptionViewItem(), QModelIndex()).height(), 60);
}

} // namespace
} // namespace kivo::test
