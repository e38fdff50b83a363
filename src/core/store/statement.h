#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace pelorin {

class StatementBackend;

// One prepared statement of the library's engine. Values always reach SQL
// through bind(); the statement is released when the object goes away.
// Parameters are written "?" and numbered from 1, result columns from 0.
class Statement
{
public:
    explicit Statement(std::unique_ptr<StatementBackend> backend) noexcept;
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
    StatementBackend &backend() const;

    std::unique_ptr<StatementBackend> m_backend;
};

} // namespace pelorin
