/*
 * Reads and writes the article_vectors cache and computes the SHA-256 digests that decide whether
 * a cached vector still fits its article. A digest hashes the title and each field of
 * EMBEDDED_FIELDS, joined by ". ", as UTF-16LE. load fills a VectorMatrix only for rows whose
 * stored digest and model id match the caller's, and save writes vectors back in one transaction.
 * Each public function opens its own Session, and readers check table_exists first so that a
 * database without the table yields empty results instead of an SQL error. Vectors are stored as
 * 4-byte little-endian floats, converted by encode_values and decode_values.
 */
#include "embeddings/vector_store.h"

#include "store/db_handler.h"
#include "store/schema.h"
#include "store/session.h"
#include "util/sha256.h"
#include "util/worker_pool.h"

#include <QHash>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

namespace pelorin::vector_store {

namespace {

// Encoding, decoding and the blob-size checks all count 4 bytes per value.
static_assert(sizeof(float) == 4, "vectors are stored as 32-bit floats");

bool table_exists(const Session &session)
{
    return session.table_exists("article_vectors");
}

// Inside a write transaction: the table and, on SQLite, the trigger that
// keeps it free of vectors of deleted articles.
void ensure_table(Session &session)
{
    ensure_article_vectors_table(session);
}

QByteArray encode_values(const float *values, int dims)
{
    // A vector of dims values becomes dims × 4 bytes, so 384 values give a 1536-byte blob.
    QByteArray bytes(static_cast<qsizetype>(dims) * 4, Qt::Uninitialized);
    for (int i = 0; i < dims; ++i)
        qToLittleEndian(values[i], bytes.data() + static_cast<qsizetype>(i) * 4);
    return bytes;
}

void decode_values(const void *bytes, int dims, float *out)
{
    // On a little-endian host the stored layout equals the memory layout, so a single memcpy
    // decodes it. out must have room for dims floats.
    if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        std::memcpy(out, bytes, static_cast<std::size_t>(dims) * 4);
    } else {
        const auto *p = static_cast<const char *>(bytes);
        for (int i = 0; i < dims; ++i)
            out[i] = qFromLittleEndian<float>(p + static_cast<qsizetype>(i) * 4);
    }
}

// The text's UTF-16 code units in little-endian order, hashed where they
// lie: no conversion and no copy of a library's worth of text per search.
void add_utf16le(Sha256 &hash, QStringView text)
{
    if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        hash.add(QByteArrayView(reinterpret_cast<const char *>(text.utf16()), text.size() * 2));
    } else {
        QByteArray bytes(text.size() * 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i)
            qToLittleEndian(text[i].unicode(), bytes.data() + i * 2);
        hash.add(bytes);
    }
}

void add_article_text(Sha256 &hash, const JournalReview &article)
{
    // Example: title "T", summary "S" and three empty fields hash the text "T. S. . . ". Empty
    // fields still add their separator, so moving text from one field to another changes the
    // digest.
    add_utf16le(hash, article.title);
    for (const QStringView key : EMBEDDED_FIELDS) {
        add_utf16le(hash, u". ");
        add_utf16le(hash, article.field(key));
    }
}

} // namespace

void VectorMatrix::reset(qsizetype rows, int new_dims)
{
    dims = new_dims;
    // At least one float is allocated, so values is never null even for zero rows or zero dims,
    // and a negative dims allocates as zero. present is cleared to all zeros, which marks every
    // row empty.
    values.reset(new float[std::max<std::size_t>(
        static_cast<std::size_t>(rows) * static_cast<std::size_t>(std::max(new_dims, 0)), 1)]);
    present.assign(static_cast<std::size_t>(rows), 0);
}

QByteArray article_digest(const JournalReview &article)
{
    Sha256 hash;
    add_article_text(hash, article);
    return hash.result();
}

QList<QByteArray> article_digests(const QList<JournalReview> &articles)
{
    const qsizetype n = articles.size();
    QList<QByteArray> out(n);
    // The part count is the core count capped at 4, and further capped at one part per 256
    // articles, never below 1. Example: 1000 articles on 8 cores give min(8, 4) = 4, clamped to
    // 1000/256 = 3, so 3 parts. Under 512 articles a single part does all the work.
    const int parts = static_cast<int>(std::clamp<qsizetype>(
        std::min<qsizetype>(std::thread::hardware_concurrency(), 4), 1, std::max<qsizetype>(n / 256, 1)));
    QByteArray *digests = out.data(); // detached once, before the threads start
    // Each part writes only its own indices of digests, so the threads share no written element.
    split_range(n, parts, [&articles, digests](std::ptrdiff_t begin, std::ptrdiff_t end) {
        Sha256 hash;
        for (qsizetype i = begin; i < end; ++i) {
            add_article_text(hash, articles[i]);
            digests[i] = hash.result();
        }
    });
    return out;
}

qsizetype load(
    const QList<qint64> &ids, const QList<QByteArray> &digests, const QString &model_id, VectorMatrix &matrix)
{
    // Returns before touching the database when there is nothing to load. matrix must already be
    // reset to ids.size() rows, and digests must hold one entry per index of ids.
    if (ids.isEmpty() || model_id.isEmpty() || matrix.dims <= 0)
        return 0;
    QHash<qint64, qsizetype> row_of;
    row_of.reserve(ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i)
        row_of.insert(ids[i], i); // a repeated id keeps its last row only
    Session session;
    // Without the table no vector was ever stored, so no row is filled.
    if (!table_exists(session))
        return 0;
    Statement query
        = session.prepare("SELECT article_id, text_sha256, vector FROM article_vectors WHERE model_id = ?;");
    query.bind(1, model_id);
    const int expected_bytes = matrix.dims * 4;
    qsizetype filled = 0;
    // All vectors of the model are scanned and unknown article ids are skipped, instead of binding
    // one query per id.
    while (query.step()) {
        const auto it = row_of.constFind(query.int64(0));
        if (it == row_of.constEnd())
            continue;
        const qsizetype row = *it;
        const QByteArray &digest = digests.at(row);
        // A row is used only when the stored digest equals the current one byte for byte and the
        // blob has exactly dims × 4 bytes. Vectors of edited text or of another dimension stay
        // unused. The length checks come first, so memcmp never reads past either buffer.
        if (query.bytes(1) != digest.size() || query.bytes(2) != expected_bytes
            || std::memcmp(query.blob_data(1), digest.constData(), static_cast<std::size_t>(digest.size())) != 0)
            continue;
        decode_values(query.blob_data(2), matrix.dims, matrix.row(row));
        // filled counts each row once: a row already present is overwritten but not counted again.
        if (!matrix.present[static_cast<std::size_t>(row)]) {
            matrix.present[static_cast<std::size_t>(row)] = 1;
            ++filled;
        }
    }
    return filled;
}

int save(const QList<NewVector> &vectors, const QString &model_id)
{
    if (vectors.isEmpty() || model_id.isEmpty())
        return 0;
    Session session;
    // The table is created and every vector is written inside one transaction, which is committed
    // after the loop.
    session.begin();
    ensure_table(session);
    // The article must still exist when its vector lands: a record deleted
    // while its vector was being computed gets none.
    const bool postgres = session.engine_kind() == EngineKind::Postgres;
    // SQLite replaces an existing row through INSERT OR REPLACE, while PostgreSQL needs ON
    // CONFLICT on article_id for the same effect. The SELECT … WHERE EXISTS form yields zero rows
    // to insert when the article is gone.
    Statement insert = session.prepare(std::string(postgres ? "INSERT" : "INSERT OR REPLACE")
        + " INTO article_vectors (article_id, text_sha256, model_id, vector) "
          "SELECT ?, ?, ?, ? WHERE EXISTS (SELECT 1 FROM journal_reviews WHERE id = ?)"
        + (postgres ? " ON CONFLICT (article_id) DO UPDATE SET text_sha256 = EXCLUDED.text_sha256, "
                      "model_id = EXCLUDED.model_id, vector = EXCLUDED.vector;"
                    : ";"));
    int stored = 0;
    for (const NewVector &v : vectors) {
        // Resetting lets the single prepared statement be reused for every vector.
        insert.reset();
        insert.bind(1, v.article_id)
            .bind_blob(2, v.text_digest)
            .bind(3, model_id)
            .bind_blob(4, encode_values(v.values, v.dims))
            .bind(5, v.article_id);
        insert.run();
        // changes() is 0 when the EXISTS test produced no row, so stored counts only vectors
        // actually written.
        stored += static_cast<int>(session.changes());
    }
    session.commit();
    return stored;
}

std::optional<StoredVector> find(qint64 article_id)
{
    Session session;
    if (!table_exists(session))
        return std::nullopt;
    Statement query
        = session.prepare("SELECT text_sha256, model_id, vector FROM article_vectors WHERE article_id = ?;");
    query.bind(1, article_id);
    if (!query.step())
        return std::nullopt;
    StoredVector out;
    out.text_digest = query.blob(0);
    out.model_id = query.text(1);
    // The value count comes from the blob length at 4 bytes each. An empty blob gives an empty
    // vector and skips decoding.
    const int dims = query.bytes(2) / 4;
    out.values.resize(static_cast<std::size_t>(dims));
    if (dims > 0)
        decode_values(query.blob_data(2), dims, out.values.data());
    return out;
}

std::optional<JournalReview> read_article_text_fields(qint64 article_id)
{
    Session session;
    Statement query = session.prepare("SELECT title, summary, key_findings, identified_research_gaps, methodology "
                                      "FROM journal_reviews WHERE id = ?;");
    query.bind(1, article_id);
    if (!query.step())
        return std::nullopt;
    JournalReview r;
    r.id = article_id;
    r.title = query.text(0);
    // SELECT columns 1 to 4 follow the order of EMBEDDED_FIELDS, so the column list and the array
    // must change together.
    for (int i = 0; i < int(EMBEDDED_FIELDS.size()); ++i)
        r.set_field(EMBEDDED_FIELDS[size_t(i)], query.optional_text(i + 1));
    return r;
}

QList<qint64> ids_without_vector()
{
    Session session;
    // NOT IN ignores model_id, so an article with a vector from any model is left out.
    Statement query = session.prepare(table_exists(session)
            ? "SELECT id FROM journal_reviews WHERE id NOT IN (SELECT article_id FROM article_vectors) ORDER BY id;"
            : "SELECT id FROM journal_reviews ORDER BY id;");
    QList<qint64> ids;
    while (query.step())
        ids.append(query.int64(0));
    return ids;
}

qint64 count()
{
    Session session;
    if (!table_exists(session))
        return 0;
    // Counts vectors of every model.
    Statement query = session.prepare("SELECT COUNT(*) FROM article_vectors;");
    return query.step() ? query.int64(0) : 0;
}

} // namespace pelorin::vector_store
