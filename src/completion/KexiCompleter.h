#pragma once

#include <QObject>
#include <QRect>
#include <QStringList>

#include <memory>

class QAbstractItemModel;
class QAbstractItemView;
class QItemSelection;
class QModelIndex;
class KexiCompleterPrivate;

// Offers completions for an input widget from an item model, in a popup list
// or inline. Rows match the typed prefix by its beginning, anywhere in their
// text (substring completion) or by a pattern in which "%1" stands for the
// trimmed prefix (pattern completion); the typed text is taken literally,
// never as pattern syntax. The user's choice is reported through activated()
// and highlighted().
//
// GUI thread only.
class KexiCompleter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString completionPrefix READ completionPrefix WRITE setCompletionPrefix)
    Q_PROPERTY(ModelSorting modelSorting READ modelSorting WRITE setModelSorting)
    Q_PROPERTY(CompletionMode completionMode READ completionMode WRITE setCompletionMode)
    Q_PROPERTY(int completionColumn READ completionColumn WRITE setCompletionColumn)
    Q_PROPERTY(int completionRole READ completionRole WRITE setCompletionRole)
    Q_PROPERTY(int maxVisibleItems READ maxVisibleItems WRITE setMaxVisibleItems)
    Q_PROPERTY(Qt::CaseSensitivity caseSensitivity READ caseSensitivity WRITE setCaseSensitivity)
    Q_PROPERTY(bool substringCompletion READ substringCompletion WRITE setSubstringCompletion)
    Q_PROPERTY(bool wrapAround READ wrapAround WRITE setWrapAround)

public:
    enum CompletionMode { PopupCompletion = 0, UnfilteredPopupCompletion = 1, InlineCompletion = 2 };
    Q_ENUM(CompletionMode)
    // How the source is sorted, which decides whether a binary search may
    // find its prefix matches.
    enum ModelSorting { UnsortedModel = 0, CaseSensitivelySortedModel = 1, CaseInsensitivelySortedModel = 2 };
    Q_ENUM(ModelSorting)

    explicit KexiCompleter(QObject* parent = nullptr);
    explicit KexiCompleter(QAbstractItemModel* model, QObject* parent = nullptr);
    explicit KexiCompleter(const QStringList& list, QObject* parent = nullptr);
    ~KexiCompleter() override;

    void setWidget(QWidget* widget);
    QWidget* widget() const;

    // A previous model that is a child of the completer is deleted.
    void setModel(QAbstractItemModel* model);
    // The shared empty model when none was given; null once the model was destroyed.
    QAbstractItemModel* model() const;
    QAbstractItemModel* completionModel() const;

    void setCompletionMode(CompletionMode mode);
    CompletionMode completionMode() const;

    // Made on first need; null in inline mode.
    QAbstractItemView* popup() const;
    // The completer owns the view from now on.
    void setPopup(QAbstractItemView* view);

    // A negative count is refused with a warning.
    void setMaxVisibleItems(int count);
    int maxVisibleItems() const;
    bool wrapAround() const;

    QString completionPrefix() const;
    // "%1" in the pattern stands for the trimmed completion prefix.
    void setRegExpPattern(const QString& pattern);
    QString regExpPattern() const;
    void setRegExpCompletion(bool on);
    bool regExpCompletion() const;
    void setSubstringCompletion(bool on);
    bool substringCompletion() const;
    void setCaseSensitivity(Qt::CaseSensitivity sensitivity);
    Qt::CaseSensitivity caseSensitivity() const;
    void setModelSorting(ModelSorting sorting);
    ModelSorting modelSorting() const;
    void setCompletionColumn(int column);
    int completionColumn() const;
    void setCompletionRole(int role);
    int completionRole() const;

    bool setCurrentRow(int row);
    int currentRow() const;
    int completionCount() const;
    QModelIndex currentIndex() const;
    QString currentCompletion() const;

    virtual QString pathFromIndex(const QModelIndex& index) const;
    virtual QStringList splitPath(const QString& path) const;

public slots:
    void setCompletionPrefix(const QString& prefix);
    void complete(const QRect& rect = QRect());
    void setWrapAround(bool wrap);

signals:
    void activated(const QString& text);
    void highlighted(const QString& text);
    void activated(const QModelIndex& index);
    void highlighted(const QModelIndex& index);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void _q_complete(const QModelIndex& index);
    void _q_completionSelected(const QItemSelection& selection);
    void _q_autoResizePopup();
    void _q_fileSystemModelDirectoryLoaded(const QString& path);

private:
    void init(QAbstractItemModel* model);

    friend class KexiCompleterPrivate;
    std::unique_ptr<KexiCompleterPrivate> d;
};
