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
    explicit EmbeddingError(const std::string &what)
        : std::runtime_error(what)
    {
    }
    explicit EmbeddingError(const QString &what)
        : std::runtime_error(what.toStdString())
    {
    }
};

// A file of the model that was refused (its numbers are not finite, or its
// bytes are not the published ones); file is its name inside the model folder.
class RejectedModelFile : public EmbeddingError
{
public:
    RejectedModelFile(const QString &file, const QString &what)
        : EmbeddingError(what)
        , m_file(file)
    {
    }
    const QString &file() const { return m_file; }

private:
    QString m_file;
};

// Raised by a forward pass that interrupt_embedding() stopped.
class EmbeddingInterrupted : public EmbeddingError
{
public:
    EmbeddingInterrupted()
        : EmbeddingError(std::string("Embedding was interrupted"))
    {
    }
};

// Process-wide stop for shutdown: every forward pass under way stops at its
// next layer (no vector of its batch is returned) and every later one at its
// first, throwing EmbeddingInterrupted, until resume_embedding(). Safe from
// any thread.
void interrupt_embedding();
void resume_embedding();
bool embedding_interrupted();

// A sentence-embedding model: turns texts into fixed-length vectors. The
// recommendation engine sees only this interface, so another backend (or a
// fake in tests) can take the place of the built-in runtime.
class EmbeddingModel
{
public:
    virtual ~EmbeddingModel() = default;

    // One vector per text, in order. Throws on failure.
    virtual QList<EmbeddingVector> encode(const QStringList &texts) = 0;

    // What tells this model's vectors apart from any other model's (its
    // files and the arithmetic that runs them). Stored vectors are reused
    // only under the same identity; a model with an empty identity has its
    // vectors kept for nothing beyond the current search.
    virtual QString identity() const { return {}; }
};

} // namespace pelorin
