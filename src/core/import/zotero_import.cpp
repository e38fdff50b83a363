/*
 * Builds import entries from a Zotero database. read_zotero_folder copies zotero.sqlite, and its
 * write-ahead log when present, into a temporary folder and opens the copy. It checks that every
 * table and column it queries exists, then loads field values, creators and child attachments into
 * hashes keyed by item id, using three queries. A fourth query walks the regular items in id order
 * and builds each entry from those hashes. The database and statement handles are unique_ptrs with
 * deleters, so each fail() throw releases them.
 */
#include "import/zotero_import.h"

#include "import/author_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <memory>

namespace pelorin {

namespace {

// The unique_ptr closes the connection on every exit path, including the exceptions thrown by
// fail.
struct DatabaseCloser
{
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

// Queries declared after the Database in the same scope are destroyed first. Their statements are
// therefore finalised before sqlite3_close runs, which does not close a connection that still has
// unfinalised statements.
struct StatementFinaliser
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Query = std::unique_ptr<sqlite3_stmt, StatementFinaliser>;

// Every error of this reader leaves as an ImportError carrying a readable message.
[[noreturn]] void fail(const QString &message)
{
    throw ImportError(message.toStdString());
}

// A length of -1 makes SQLite read the SQL up to its terminating zero. A prepare failure is
// reported with SQLite's own error message.
Query prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        fail(QStringLiteral("The Zotero database cannot be read: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
    return Query(statement);
}

// SQLite returns a null pointer for a NULL column, which becomes a null QString.
QString column_text(sqlite3_stmt *statement, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return text ? QString::fromUtf8(text) : QString();
}

// The columns a table has, empty when it does not exist.
QStringList columns_of(sqlite3 *db, const QString &table)
{
    Query query = prepare(db, "SELECT name FROM pragma_table_info(?);");
    const QByteArray name = table.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since name is a local that goes away.
    sqlite3_bind_text(query.get(), 1, name.constData(), -1, SQLITE_TRANSIENT);
    QStringList columns;
    while (sqlite3_step(query.get()) == SQLITE_ROW)
        columns << column_text(query.get(), 0);
    return columns;
}

// Feeds only the error message. It gives 0 when the version table lacks a schema column or has no
// userdata row.
int schema_version(sqlite3 *db)
{
    if (!columns_of(db, QStringLiteral("version")).contains(QStringLiteral("schema")))
        return 0;
    Query query = prepare(db, "SELECT version FROM version WHERE schema = 'userdata';");
    return sqlite3_step(query.get()) == SQLITE_ROW ? sqlite3_column_int(query.get(), 0) : 0;
}

// Every table and column this reader asks for.
void check_layout(sqlite3 *db)
{
    // Each pair is a table and the columns the queries below read from it. The check runs before
    // any data query, so an unknown layout fails with a message naming the first missing column,
    // not with a prepare error.
    static const QList<QPair<QString, QStringList>> needed = {
        {QStringLiteral("items"), {QStringLiteral("itemID"), QStringLiteral("itemTypeID"), QStringLiteral("key")}},
        {QStringLiteral("itemTypes"), {QStringLiteral("itemTypeID"), QStringLiteral("typeName")}},
        {QStringLiteral("fields"), {QStringLiteral("fieldID"), QStringLiteral("fieldName")}},
        {QStringLiteral("itemData"), {QStringLiteral("itemID"), QStringLiteral("fieldID"), QStringLiteral("valueID")}},
        {QStringLiteral("itemDataValues"), {QStringLiteral("valueID"), QStringLiteral("value")}},
        {QStringLiteral("creators"),
            {QStringLiteral("creatorID"), QStringLiteral("firstName"), QStringLiteral("lastName"),
                QStringLiteral("fieldMode")}},
        {QStringLiteral("itemCreators"),
            {QStringLiteral("itemID"), QStringLiteral("creatorID"), QStringLiteral("creatorTypeID"),
                QStringLiteral("orderIndex")}},
        {QStringLiteral("creatorTypes"), {QStringLiteral("creatorTypeID"), QStringLiteral("creatorType")}},
        {QStringLiteral("itemAttachments"),
            {QStringLiteral("itemID"), QStringLiteral("parentItemID"), QStringLiteral("linkMode"),
                QStringLiteral("path")}},
    };
    for (const auto &[table, columns] : needed) {
        const QStringList present = columns_of(db, table);
        for (const QString &column : columns) {
            if (!present.contains(column))
                fail(QStringLiteral("This Zotero database has a layout that Pelorin does not know (schema "
                                    "version %1): %2.%3 is missing.")
                         .arg(schema_version(db))
                         .arg(table, column));
        }
    }
}

// Takes the first run of four digits anywhere in the date, so "2019-05-01" gives 2019. A date with
// no such run gives an empty year.
QString year_of(const QString &date)
{
    static const QRegularExpression year(QStringLiteral("(\\d{4})"));
    const QRegularExpressionMatch match = year.match(date);
    return match.hasMatch() ? match.captured(1) : QString();
}

// The base folder of Zotero's linked files ("attachments:" paths), from the
// prefs.js of the Zotero profile whose data folder is `folder` (or of the
// only profile when none names its data folder).
QString base_folder_from_profiles(const QString &folder)
{
    // Profiles are looked for under the Linux, macOS and Windows Zotero locations. Roots that do
    // not exist give empty lists.
    const QString home = QDir::homePath();
    const QStringList profileRoots = {
        home + QStringLiteral("/.zotero/zotero"),
        home + QStringLiteral("/Library/Application Support/Zotero/Profiles"),
        qEnvironmentVariable("APPDATA") + QStringLiteral("/Zotero/Zotero/Profiles"),
    };
    // Captures the preference name and its quoted string value; backslash escapes are allowed
    // inside the quotes.
    static const QRegularExpression pref(QStringLiteral(
        "user_pref\\(\"extensions\\.zotero\\.(baseAttachmentPath|dataDir)\",\\s*\"((?:[^\"\\\\]|\\\\.)*)\"\\);"));
    // canonicalPath resolves symbolic links and relative parts, so the data folder and each
    // profile's dataDir are compared as real paths.
    const QString wanted = QDir(folder).canonicalPath();
    QString fallback;
    for (const QString &root : profileRoots) {
        // Profiles are sorted by name, so the fallback is the first qualifying profile in that
        // order.
        const QStringList profiles = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &profile : profiles) {
            QFile prefs(QDir(root).filePath(profile + QStringLiteral("/prefs.js")));
            // A prefs file over 4 MiB is skipped, as is one that cannot be opened.
            if (prefs.size() > 4 * 1024 * 1024 || !prefs.open(QIODevice::ReadOnly))
                continue;
            QString base;
            QString dataDir;
            const QString text = QString::fromUtf8(prefs.readAll());
            for (auto it = pref.globalMatch(text); it.hasNext();) {
                const QRegularExpressionMatch match = it.next();
                QString value = match.captured(2);
                // Only a doubled backslash is undone, turning it into one, so a Windows path
                // escaped in the file reads as it does on disk.
                value.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
                (match.captured(1) == QStringLiteral("dataDir") ? dataDir : base) = value;
            }
            // A profile with no base attachment path cannot supply one, whatever its data folder.
            if (base.isEmpty())
                continue;
            // A profile naming this data folder wins at once. One naming a different folder is
            // passed over.
            if (!dataDir.isEmpty() && QDir(dataDir).canonicalPath() == wanted)
                return base;
            // Only a profile that names no data folder can serve as fallback, and only the first
            // such profile found.
            if (dataDir.isEmpty() && fallback.isEmpty())
                fallback = base;
        }
    }
    // Empty when no profile qualifies; "attachments:" paths then stay relative.
    return fallback;
}

} // namespace

ImportParse read_zotero_folder(const QString &folder, const QString &link_base_folder)
{
    const QString source = QDir(folder).filePath(QStringLiteral("zotero.sqlite"));
    if (!QFileInfo(source).isFile())
        fail(QStringLiteral("%1 holds no Zotero database (zotero.sqlite).").arg(folder));
    // The temporary folder and the copy inside it are removed when copyDir leaves scope. That
    // happens after db closes, because db is declared later.
    QTemporaryDir copyDir;
    if (!copyDir.isValid())
        fail(QStringLiteral("No temporary folder for a copy of the Zotero database."));
    const QString copy = copyDir.filePath(QStringLiteral("zotero.sqlite"));
    // Reading a copy leaves Zotero's own file and its locks untouched.
    if (!QFile::copy(source, copy))
        fail(QStringLiteral("The Zotero database %1 cannot be copied for reading.").arg(source));
    // A write-ahead log holds the newest changes of a running Zotero.
    if (QFileInfo::exists(source + QStringLiteral("-wal")))
        QFile::copy(source + QStringLiteral("-wal"), copy + QStringLiteral("-wal"));

    sqlite3 *raw = nullptr;
    const QByteArray copyPath = copy.toUtf8();
    // sqlite3_open_v2 can return a handle even when it fails. Wrapping raw in Database before the
    // check closes it in either case.
    const int opened = sqlite3_open_v2(copyPath.constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    Database db(raw);
    if (opened != SQLITE_OK)
        fail(QStringLiteral("The Zotero database %1 cannot be opened.").arg(source));
    // A locked copy is retried for up to 2000 ms instead of failing at once.
    sqlite3_busy_timeout(db.get(), 2000);
    char *error = nullptr;
    // Opening does not read the file, so this query is what makes a file that is not an SQLite
    // database fail here, with SQLite's message.
    if (sqlite3_exec(db.get(), "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, &error) != SQLITE_OK) {
        const QString message = QString::fromUtf8(error ? error : "unknown error");
        // The message is copied into a QString before SQLite's buffer is freed.
        sqlite3_free(error);
        fail(QStringLiteral("%1 is not a readable Zotero database: %2").arg(source, message));
    }
    check_layout(db.get());
    // The trash table is optional; without it, no item is treated as deleted.
    const bool hasTrash = columns_of(db.get(), QStringLiteral("deletedItems")).contains(QStringLiteral("itemID"));

    ImportParse result;
    // base_folder is the data folder, so relative links are resolved from there.
    result.base_folder = folder;
    // The profile lookup runs only when the caller names no base folder.
    const QString linkBase = link_base_folder.isEmpty() ? base_folder_from_profiles(folder) : link_base_folder;

    // Field values of every item, in one pass.
    QHash<qint64, QHash<QString, QString>> values;
    {
        Query query = prepare(db.get(),
            "SELECT itemData.itemID, fields.fieldName, itemDataValues.value "
            "FROM itemData JOIN fields USING (fieldID) "
            "JOIN itemDataValues USING (valueID);");
        // insert replaces, so a field that appears twice for one item keeps the last value the
        // query returns.
        while (sqlite3_step(query.get()) == SQLITE_ROW)
            values[sqlite3_column_int64(query.get(), 0)].insert(
                column_text(query.get(), 1), column_text(query.get(), 2));
    }
    // Creators of every item, in their order.
    QHash<qint64, QList<QPair<QString, PersonName>>> creators;
    {
        // Ordering by item and then orderIndex gives each item's list in Zotero's creator order,
        // which append keeps.
        Query query = prepare(db.get(),
            "SELECT itemCreators.itemID, creatorTypes.creatorType, creators.lastName, "
            "creators.firstName, creators.fieldMode FROM itemCreators "
            "JOIN creators USING (creatorID) JOIN creatorTypes USING (creatorTypeID) "
            "ORDER BY itemCreators.itemID, itemCreators.orderIndex;");
        while (sqlite3_step(query.get()) == SQLITE_ROW) {
            PersonName name;
            name.family = column_text(query.get(), 2).simplified();
            name.given = column_text(query.get(), 3).simplified();
            // A fieldMode of 1 sets corporate. Any other value, including a NULL read as 0, does
            // not.
            name.corporate = sqlite3_column_int(query.get(), 4) == 1;
            creators[sqlite3_column_int64(query.get(), 0)].append({column_text(query.get(), 1), name});
        }
    }
    // Attachments of every item, in the order they were added.
    QHash<qint64, QList<AttachmentLink>> attachments;
    {
        // Only attachments with a parent item are read. items.key is the attachment's own key,
        // which names its storage subfolder.
        Query query = prepare(db.get(),
            "SELECT itemAttachments.parentItemID, items.key, itemAttachments.linkMode, "
            "itemAttachments.path FROM itemAttachments JOIN items USING (itemID) "
            "WHERE itemAttachments.parentItemID IS NOT NULL "
            "ORDER BY itemAttachments.itemID;");
        while (sqlite3_step(query.get()) == SQLITE_ROW) {
            const qint64 parent = sqlite3_column_int64(query.get(), 0);
            const QString key = column_text(query.get(), 1);
            const int linkMode = sqlite3_column_int(query.get(), 2);
            const QString path = column_text(query.get(), 3);
            AttachmentLink link;
            if (linkMode == 3) { // a linked web page
                link = {path.isEmpty() ? QStringLiteral("https://") : path, QStringLiteral("url")};
            } else if (path.startsWith(QStringLiteral("storage:"))) {
                // "storage:" is 8 characters long. So "storage:paper.pdf" on an attachment with
                // key K becomes folder/storage/K/paper.pdf.
                link = {QDir(folder).filePath(QStringLiteral("storage/%1/%2").arg(key, path.mid(8))),
                    QStringLiteral("storage")};
            } else if (path.startsWith(QStringLiteral("attachments:"))) {
                // "attachments:" is 12 characters long. The rest is joined to the linked-file
                // base, or left as written when no base was found.
                const QString relative = path.mid(12);
                link = {linkBase.isEmpty() ? relative : QDir(linkBase).filePath(relative), QStringLiteral("linked")};
            } else {
                // Any other path is used as written.
                link = {path, QStringLiteral("linked")};
            }
            attachments[parent].append(link);
        }
    }

    // Attachments, notes and annotations are children, not entries. Items listed in deletedItems
    // are left out only when that table exists.
    const char *itemsSql = hasTrash ? "SELECT items.itemID, items.key FROM items JOIN itemTypes USING (itemTypeID) "
                                      "WHERE itemTypes.typeName NOT IN ('attachment', 'note', 'annotation') "
                                      "AND items.itemID NOT IN (SELECT itemID FROM deletedItems) "
                                      "ORDER BY items.itemID;"
                                    : "SELECT items.itemID, items.key FROM items JOIN itemTypes USING (itemTypeID) "
                                      "WHERE itemTypes.typeName NOT IN ('attachment', 'note', 'annotation') "
                                      "ORDER BY items.itemID;";
    Query items = prepare(db.get(), itemsSql);
    while (sqlite3_step(items.get()) == SQLITE_ROW) {
        const qint64 id = sqlite3_column_int64(items.get(), 0);
        // An item with no field values gets an empty hash, so each of its fields reads as empty.
        const QHash<QString, QString> fields = values.value(id);
        ImportEntry entry;
        entry.key = column_text(items.get(), 1);
        entry.title = fields.value(QStringLiteral("title")).simplified();
        entry.year = year_of(fields.value(QStringLiteral("date")));
        entry.journal = fields.value(QStringLiteral("publicationTitle")).simplified();
        entry.doi = fields.value(QStringLiteral("DOI")).trimmed();
        QList<PersonName> authors;
        QList<PersonName> others;
        // Creators of type "author" are kept apart from all other creator types.
        for (const auto &[type, name] : creators.value(id)) {
            (type == QStringLiteral("author") ? authors : others).append(name);
        }
        // Other creator types stand in only when the item has no author at all.
        entry.authors = stored_authors(authors.isEmpty() ? others : authors);
        // An item with no child attachments gets an empty list.
        entry.attachments = attachments.value(id);
        result.entries.append(entry);
    }
    return result;
}

} // namespace pelorin
