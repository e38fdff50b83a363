// Placeholder until the store lands.
#include "store/db_handler.h"

namespace pelorin {
void init_db() {}
void dispose_db() {}
QList<JournalReview> get_all_reviews() { return {}; }
std::optional<JournalReview> get_review_by_title(const QString &) { return std::nullopt; }
std::optional<JournalReview> get_review_by_sha256(const QString &) { return std::nullopt; }
std::optional<JournalReview> get_review_by_id(qint64) { return std::nullopt; }
bool delete_review_by_id(qint64) { return false; }
bool update_flag_status(qint64, bool) { return false; }
bool unflag_all_reviews() { return false; }
QList<SynthesisRow> get_articles_for_synthesis_matrix(const RecordList &) { return {}; }
QList<SynthesisRow> get_articles_for_overlap_grid(const RecordList &) { return {}; }
QList<ComponentsRow> get_articles_for_components_matrix(const RecordList &) { return {}; }
SynthesisRow synthesis_row_from_record(const JournalReview &) { return {}; }
ComponentsRow components_row_from_record(const JournalReview &) { return {}; }
QString citation_label(qint64, const QString &, const QString &, const QString &) { return {}; }
} // namespace pelorin
