// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

#include <optional>

struct sqlite3_stmt;

namespace Lumbrel
{

// A row of a statement while it is stepped, read by position. Each reader is made for the number of
// columns its decoder reads, and the statement is checked against it before its first step: a
// statement and a decoder that disagree fail at once, loudly, never as a quietly shifted column.
//
// Stored values take the storage class of the value, not of the column (a file another program wrote
// may hold any): `text`, `integer`, `real` and `number` give none for NULL and for a value of another
// class. A value that the statement itself makes (a count, a pragma) is read with `requiredInteger`,
// which throws on anything else.
class SqlRowReader
{
public:
    int columns() const { return m_columns; }
    std::optional<QString> text(int column) const;
    std::optional<qint64> integer(int column) const;
    std::optional<double> real(int column) const;
    // A real, or an integer taken as a real.
    std::optional<double> number(int column) const;

    qint64 requiredInteger(int column) const;

private:
    friend class DatabaseSession;
    SqlRowReader(sqlite3_stmt* statement, int columns) : m_statement(statement), m_columns(columns) {}
    // The column's storage class; throws for a column past the statement's count.
    int typeOf(int column) const;

    sqlite3_stmt* m_statement;
    int m_columns;
};

} // namespace Lumbrel
