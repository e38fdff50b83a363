#pragma once

// Small fixtures shared by the tests that use the store (header-only: those
// tests link pelorin_store, the shared support library does not).

#include "config/config.h"
#include "log_capture.h"
#include "store/session.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QPair>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace pelorin::testing {

// Inserts one journal_reviews row with the given columns (names are test
// constants) and returns its id.
inline qint64 insert_row(const QList<QPair<QString, QVariant>> &columns)
{
    QStringList names;
    QStringList marks;
    for (const auto &column : columns) {
        names << column.first;
        marks << QStringLiteral("?");
    }
    const QString sql = QStringLiteral("INSERT INTO journal_reviews (") + names.join(QStringLiteral(", "))
        + QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) + QStringLiteral(");");
    Session session;
    Statement insert = session.prepare(sql.toStdString());
    int index = 1;
    for (const auto &column : columns) {
        const QVariant &value = column.second;
        if (value.isNull())
            insert.bind_null(index);
        else if (value.typeId() == QMetaType::QByteArray)
            insert.bind_blob(index, value.toByteArray());
        else if (value.typeId() == QMetaType::Bool)
            insert.bind_bool(index, value.toBool());
        else if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong)
            insert.bind(index, value.toLongLong());
        else
            insert.bind(index, value.toString());
        ++index;
    }
    insert.run();
    return session.last_insert_id();
}

inline qint64 insert_review(
    const QString &title, const QString &authors = QStringLiteral("Author"), const QVariant &year = QVariant())
{
    return insert_row(
        {{QStringLiteral("title"), title}, {QStringLiteral("authors"), authors}, {QStringLiteral("year"), year}});
}

inline qint64 row_count(const char *table = "journal_reviews")
{
    Session session;
    Statement query = session.prepare(std::string("SELECT count(*) FROM ") + table + ";");
    query.step();
    return query.int64(0);
}

inline void exec_sql(const char *sql)
{
    Session session;
    session.exec(sql);
}

// Random bytes that start like a PDF.
inline QByteArray pdf_like_bytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(generator.bounded(256));
    const QByteArray header("%PDF-1.4\n");
    bytes.replace(0, qMin(header.size(), size), header.left(size));
    return bytes;
}

inline bool write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file under the storage folder, relative, sorted.
inline QStringList storage_files()
{
    QStringList files;
    const QDir storage(config::storage_dir());
    QDirIterator it(storage.absolutePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << storage.relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace pelorin::testing
