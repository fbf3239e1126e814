// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/ViewModel/KeyedListModel.h"

#include <algorithm>
#include <vector>

namespace Lumbrel
{

namespace
{

// The positions of the longest strictly increasing run (not necessarily contiguous) in `values`.
std::vector<char> longestIncreasingRun(const std::vector<qsizetype>& values)
{
    const size_t n = values.size();
    std::vector<size_t> tails;              // tails[k]: where the smallest end of a run of length k + 1 is
    std::vector<qsizetype> previous(n, -1); // the position before each one in its run
    for (size_t i = 0; i < n; ++i) {
        const auto at = std::lower_bound(
            tails.begin(), tails.end(), values[i],
            [&values](size_t position, qsizetype value) { return values[position] < value; });
        if (at != tails.begin()) {
            previous[i] = qsizetype(*(at - 1));
        }
        if (at == tails.end()) {
            tails.push_back(i);
        } else {
            *at = i;
        }
    }
    std::vector<char> member(n, 0);
    for (qsizetype i = tails.empty() ? -1 : qsizetype(tails.back()); i >= 0; i = previous[size_t(i)]) {
        member[size_t(i)] = 1;
    }
    return member;
}

// Moves one element as QList::move does.
template <class T> void moveElement(std::vector<T>& list, qsizetype from, qsizetype to)
{
    if (from < to) {
        std::rotate(list.begin() + from, list.begin() + from + 1, list.begin() + to + 1);
    } else if (to < from) {
        std::rotate(list.begin() + to, list.begin() + from, list.begin() + from + 1);
    }
}

} // namespace

KeyedListModel::KeyedListModel(QHash<int, QByteArray> roleNames, QObject* parent)
    : QAbstractListModel(parent), m_roleNames(std::move(roleNames))
{
}

int KeyedListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant KeyedListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    return m_roleNames.contains(role) ? roleValue(m_rows.at(index.row()), role) : QVariant();
}

QVariantMap KeyedListModel::get(int row) const
{
    QVariantMap map;
    if (row < 0 || row >= m_rows.size()) {
        return map;
    }
    for (auto it = m_roleNames.cbegin(); it != m_roleNames.cend(); ++it) {
        const QVariant value = roleValue(m_rows.at(row), it.key());
        if (value.isValid()) {
            map.insert(QString::fromUtf8(it.value()), value);
        }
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
    const qsizetype targetSize = target.size();

    // The common cases of a large list, without the matching's table of keys: the first rows of an
    // empty model (a window's first load), and the same keys in the same order (a reload).
    if (m_rows.isEmpty()) {
        if (targetSize > 0) {
            beginInsertRows(QModelIndex(), 0, int(targetSize - 1));
            m_rows = target;
            endInsertRows();
            emit countChanged();
        }
        return;
    }
    if (targetSize == m_rows.size() &&
        std::equal(m_rows.cbegin(), m_rows.cend(), target.cbegin(),
                   [](const Row& row, const Row& wanted) { return row.key == wanted.key; })) {
        takeRecords(target, std::vector<char>(size_t(targetSize), 1));
        return;
    }

    // 1. Match the rows: the k-th row of a key here is the k-th row of that key in the target. `next`
    //    chains the target's rows of one key; `cursor` holds each key's first target row not yet matched.
    QHash<QString, qsizetype> cursor;
    cursor.reserve(targetSize);
    std::vector<qsizetype> next(size_t(targetSize), -1);
    for (qsizetype j = targetSize - 1; j >= 0; --j) {
        const auto it = cursor.find(target.at(j).key);
        if (it == cursor.end()) {
            cursor.insert(target.at(j).key, j);
        } else {
            next[size_t(j)] = *it;
            *it = j;
        }
    }
    // The target row of each row here, -1 for a row the target no longer has.
    std::vector<qsizetype> rank(size_t(m_rows.size()), -1);
    std::vector<char> matched(size_t(targetSize), 0);
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const auto it = cursor.find(m_rows.at(i).key);
        if (it != cursor.end() && *it >= 0) {
            rank[size_t(i)] = *it;
            matched[size_t(*it)] = 1;
            *it = next[size_t(*it)];
        }
    }

    // 2. Remove the rows without a match, a run at a time.
    for (qsizetype end = m_rows.size() - 1; end >= 0;) {
        if (rank[size_t(end)] >= 0) {
            --end;
            continue;
        }
        qsizetype first = end;
        while (first > 0 && rank[size_t(first - 1)] < 0) {
            --first;
        }
        beginRemoveRows(QModelIndex(), int(first), int(end));
        m_rows.remove(first, end - first + 1);
        rank.erase(rank.begin() + first, rank.begin() + end + 1);
        endRemoveRows();
        end = first - 1;
    }

    // 3. Bring the kept rows into the target's order. The longest run already in order stays; every
    //    other row moves once, in target order, to just after the placed row that precedes it there.
    std::vector<char> placed = longestIncreasingRun(rank);
    std::vector<qsizetype> toMove;
    for (size_t i = 0; i < rank.size(); ++i) {
        if (!placed[i]) {
            toMove.push_back(rank[i]);
        }
    }
    std::sort(toMove.begin(), toMove.end());
    for (const qsizetype wanted : toMove) {
        qsizetype from = -1;
        qsizetype after = -1; // the last placed row that comes before it in the target
        for (size_t i = 0; i < rank.size(); ++i) {
            if (rank[i] == wanted) {
                from = qsizetype(i);
            } else if (placed[i] && rank[i] < wanted) {
                after = qsizetype(i);
            }
        }
        const qsizetype to = from < after ? after : after + 1; // its place once it has left the old one
        if (to != from) {
            beginMoveRows(QModelIndex(), int(from), int(from), QModelIndex(), int(after + 1));
            m_rows.move(from, to);
            moveElement(rank, from, to);
            moveElement(placed, from, to);
            endMoveRows();
        }
        placed[size_t(to)] = 1;
    }

    // 4. Insert the new rows, a run at a time, and take the new records of the kept ones.
    takeRecords(target, matched);

    if (countBefore != m_rows.size()) {
        emit countChanged();
    }
}

void KeyedListModel::takeRecords(const QList<Row>& target, const std::vector<char>& matched)
{
    const qsizetype targetSize = target.size();
    for (qsizetype j = 0; j < targetSize;) {
        if (matched[size_t(j)]) {
            qsizetype last = j;
            while (last < targetSize && matched[size_t(last)] &&
                   m_rows.at(last).record != target.at(last).record) {
                m_rows[last].record = target.at(last).record;
                ++last;
            }
            if (last > j) {
                emit dataChanged(index(int(j)), index(int(last - 1)));
                j = last;
            } else {
                // An equal record is taken too, without a word: it can share what the new rows were
                // built from, and the old one would keep the old source alive.
                m_rows[j].record = target.at(j).record;
                ++j;
            }
            continue;
        }
        qsizetype last = j;
        while (last + 1 < targetSize && !matched[size_t(last + 1)]) {
            ++last;
        }
        beginInsertRows(QModelIndex(), int(j), int(last));
        m_rows.insert(j, last - j + 1, Row());
        for (qsizetype k = j; k <= last; ++k) {
            m_rows[k] = target.at(k);
        }
        endInsertRows();
        j = last + 1;
    }
}

} // namespace Lumbrel
