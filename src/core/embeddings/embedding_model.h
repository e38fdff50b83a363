#pragma once

#include <QList>
#include <QStringList>

#include <stdexcept>
#include <string>

namespace pelorin {

// One sentence vector.
using EmbeddingVector = QList<float>;

// Raised when the model cannot be obtained or loaded, or a file is malformed.
class EmbeddingError : public std::runtime_error
{
public:
    explicit EmbeddingError(const std::string &what) : std::runtime_error(what) {}
    explicit EmbeddingError(const QString &what) : std::runtime_error(what.toStdString()) {}
};

// A sentence-embedding model: turns texts into fixed-length vectors. The
// recommendation engine sees only this interface, so another backend (or a
// fake in tests) can take the place of the built-in runtime.
class EmbeddingModel
{
public:
    virtual ~EmbeddingModel() = default;

    // One vector per text, in order. Throws on failure.
    virtual QList<EmbeddingVector> encode(const QStringList &texts) = 0;
};

} // namespace pelorin
