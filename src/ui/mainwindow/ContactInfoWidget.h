#pragma once

#include <QMap>
#include <QPixmap>
#include <QWidget>

#include <memory>
#include <string>

namespace Ui {
class ContactInfoWidget;
}
namespace fhir {
struct Patient;
}
class ElidedLabel;
class KivoGroup;
class KivoUser;
class QLabel;

// The details panel above an empty conversation: for a user, a group or role,
// or a patient. A header with the picture, the name, a title line, the
// favourite star (users only), a switch that shows or hides the details and a
// close button; below it caption–value rows, of which only the filled ones
// show.
class ContactInfoWidget : public QWidget
{
    Q_OBJECT
public:
    enum DisplayCategory { UserCategory = 1, GroupCategory = 2, PatientCategory = 3 };

    struct RowTuple
    {
        DisplayCategory category;
        ElidedLabel* value;
        QLabel* caption;
        QWidget* separator;

        void setVisible(bool visible) const;
    };

    // The captions in table order; a row's index selects its caption.
    static const QStringList& captions();
    static constexpr int avatarSize = 62;

    explicit ContactInfoWidget(QWidget* parent = nullptr);
    ~ContactInfoWidget() override;

    void setUser(const KivoUser& user);
    void setGroup(const KivoGroup& group);
    // The patient's demographics, contact details and identifiers; the
    // photo when its bytes are a picture.
    void setPatient(const fhir::Patient& patient);

    void setDetailsVisible(bool visible);
    bool detailsVisible() const;
    void setUserFavorite(bool favorite);
    // Hides every row and clears its value, whatever the category.
    void setDisplayCategory(DisplayCategory category);
    void clearAllRows();

    // Sets the row's value; the row shows exactly when the value is not empty.
    void setRowValue(const QString& caption, const QString& text);
    void setRowValue(int index, const QString& text);
    void setRowValue(int index, const std::string& text);

    void addRow(DisplayCategory category, QLabel* caption, ElidedLabel* value, QWidget* separator);
    void addRow(DisplayCategory category, const QString& caption, const QString& value);

    // Address on the first line; city, state and zip, those that are set, on
    // the second, joined by ", ".
    static QString formatWorkLocation(const KivoUser& user);
    // The user's subgroups (groups with a parent) by display name, one a line,
    // read on the default connection.
    static QString formatGroups(const KivoUser& user);
    static QString patientTitle(const QString& genderWord, int age);

    QString kivoId() const { return m_kivoId; }
    // The row of a caption; null members when there is none.
    RowTuple row(const QString& caption) const;
    Ui::ContactInfoWidget* form() const { return ui.get(); }

signals:
    void closeClicked();

private slots:
    void onShowHideDetailsClicked();
    void onFavoriteButtonClicked();
    void onUserFavoriteChanged(const QString& kivoId, bool favorite);
    void onAvatarAvailable(const QString& kivoId);

private:
    void hideAndClearRows();
    void connectFavourites();
    void settleSize();
    void showUserAvatar();

    std::unique_ptr<Ui::ContactInfoWidget> ui;
    QString m_kivoId;
    // Counts what was shown (a user, a group, a patient): a picture decoded
    // later goes only where its owner still shows.
    quint64 m_shown = 0;
    // The shown user's picture and presence; no URL for a group or patient.
    QString m_avatarUrl;
    int m_presence = 0;
    bool m_detailsHiddenForGroup = false;
    QMap<QString, RowTuple> m_rows;
};
