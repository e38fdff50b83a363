#pragma once

#include "store/article.h"
#include "store/projection_rows.h"

#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

namespace pelorin {

// Raised by store reads and by engine creation when the database fails.
class DatabaseError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Creates every table (articles, notebooks) that does not exist yet and runs
// the column migration. Raises DatabaseError when the tables cannot be made.
void init_db();
// Closes all units of work and releases the engine. Never raises; safe twice.
void dispose_db();

// Record operations (interface thread).
QList<JournalReview> get_all_reviews();
std::optional<JournalReview> get_review_by_title(const QString &title);
std::optional<JournalReview> get_review_by_sha256(const QString &sha256);
std::optional<JournalReview> get_review_by_id(qint64 id);
bool delete_review_by_id(qint64 record_id);
bool update_flag_status(qint64 record_id, bool new_flag);
bool unflag_all_reviews();

// Projections. No list (std::nullopt) loads every record ordered by authors,
// then year; a given list is used as it is, in its order.
using RecordList = std::optional<QList<JournalReview>>;
QList<ArticleForMatrix> get_articles_for_synthesis_matrix(const RecordList &records = std::nullopt);
QList<ArticleForMatrix> get_articles_for_overlap_grid(const RecordList &records = std::nullopt);
QList<ComponentsRow> get_articles_for_components_matrix(const RecordList &records = std::nullopt);

// One projection row.
ArticleForMatrix synthesis_row_from_record(const JournalReview &record);
ComponentsRow components_row_from_record(const JournalReview &record);
// The citation label of a synthesis row ("Smith (2020)", ...).
QString citation_label(qint64 id, const QString &title, const QString &authors, const QString &year);

} // namespace pelorin
