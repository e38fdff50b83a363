#include "store/schema.h"

#include "model/article.h"
#include "model/field_key.h"
#include "store/session.h"
#include "util/log.h"

#include <QSet>
#include <QString>

#include <string>

namespace pelorin {
namespace {

// Looks the name up in sqlite_master, so it only works on SQLite; a returned row means the table
// exists.
bool tableExists(Session &session, const char *name)
{
    Statement query = session.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?;");
    query.bind(1, QString::fromLatin1(name));
    return query.step();
}

} // namespace

const std::string &review_table_columns()
{
    // The record's review fields in column order, between the key and the
    // flag and PDF columns.
    static const std::string columns = [] {
        // Each review field adds "<column> <type>, " between the key and flagged, with the type
        // taken from column_sql_type and the fields chosen by FieldRole::Review.
        QString text = QStringLiteral("id INTEGER NOT NULL PRIMARY KEY, ");
        for (const ReviewField *field : review_fields_with(FieldRole::Review))
            text += field->column + u' ' + column_sql_type(*field) + QStringLiteral(", ");
        text += QStringLiteral("flagged BOOLEAN, "
                               "pdf_data BLOB, "
                               "pdf_path VARCHAR, "
                               "pdf_size INTEGER, "
                               "pdf_sha256 VARCHAR, "
                               "is_external BOOLEAN");
        return text.toStdString();
    }();
    return columns;
}

void create_journal_reviews_table(Session &session)
{
    session.begin();
    // The PDF indexes are made only along with a new table, because an older table may lack
    // pdf_sha256 and pdf_path until ensure_sqlite_columns adds them. The id and title indexes run
    // on every call, and IF NOT EXISTS makes the repeats harmless.
    if (!tableExists(session, "journal_reviews")) {
        session.exec(("CREATE TABLE journal_reviews (" + review_table_columns() + ");").c_str());
        session.exec("CREATE INDEX IF NOT EXISTS ix_journal_reviews_pdf_sha256 ON journal_reviews (pdf_sha256);");
        session.exec("CREATE INDEX IF NOT EXISTS ix_journal_reviews_pdf_path ON journal_reviews (pdf_path);");
    }
    session.exec("CREATE INDEX IF NOT EXISTS ix_journal_reviews_id ON journal_reviews (id);");
    session.exec("CREATE INDEX IF NOT EXISTS ix_journal_reviews_title ON journal_reviews (title);");
    // If any statement above raises, commit is skipped and the open transaction is rolled back
    // when the Session closes.
    session.commit();
}

void create_notebooks_table(Session &session)
{
    session.begin();
    session.exec("CREATE TABLE IF NOT EXISTS notebooks ("
                 "id INTEGER NOT NULL PRIMARY KEY, "
                 "title VARCHAR NOT NULL, "
                 "content TEXT, "
                 "created_at DATETIME, "
                 "updated_at DATETIME, "
                 "UNIQUE (title));");
    session.exec("CREATE INDEX IF NOT EXISTS ix_notebooks_id ON notebooks (id);");
    session.commit();
}

bool schema_migration_pending(Session &session)
{
    // With no table there is nothing to migrate, since creating it gives every column.
    if (!tableExists(session, "journal_reviews"))
        return false;
    QSet<QString> columns;
    Statement info = session.prepare("PRAGMA table_info('journal_reviews');");
    while (info.step())
        columns.insert(info.text(1));
    for (const char *name : {"pdf_path", "pdf_size", "pdf_sha256", "is_external"}) {
        if (!columns.contains(QString::fromLatin1(name)))
            return true;
    }
    return false;
}

void ensure_sqlite_columns(Session &session)
{
    try {
        QSet<QString> columns;
        Statement info = session.prepare("PRAGMA table_info('journal_reviews');");
        while (info.step())
            columns.insert(info.text(1));

        // Each missing column gets its own ALTER. is_external defaults to 1, so rows already
        // present read as true through optional_bool.
        static const struct
        {
            const char *name;
            const char *statement;
        } added[] = {
            {"pdf_path", "ALTER TABLE journal_reviews ADD COLUMN pdf_path TEXT;"},
            {"pdf_size", "ALTER TABLE journal_reviews ADD COLUMN pdf_size INTEGER;"},
            {"pdf_sha256", "ALTER TABLE journal_reviews ADD COLUMN pdf_sha256 TEXT;"},
            {"is_external", "ALTER TABLE journal_reviews ADD COLUMN is_external INTEGER DEFAULT 1;"},
        };
        for (const auto &column : added) {
            if (!columns.contains(QString::fromLatin1(column.name)))
                session.exec(column.statement);
        }
        session.exec("CREATE INDEX IF NOT EXISTS ix_journal_reviews_pdf_sha256 ON journal_reviews (pdf_sha256);");
        session.exec("CREATE INDEX IF NOT EXISTS ix_journal_reviews_pdf_path ON journal_reviews (pdf_path);");
        // Creating the unique index fails when duplicate non-null hashes already exist; that
        // failure is logged at debug level and the columns and indexes added before it remain.
        try {
            session.exec("CREATE UNIQUE INDEX IF NOT EXISTS uq_journal_reviews_pdf_sha256 "
                         "ON journal_reviews (pdf_sha256) WHERE pdf_sha256 IS NOT NULL;");
        } catch (const std::exception &) {
            log::debug("Partial unique index on pdf_sha256 not created (OK).");
        }
    } catch (const std::exception &e) {
        // Every other failure is logged and swallowed, so callers never see an exception from this
        // function.
        log::exception("Failed ensuring SQLite columns/indexes for PR-03/Bonus", e);
    }
}

} // namespace pelorin
