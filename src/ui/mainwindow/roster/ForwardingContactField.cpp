/*
 * Suggests stored users as the user types and remembers the id of the one picked. Each edit
 * forgets the earlier pick, refills the candidate model from KivoUserDao and opens or hides the
 * popup; picking a candidate leads through onCompleterActivated() to addContact(). Whether a
 * contact is chosen depends on m_kivoId alone, so text() can hold a half-typed name while
 * kivoIds() is empty.
 */
#include "ui/mainwindow/roster/ForwardingContactField.h"

#include "dao/KivoUserDao.h"
#include "widget/SearchLineEdit.h"
#include "widget/WidgetResources.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QSqlDatabase>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

constexpr int maxCandidates = 15;
constexpr int kivoIdRole = Qt::UserRole + 1;

} // namespace

ForwardingContactField::ForwardingContactField(QWidget* parent)
    : QWidget(parent)
    , m_lineEdit(new SearchLineEdit(this))
    , m_completer(new QCompleter(this))
    , m_candidates(new QStandardItemModel(this))
{
    WidgetResources::ensureRegistered();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_lineEdit);
    setFocusProxy(m_lineEdit);
    m_lineEdit->setStyleSheet(QStringLiteral(
        "SearchLineEdit { padding-right: 20px; } "
        "SearchLineEdit QToolButton { border: none; background: transparent; "
        "image: url(:/gfx/widgets/lineedit/clear.png); }"));
    // The table has chosen the candidates already; the popup shows them all.
    m_completer->setModel(m_candidates);
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    // With setWidget() the line edit does not drive the completer by itself: onTextEdited() has to
    // open the popup, and onCompleterActivated() has to write the name.
    m_completer->setWidget(m_lineEdit);
    // textEdited is emitted for the user's typing but not for setText(). With textChanged,
    // addContact() would lose the id it has just stored.
    connect(m_lineEdit, &QLineEdit::textEdited, this, &ForwardingContactField::onTextEdited);
    connect(m_completer, QOverload<const QModelIndex&>::of(&QCompleter::activated), this,
            &ForwardingContactField::onCompleterActivated);
}

void ForwardingContactField::setPlaceholderText(const QString& text)
{
    m_lineEdit->setPlaceholderText(text);
}

void ForwardingContactField::addContact(const KivoUser& user)
{
    m_kivoId = user.kivoId;
    m_lineEdit->setText(user.displayName());
}

void ForwardingContactField::clear()
{
    m_kivoId.clear();
    m_lineEdit->clear();
    m_candidates->clear();
}

QSet<QString> ForwardingContactField::kivoIds() const
{
    return m_kivoId.isEmpty() ? QSet<QString>() : QSet<QString>{m_kivoId};
}

QString ForwardingContactField::text() const
{
    return m_lineEdit->text();
}

void ForwardingContactField::onTextEdited(const QString& text)
{
    // A name typed over the chosen one no longer names that contact.
    m_kivoId.clear();
    m_candidates->clear();
    // Extra blanks vanish: "  ann   lee " gives the words "ann" and "lee", and blank text gives an
    // empty list.
    const QStringList words = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString myKivoId = KivoUserDao::myKivoId();
    // Asks for one more than is shown, 16 for 15, because the user's own entry is skipped. If it
    // is not among them, the row count test drops the sixteenth.
    for (const KivoUser& user : KivoUserDao::getAutoCompletionList(words, QSqlDatabase::database(),
                                                                   maxCandidates + 1)) {
        if (user.kivoId == myKivoId || m_candidates->rowCount() == maxCandidates)
            continue;
        auto* item = new QStandardItem(user.displayName());
        item->setData(user.kivoId, kivoIdRole);
        m_candidates->appendRow(item);
    }
    if (m_candidates->rowCount() > 0)
        m_completer->complete();
    else
        m_completer->popup()->hide();
}

void ForwardingContactField::onCompleterActivated(const QModelIndex& index)
{
    // The item holds only name and id, so the full user is read again. If no user with an id comes
    // back, the field stays as it was.
    KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, index.data(kivoIdRole).toString(),
                                             QSqlDatabase::database());
    if (!user.kivoId.isEmpty())
        addContact(user);
}
