#pragma once

#include "embeddings/bert_model.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Where the files of the sentence-embedding model live, and how they are
// obtained on first use.
namespace pelorin::model_files {

inline const QString MODEL_NAME = QStringLiteral("all-MiniLM-L6-v2");
// Folder holding config.json, model.safetensors and vocab.txt.
inline constexpr char MODEL_DIR_ENV[] = "PELORIN_MODEL_DIR";
// Base address from which missing files are downloaded (file name appended).
inline constexpr char HUB_URL_ENV[] = "PELORIN_MODEL_HUB_URL";
// The published repository's commit whose files are downloaded by default.
inline const QString PINNED_REVISION = QStringLiteral("c9745ed1d9f207416be6d2e6f8de32d1f16199bf");

// config.json, vocab.txt, model.safetensors (the order of download).
QStringList required_files();

// PELORIN_MODEL_DIR when set, else <app data>/models/all-MiniLM-L6-v2.
QString model_dir();
QString default_hub_url();
// PELORIN_MODEL_HUB_URL when set, else the public hub at the pinned commit.
QString hub_url();

// The files of required_files() that are missing from dir.
QStringList missing_files(const QString &dir);

// A file of the pinned revision: its name, size and SHA-256 (hex).
struct ExpectedFile
{
    QString name;
    qint64 size = 0;
    QByteArray sha256_hex;
};

// The published files of PINNED_REVISION.
QList<ExpectedFile> expected_files();
// Test seam: replaces the published list (no value restores it), so that a
// test can serve a small model of its own.
void set_expected_files(std::optional<QList<ExpectedFile>> files);

// Downloads each file of required_files() missing from dir from
// base_url + "/" + name, writing each one atomically. Whatever the address
// (the public hub or a mirror), every file must have the size and SHA-256
// digest published for the pinned revision, and the announced length must
// match what arrived. Throws EmbeddingError naming the file; a failed
// download leaves no file behind. Returns the names downloaded. Blocks while
// handling the thread's events: call it from a thread that may block.
QStringList download_missing(const QString &dir, const QString &base_url);

// Loads the model from dir, first downloading missing files from base_url
// (an empty base_url never downloads: missing files are an error). The files
// are checked (configuration sizes, vocabulary size, every tensor's name,
// shape and bounds, finite weights and a finite test vector) before use;
// downloaded files that fail the check are removed so that the next attempt
// fetches them again, and a file refused for its numbers is removed whoever
// put it there, with a message naming it. Errors name the folder and the
// variables that choose it.
std::unique_ptr<BertModel> load_model(const QString &dir, const QString &base_url);

// load_model(model_dir(), hub_url()).
std::unique_ptr<BertModel> load_default_model();

} // namespace pelorin::model_files
