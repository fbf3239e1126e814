// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/SqlRowReader.h"

#include "Lumbrel/Store/DatabaseManager.h"

#include <sqlite3.h>

namespace Lumbrel
{

namespace
{

// Reads single columns of the row a statement stands on, giving an empty optional when the storage
// class differs, or an exception where a value is required. Each read passes through typeOf first,
// which checks the column number and then asks SQLite for the class, so nothing is fetched before
// both are known. number and requiredInteger build on real and integer and inherit these checks.
DatabaseError readError(const QString& what)
{
    return DatabaseError(QStringLiteral("DatabaseManager"), SQLITE_MISMATCH, what);
}

} // namespace

int SqlRowReader::typeOf(int column) const
{
    if (column < 0 || column >= m_columns) {
        throw DatabaseError(
            QStringLiteral("DatabaseManager"), SQLITE_RANGE,
            QStringLiteral("Column %1 read from a row of %2 columns.").arg(column).arg(m_columns));
    }
    return sqlite3_column_type(m_statement, column);
}

std::optional<QString> SqlRowReader::text(int column) const
{
    if (typeOf(column) != SQLITE_TEXT) {
        return std::nullopt;
    }
    // The UTF-8 bytes up to the first zero byte, as a copied row holds them.
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column)));
}

std::optional<qint64> SqlRowReader::integer(int column) const
{
    // SQLite converts on fetch, so without this test the text "12" would come back as 12 instead
    // of none.
    if (typeOf(column) != SQLITE_INTEGER) {
        return std::nullopt;
    }
    return sqlite3_column_int64(m_statement, column);
}

std::optional<double> SqlRowReader::real(int column) const
{
    if (typeOf(column) != SQLITE_FLOAT) {
        return std::nullopt;
    }
    return sqlite3_column_double(m_statement, column);
}

std::optional<double> SqlRowReader::number(int column) const
{
    // A stored 3 fails real and returns from integer as 3.0.
    if (auto value = real(column)) {
        return value;
    }
    if (auto value = integer(column)) {
        return double(*value);
    }
    return std::nullopt;
}

qint64 SqlRowReader::requiredInteger(int column) const
{
    if (auto value = integer(column)) {
        return *value;
    }
    throw readError(QStringLiteral("Column %1 of the row is not an integer.").arg(column));
}

} // namespace Lumbrel
