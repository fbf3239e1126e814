// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <vector>

namespace Lumbrel
{

// A list model whose rows carry a key (a record's id) and one value per role. Replacing the rows
// reports what really changed: removed, inserted and moved rows and changed values, never a reset,
// so that views keep their selection, scroll position and delegates. A reorder moves as few rows as
// it can: the longest run of rows already in the new order stays where it is.
class KeyedListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    struct Row {
        QString key;
        QVariantList values; // in the order of the role names
        bool operator==(const Row&) const = default;
    };

    explicit KeyedListModel(QList<QByteArray> roleNames, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QList<Row>& rows() const { return m_rows; }
    // The row's values by role name; empty for a row out of range.
    Q_INVOKABLE QVariantMap get(int row) const;
    // The first row with the key, or -1.
    Q_INVOKABLE int indexOf(const QString& key) const;

    // Brings the rows to `target` with row removals, insertions, moves and value changes. A kept row takes
    // the target's values also when they compare equal to its own, with no change announced.
    void setRows(const QList<Row>& target);

signals:
    void countChanged();

protected:
    // The value of the row for the role in that place of the role names. By default the row's value at
    // that place; a model that keeps one record per row derives its roles from it here instead.
    virtual QVariant roleValue(const Row& row, int column) const;

private:
    // With the kept rows in the target's order: inserts the target's rows not `matched` (by target
    // position) and takes the values of the others.
    void takeValues(const QList<Row>& target, const std::vector<char>& matched);

    QList<QByteArray> m_roleNames;
    QList<Row> m_rows;
};

} // namespace Lumbrel
