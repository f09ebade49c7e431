#pragma once

#include <QAbstractProxyModel>

#include <memory>

class KexiCompleterPrivate;
class KexiCompletionEngine;

// A flat proxy that lists the source rows matching the completer's prefix
// (or every row under the current parent when unfiltered). Matches are found
// lazily: a filtering pass finds one, and more are found when a row, a count
// or a current row needs them.
//
// GUI thread only.
class KexiCompletionModel : public QAbstractProxyModel
{
    Q_OBJECT

public:
    KexiCompletionModel(KexiCompleterPrivate* owner, QObject* parent);
    ~KexiCompletionModel() override;

    // Replaces the engine by the one the completer's settings call for; the
    // old one's cache and parts go with it.
    void createEngine();
    void setFiltered(bool filtered);
    bool isFiltered() const { return !showAll; }
    void filter(const QStringList& parts);
    int completionCount() const;
    int currentRow() const;
    bool setCurrentRow(int row);
    QModelIndex currentIndex(bool sourceIndex) const;
    KexiCompletionEngine* completionEngine() const { return engine.get(); }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void setSourceModel(QAbstractItemModel* model) override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;

signals:
    void rowsAdded();

public slots:
    void invalidate();
    void rowsInserted();
    void modelDestroyed();

private:
    void resetModel();

    KexiCompleterPrivate* owner;
    std::unique_ptr<KexiCompletionEngine> engine;
    bool showAll = false;

    friend class KexiCompletionEngine;
    friend class QSortedModelEngine;
    friend class QUnsortedModelEngine;
};
