#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace pelorin {

// One prepared SQLite statement. Values always reach SQL through bind();
// the statement is finalised when the object goes away. Columns and
// parameters are numbered as SQLite numbers them: parameters from 1,
// result columns from 0.
class Statement
{
public:
    Statement(sqlite3 *db, sqlite3_stmt *stmt) noexcept;
    ~Statement();
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(int index, const QString &value);
    Statement &bind(int index, const std::optional<QString> &value);
    Statement &bind(int index, qint64 value);
    Statement &bind_bool(int index, bool value);
    Statement &bind_blob(int index, const QByteArray &value);
    Statement &bind_null(int index);

    // Advances to the next row: true when a row is ready, false when done.
    // Raises DatabaseError on failure.
    bool step();
    // Runs the statement to completion, ignoring any rows.
    void run();
    void reset();

    bool is_null(int column) const;
    QString text(int column) const; // null gives empty text
    std::optional<QString> optional_text(int column) const;
    qint64 int64(int column) const;
    double real(int column) const;
    std::optional<qint64> optional_int64(int column) const;
    std::optional<bool> optional_bool(int column) const;
    QByteArray blob(int column) const; // null gives an empty array
    // Bytes of a text or blob value without building a QString.
    int bytes(int column) const;
    const void *blob_data(int column) const;

private:
    void check_bind(int rc) const;

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
};

} // namespace pelorin
