#pragma once

#include <QVector>

#include <algorithm>

// A set of source rows: an explicit list in source order, or a contiguous
// range (empty when it ends before it starts).
class KexiIndexMapper
{
public:
    KexiIndexMapper() = default;
    explicit KexiIndexMapper(QVector<int> rows) : isList(true), rowList(std::move(rows)) {}
    KexiIndexMapper(int from, int to) : rangeFrom(from), rangeTo(to) {}

    int count() const { return isList ? rowList.size() : std::max(0, rangeTo - rangeFrom + 1); }
    int at(int i) const { return isList ? rowList.at(i) : rangeFrom + i; }
    // Lists hold rows in source order, so a binary search finds one.
    int indexOf(int row) const
    {
        if (!isList)
            return row < rangeFrom || row > rangeTo ? -1 : row - rangeFrom;
        const auto it = std::lower_bound(rowList.cbegin(), rowList.cend(), row);
        return it != rowList.cend() && *it == row ? int(it - rowList.cbegin()) : -1;
    }
    int first() const { return isList ? rowList.first() : rangeFrom; }
    int last() const { return isList ? rowList.last() : rangeTo; }
    bool isEmpty() const { return count() == 0; }
    void append(int row) { rowList.append(row); }
    int cost() const { return rowList.size() + 2; }

    bool isList = false;
    QVector<int> rowList;
    int rangeFrom = 0;
    int rangeTo = -1;
};

// One result of matching a key: the matching rows, the first row whose text
// equals the key, and whether the scan stopped before the last row.
struct KexiMatchData
{
    KexiMatchData() = default;
    KexiMatchData(KexiIndexMapper rows, int exactMatch, bool isPartial)
        : indices(std::move(rows)), exactMatchIndex(exactMatch), partial(isPartial)
    {
    }

    bool isValid() const { return !indices.isEmpty(); }

    KexiIndexMapper indices;
    int exactMatchIndex = -1;
    bool partial = false;
};
