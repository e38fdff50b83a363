/*
 * Locates the sentence-embedding model's folder, downloads any of its three required files that
 * are missing, and loads the model from that folder. Each download streams into a QSaveFile while
 * it is hashed, and the file is committed only when its size, its announced length and its SHA-256
 * digest all match the expected list. That list is the compiled-in pinned list unless a test
 * override is set. load_model wraps every failure in a message naming the folder and the
 * environment variables. After a failed load it removes the files this call downloaded, and it
 * removes any file refused for its numbers.
 */
#include "embeddings/model_files.h"

#include "config/config.h"
#include "embeddings/embedding_model.h"
#include "util/http_exchange.h"
#include "util/log.h"
#include "util/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <mutex>

namespace pelorin::model_files {

namespace {

// Byte cap handed to the HTTP layer as the body limit. It is also the ceiling for a name that has
// no entry in the expected list.
constexpr qint64 MAX_DOWNLOAD_BYTES = 1024LL * 1024 * 1024;
// Passed to the transfer as its idle timeout, in milliseconds.
constexpr int TRANSFER_TIMEOUT_MS = 60 * 1000;

// Compile-time form of ExpectedFile; expected_files() converts each entry.
struct PinnedFile
{
    const char *name;
    qint64 size;
    const char *sha256;
};

// The files of the pinned commit of the public repository.
constexpr PinnedFile PINNED_FILES[] = {
    {"config.json", 612, "953f9c0d463486b10a6871cc2fd59f223b2c70184f49815e7efbcab5d8908b41"},
    {"vocab.txt", 231508, "07eced375cec144d27c900241f3e339478dec958f92fddbc551f295c992038a3"},
    {"model.safetensors", 90868376, "53aa51172d142c89d9012cce15ae4d6cc0ca6895895114379cacb4fab128d9db"},
};

// Guards expected_override, which set_expected_files may change while a download reads it.
std::mutex expected_mutex;
std::optional<QList<ExpectedFile>> expected_override;

// Linear search through expected_files(), so an override in force applies here too. Returns
// nullopt for a name absent from the list.
std::optional<ExpectedFile> expected_file(const QString &name)
{
    for (const ExpectedFile &f : expected_files())
        if (f.name == name)
            return f;
    return std::nullopt;
}

QString env_value(const char *name)
{
    // Trimmed, so a variable set to spaces counts as unset.
    return qEnvironmentVariable(name).trimmed();
}

// Streams one file into target through QSaveFile. Any failure cancels the write, so target is
// either the checked file or left as it was. Checks run in order: bytes past the ceiling, transfer
// failure, status, announced length, membership in the list, size, then digest.
void download_file(
    const QString &base_url, const QString &name, const QString &target, const std::optional<ExpectedFile> &expected)
{
    QString address = base_url;
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    const QUrl url(address + QLatin1Char('/') + name);
    if (!url.isValid())
        throw EmbeddingError(QStringLiteral("invalid download address %1").arg(url.toString()));

    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        throw EmbeddingError(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));

    Sha256 hash;
    qint64 received = 0;
    QString local_error;
    const qint64 ceiling = expected ? expected->size : MAX_DOWNLOAD_BYTES;
    // Returns false after recording the reason in local_error, which is checked before the
    // transfer outcome so that this reason is the one reported.
    const auto take = [&](QByteArrayView chunk) {
        received += chunk.size();
        // A mirror sending more than the pinned file holds is stopped at once.
        if (received > ceiling) {
            local_error
                = QStringLiteral("%1 was refused and removed: it is larger than the pinned revision's file").arg(name);
            return false;
        }
        // The hash covers exactly the bytes written, so the digest check below describes the file
        // on disk.
        hash.add(chunk);
        if (out.write(chunk.data(), chunk.size()) != chunk.size()) {
            local_error = QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
            return false;
        }
        return true;
    };
    http::DownloadLimits limits;
    limits.idle_timeout_ms = TRANSFER_TIMEOUT_MS;
    limits.max_body_bytes = MAX_DOWNLOAD_BYTES;
    const http::Outcome outcome = http::get_streamed(url, take, limits);

    // Cancels the pending QSaveFile before throwing, so no partial file is ever committed.
    const auto fail = [&](const QString &why) {
        out.cancelWriting();
        throw EmbeddingError(why);
    };
    if (!local_error.isEmpty())
        fail(local_error);
    if (outcome.failure != http::Failure::None)
        fail(QStringLiteral("%1: %2").arg(url.toString(), outcome.detail));
    const int status = outcome.answer.status;
    if (status != 200)
        fail(QStringLiteral("%1: HTTP status %2").arg(url.toString()).arg(status));
    // Content-Length is compared only when the header parses as a number; an absent header skips
    // this check.
    bool announced = false;
    const qint64 length = outcome.answer.header(QByteArrayLiteral("Content-Length")).toLongLong(&announced);
    if (announced && length != received)
        fail(QStringLiteral("%1 is incomplete (%2 of %3 bytes)").arg(name).arg(received).arg(length));
    // A name not in the expected list is always refused, even when its bytes arrived intact.
    if (!expected)
        fail(QStringLiteral("%1 is not a file of the pinned revision").arg(name));
    if (received != expected->size)
        fail(QStringLiteral("%1 was refused and removed: it has %2 bytes, the pinned revision's file has %3")
                 .arg(name)
                 .arg(received)
                 .arg(expected->size));
    // Compared byte for byte with the lowercase hex that toHex yields, so an expected digest must
    // be lowercase hex.
    if (hash.result().toHex() != expected->sha256_hex)
        fail(QStringLiteral("%1 was refused and removed: it does not match the SHA-256 digest published for the "
                            "pinned revision")
                 .arg(name));
    if (!out.commit())
        throw EmbeddingError(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
}

// Every load failure leaves through here, so each message names the folder and both environment
// variables.
[[noreturn]] void fail_with_hint(const QString &dir, const QString &why)
{
    throw EmbeddingError(QStringLiteral("Could not load the sentence-embedding model %1 from the folder %2: %3. "
                                        "Put config.json, model.safetensors and vocab.txt of %1 into that folder, "
                                        "or set %4 to a folder that holds them (%5 sets the address they are "
                                        "downloaded from).")
                             .arg(MODEL_NAME, QDir::toNativeSeparators(dir), why, QString::fromLatin1(MODEL_DIR_ENV),
                                 QString::fromLatin1(HUB_URL_ENV)));
}

} // namespace

// Returns a copy of the override taken under the lock. Without one, it builds the list from
// PINNED_FILES on every call.
QList<ExpectedFile> expected_files()
{
    {
        std::lock_guard lock(expected_mutex);
        if (expected_override)
            return *expected_override;
    }
    QList<ExpectedFile> out;
    for (const auto &p : PINNED_FILES)
        out.append({QLatin1String(p.name), p.size, QByteArray(p.sha256)});
    return out;
}

// Passing nullopt restores the pinned list.
void set_expected_files(std::optional<QList<ExpectedFile>> files)
{
    std::lock_guard lock(expected_mutex);
    expected_override = std::move(files);
}

QStringList required_files()
{
    // Order matters: download_missing fetches in this order.
    return {QStringLiteral("config.json"), QStringLiteral("vocab.txt"), QStringLiteral("model.safetensors")};
}

QString model_dir()
{
    // The configured folder is used as given after cleanPath, with no check that it exists.
    const QString configured = env_value(MODEL_DIR_ENV);
    if (!configured.isEmpty())
        return QDir::cleanPath(configured);
    return QDir(config::app_data_dir()).filePath(QStringLiteral("models/") + MODEL_NAME);
}

QString default_hub_url()
{
    return QStringLiteral("https://huggingface.co/sentence-transformers/") + MODEL_NAME + QStringLiteral("/resolve/")
        + PINNED_REVISION;
}

QString hub_url()
{
    const QString configured = env_value(HUB_URL_ENV);
    return configured.isEmpty() ? default_hub_url() : configured;
}

QStringList missing_files(const QString &dir)
{
    QStringList missing;
    // isFile, so a directory carrying the file's name still counts as missing.
    for (const QString &name : required_files())
        if (!QFileInfo(QDir(dir).filePath(name)).isFile())
            missing.append(name);
    return missing;
}

QStringList download_missing(const QString &dir, const QString &base_url)
{
    const QStringList missing = missing_files(dir);
    if (missing.isEmpty())
        return {};
    // The folder is created only when something is missing.
    if (!QDir().mkpath(dir))
        throw EmbeddingError(QStringLiteral("cannot create the folder %1").arg(dir));
    QStringList downloaded;
    for (const QString &name : missing) {
        log::info("Downloading %s of the semantic recommendation model from %s", {name, base_url});
        try {
            download_file(base_url, name, QDir(dir).filePath(name), expected_file(name));
        } catch (...) {
            // Do not keep a partial set: a later attempt starts afresh.
            for (const QString &done : downloaded)
                QFile::remove(QDir(dir).filePath(done));
            throw;
        }
        downloaded.append(name);
    }
    return downloaded;
}

std::unique_ptr<BertModel> load_model(const QString &dir, const QString &base_url)
{
    QStringList downloaded;
    // An empty base_url turns any missing file into an error without touching the network.
    if (base_url.isEmpty()) {
        const QStringList missing = missing_files(dir);
        if (!missing.isEmpty())
            fail_with_hint(dir, QStringLiteral("%1 missing").arg(missing.join(QStringLiteral(", "))));
    } else {
        try {
            downloaded = download_missing(dir, base_url);
        } catch (const EmbeddingError &e) {
            // Download errors are wrapped, so the user sees the address alongside the underlying
            // reason.
            fail_with_hint(dir,
                QStringLiteral("its files are missing and could not be downloaded from %1 (%2)")
                    .arg(base_url, QString::fromUtf8(e.what())));
        }
    }
    try {
        // Any file already present is loaded, including one placed by the user.
        return BertModel::load(dir);
    } catch (const RejectedModelFile &e) {
        // Numbers that are not finite make every score meaningless for good:
        // the file goes, so that the next attempt starts from a sound copy.
        const QString path = QDir(dir).filePath(e.file());
        // Recorded so the message says "removed" only when the removal succeeded.
        const bool removed = QFile::remove(path);
        for (const QString &name : downloaded)
            QFile::remove(QDir(dir).filePath(name));
        log::warning("Refused the embedding model file %s: %s", {path, QString::fromUtf8(e.what())});
        fail_with_hint(dir,
            QStringLiteral("%1 was refused%2 (%3)")
                .arg(e.file(), removed ? QStringLiteral(" and removed") : QString(), QString::fromUtf8(e.what())));
    } catch (const EmbeddingError &e) {
        // Only files downloaded by this call are removed here; files that were already present
        // stay.
        for (const QString &name : downloaded)
            QFile::remove(QDir(dir).filePath(name));
        fail_with_hint(dir, QString::fromUtf8(e.what()));
    }
}

std::unique_ptr<BertModel> load_default_model()
{
    // Each call rereads both environment variables.
    return load_model(model_dir(), hub_url());
}

} // namespace pelorin::model_files
