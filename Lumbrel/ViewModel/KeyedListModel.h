// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaEnum>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <vector>

namespace Lumbrel
{

// A list model whose rows carry a key (a record's id) and the record its roles are read from. Replacing the
// rows reports what really changed: removed, inserted and moved rows and changed values, never a reset, so
// that views keep their selection, scroll position and delegates. A reorder moves as few rows as it can: the
// longest run of rows already in the new order stays where it is.
class KeyedListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    struct Row {
        QString key;
        QVariant record;
        bool operator==(const Row&) const = default;
    };

    // The roles the rows answer, by number.
    explicit KeyedListModel(QHash<int, QByteArray> roleNames, QObject* parent = nullptr);
    // The roles of an enumeration known to Q_ENUM: each value under its key's name.
    template <class Role> static QHash<int, QByteArray> roleNamesOf()
    {
        const QMetaEnum roles = QMetaEnum::fromType<Role>();
        QHash<int, QByteArray> names;
        for (int i = 0; i < roles.keyCount(); ++i) {
            names.insert(roles.value(i), roles.key(i));
        }
        return names;
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override { return m_roleNames; }

    int count() const { return int(m_rows.size()); }
    const QList<Row>& rows() const { return m_rows; }
    // The row's values by role name; empty for a row out of range.
    Q_INVOKABLE QVariantMap get(int row) const;
    // The first row with the key, or -1.
    Q_INVOKABLE int indexOf(const QString& key) const;

    // Brings the rows to `target` with row removals, insertions, moves and value changes. A kept row takes
    // the target's record also when it compares equal to its own, with no change announced.
    void setRows(const QList<Row>& target);

signals:
    void countChanged();

protected:
    // The value of the row's record for one of the roles.
    virtual QVariant roleValue(const Row& row, int role) const = 0;

private:
    // With the kept rows in the target's order: inserts the target's rows not `matched` (by target
    // position) and takes the records of the others.
    void takeRecords(const QList<Row>& target, const std::vector<char>& matched);

    QHash<int, QByteArray> m_roleNames;
    QList<Row> m_rows;
};

} // namespace Lumbrel
