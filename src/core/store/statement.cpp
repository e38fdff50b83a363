/*
 * Statement is a movable handle over one StatementBackend and forwards binds, steps and column
 * reads to it, with binds returning *this so that calls chain. A moved-from Statement holds no
 * backend, and every call on it raises DatabaseError instead of dereferencing null. The optional_
 * readers check is_null first and give nullopt for NULL columns.
 */
#include "store/statement.h"

#include "store/db_handler.h"
#include "store/engine.h"

#include <utility>

namespace pelorin {

Statement::Statement(std::unique_ptr<StatementBackend> backend) noexcept
    : m_backend(std::move(backend))
{
}

Statement::~Statement() = default;
Statement::Statement(Statement &&other) noexcept = default;
Statement &Statement::operator=(Statement &&other) noexcept = default;

StatementBackend &Statement::backend() const
{
    if (!m_backend)
        throw DatabaseError("The statement was moved away");
    return *m_backend;
}

Statement &Statement::bind(int index, const QString &value)
{
    backend().bind_text(index, value);
    return *this;
}

Statement &Statement::bind(int index, const std::optional<QString> &value)
{
    // An empty optional binds SQL NULL, not an empty string.
    return value ? bind(index, *value) : bind_null(index);
}

Statement &Statement::bind(int index, qint64 value)
{
    backend().bind_int64(index, value);
    return *this;
}

Statement &Statement::bind_bool(int index, bool value)
{
    backend().bind_bool(index, value);
    return *this;
}

Statement &Statement::bind_blob(int index, const QByteArray &value)
{
    backend().bind_blob(index, value);
    return *this;
}

Statement &Statement::bind_null(int index)
{
    backend().bind_null(index);
    return *this;
}

bool Statement::step()
{
    return backend().step();
}

void Statement::run()
{
    // Steps until no row remains and discards the rows, for statements whose results are not read;
    // errors from step propagate.
    while (step()) { }
}

void Statement::reset()
{
    // After a reset, the statement can be bound and stepped again from its first row.
    backend().reset();
}

bool Statement::is_null(int column) const
{
    return backend().is_null(column);
}

QString Statement::text(int column) const
{
    return backend().text(column);
}

std::optional<QString> Statement::optional_text(int column) const
{
    if (is_null(column))
        return std::nullopt;
    return text(column);
}

qint64 Statement::int64(int column) const
{
    return backend().int64(column);
}

double Statement::real(int column) const
{
    return backend().real(column);
}

std::optional<qint64> Statement::optional_int64(int column) const
{
    if (is_null(column))
        return std::nullopt;
    return int64(column);
}

std::optional<bool> Statement::optional_bool(int column) const
{
    if (is_null(column))
        return std::nullopt;
    // Any non-zero integer counts as true: 1 and 2 both give true, and 0 gives false.
    return int64(column) != 0;
}

QByteArray Statement::blob(int column) const
{
    return backend().blob(column);
}

int Statement::bytes(int column) const
{
    return backend().bytes(column);
}

const void *Statement::blob_data(int column) const
{
    return backend().blob_data(column);
}

} // namespace pelorin
