/*
 * Serves keyed rows to Qt views as a flat list and turns each new list into the removals, moves,
 * inserts and data changes that lead to it, instead of a model reset. setRows() edits m_rows
 * between the matching begin and end calls; the readers look rows up there, and the constructor's
 * role names label the value columns by position.
 */
#include "Lumbrel/KeyedListModel.h"

namespace Lumbrel {

KeyedListModel::KeyedListModel(QList<QByteArray> roleNames, QObject* parent)
    : QAbstractListModel(parent), m_roleNames(std::move(roleNames))
{
}

int KeyedListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant KeyedListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    // Column 0 is Qt::UserRole + 1, as in roleNames(); a built-in role such as Qt::DisplayRole (0)
    // gives a negative column and so an empty value.
    const int column = role - (Qt::UserRole + 1);
    const QVariantList& values = m_rows.at(index.row()).values;
    if (column < 0 || column >= values.size()) {
        return {};
    }
    return values.at(column);
}

QHash<int, QByteArray> KeyedListModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < m_roleNames.size(); ++i) {
        names.insert(Qt::UserRole + 1 + i, m_roleNames.at(i));
    }
    return names;
}

QVariantMap KeyedListModel::get(int row) const
{
    QVariantMap map;
    if (row < 0 || row >= m_rows.size()) {
        return map;
    }
    const QVariantList& values = m_rows.at(row).values;
    for (int i = 0; i < m_roleNames.size() && i < values.size(); ++i) {
        map.insert(QString::fromUtf8(m_roleNames.at(i)), values.at(i));
    }
    return map;
}

int KeyedListModel::indexOf(const QString& key) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).key == key) {
            return i;
        }
    }
    return -1;
}

void KeyedListModel::setRows(const QList<Row>& target)
{
    const int countBefore = int(m_rows.size());

    // 1. Remove the rows the target no longer has (a key listed twice keeps as many rows as it has there).
    QHash<QString, int> wanted;
    for (const Row& row : target) {
        ++wanted[row.key];
    }
    QList<bool> keep(m_rows.size(), false);
    {
        QHash<QString, int> seen;
        for (int i = 0; i < m_rows.size(); ++i) {
            // The first occurrences survive: with a key held three times and wanted twice, seen
            // gives 0, 1, 2 and only the third row goes.
            keep[i] = seen[m_rows.at(i).key]++ < wanted.value(m_rows.at(i).key);
        }
    }
    // Back to front, so that the indexes in keep still fit the rows not yet visited; neighbouring
    // unwanted rows go in one removal.
    for (int end = int(m_rows.size()) - 1; end >= 0;) {
        if (keep.at(end)) {
            --end;
            continue;
        }
        int first = end;
        while (first > 0 && !keep.at(first - 1)) {
            --first;
        }
        beginRemoveRows(QModelIndex(), first, end);
        m_rows.remove(first, end - first + 1);
        endRemoveRows();
        end = first - 1;
    }

    // 2. Walk the target: keep, move up or insert each row at its place.
    QHash<QString, int> present;
    // Counts by key the rows from i on; those before i already match the target.
    for (const Row& row : m_rows) {
        ++present[row.key];
    }
    for (int i = 0; i < target.size();) {
        const Row& wantedRow = target.at(i);
        if (i < m_rows.size() && m_rows.at(i).key == wantedRow.key) {
            if (m_rows.at(i).values != wantedRow.values) {
                m_rows[i].values = wantedRow.values;
                emit dataChanged(index(i), index(i));
            }
            --present[wantedRow.key];
            ++i;
            continue;
        }
        // A row of this key lies beyond i, so the search needs no bounds check. With rows A, C and
        // target C, A, C moves from 1 to 0, then A matches at 1.
        if (present.value(wantedRow.key) > 0) {
            int from = i + 1;
            while (m_rows.at(from).key != wantedRow.key) {
                ++from;
            }
            beginMoveRows(QModelIndex(), from, from, QModelIndex(), i);
            m_rows.move(from, i);
            endMoveRows();
            continue; // compared and counted on the next turn
        }
        // A run of new rows goes in at once.
        int last = i;
        while (last + 1 < target.size() && present.value(target.at(last + 1).key) == 0) {
            ++last;
        }
        beginInsertRows(QModelIndex(), i, last);
        for (int k = i; k <= last; ++k) {
            m_rows.insert(k, target.at(k));
        }
        endInsertRows();
        i = last + 1;
    }

    // Only the totals are compared: replacing one row with another emits nothing here.
    if (countBefore != m_rows.size()) {
        emit countChanged();
    }
}

} // namespace Lumbrel
