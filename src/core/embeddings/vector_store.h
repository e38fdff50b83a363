#pragma once

#include "model/field_key.h"
#include "store/article.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <memory>
#include <optional>
#include <vector>

// The persistent cache of article vectors: the table article_vectors in the
// library database, one row per article holding the vector (32-bit floats,
// little-endian, in one BLOB), the SHA-256 of exactly the text that was
// embedded and the identity of the model that embedded it. A vector is
// served only when both still match, so an edited article or another model
// never gets a stale vector. A trigger deletes an article's vector in the
// same transaction that deletes the article. A database from before the
// cache has no table until the first vector is stored, and simply no
// vectors until then. On PostgreSQL the table comes with the schema and a
// foreign key (ON DELETE CASCADE) takes the trigger's place. Every function
// may be called from any thread (each call is its own unit of work) and
// throws DatabaseError when the database fails.
namespace pelorin::vector_store {

// The fields whose text follows the title in an article's embedded text, in order.
inline constexpr std::array<QStringView, 4> EMBEDDED_FIELDS {
    field_key::summary, field_key::key_findings, field_key::identified_research_gaps, field_key::methodology};

// SHA-256 of get_article_text(article) in UTF-16LE, built field by field.
QByteArray article_digest(const JournalReview &article);
// The digests of many articles, computed on all cores.
QList<QByteArray> article_digests(const QList<JournalReview> &articles);

// Vectors of a list of articles as one block of rows.
struct VectorMatrix
{
    int dims = 0;
    // rows × dims, left uninitialised: a row is written before it is read
    // (present), which spares a pass over up to hundreds of megabytes.
    std::unique_ptr<float[]> values;
    std::vector<unsigned char> present; // 1 when the row holds a valid vector

    void reset(qsizetype rows, int dims);
    float *row(qsizetype i) { return values.get() + static_cast<std::size_t>(i) * static_cast<std::size_t>(dims); }
    const float *row(qsizetype i) const
    {
        return values.get() + static_cast<std::size_t>(i) * static_cast<std::size_t>(dims);
    }
    qsizetype rows() const { return static_cast<qsizetype>(present.size()); }
};

// Fills the rows of matrix (sized already for ids) whose article has a
// stored vector of matrix.dims values, made by model_id from the text whose
// digest is digests[i]. Returns the number of rows filled.
qsizetype load(
    const QList<qint64> &ids, const QList<QByteArray> &digests, const QString &model_id, VectorMatrix &matrix);

struct NewVector
{
    qint64 article_id = 0;
    QByteArray text_digest;
    const float *values = nullptr;
    int dims = 0;
};

// Stores the vectors in one transaction, replacing any older vector of the
// same articles; an article that no longer exists gets none. Returns the
// number stored.
int save(const QList<NewVector> &vectors, const QString &model_id);

// One stored row, for checks and for the background worker.
struct StoredVector
{
    QByteArray text_digest;
    QString model_id;
    std::vector<float> values;
};
std::optional<StoredVector> find(qint64 article_id);
// The five fields of the article text of one record (nothing when absent).
std::optional<JournalReview> read_article_text_fields(qint64 article_id);
// Ids of the records without any stored vector, in id order (every record
// for a database without the table).
QList<qint64> ids_without_vector();
// Number of stored vectors (0 for a database without the table).
qint64 count();

} // namespace pelorin::vector_store
