/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, whose context sits in a private
 * Context so the header needs no OpenSSL types. A Sha256 takes bytes through add in any number of
 * pieces. result finishes the digest and initialises the context again, so one object can hash
 * several inputs in turn. hash and of_file wrap this for one buffer or one whole file.
 */
#include "util/sha256.h"

#include <QFile>

#include <openssl/evp.h>

namespace pelorin {

struct Sha256::Context
{
    EVP_MD_CTX *ctx = nullptr;
};

Sha256::Sha256()
    : m_context(std::make_unique<Context>())
{
    m_context->ctx = EVP_MD_CTX_new();
    if (!m_context->ctx || EVP_DigestInit_ex(m_context->ctx, EVP_sha256(), nullptr) != 1)
        throw Sha256Error("SHA-256 is not available");
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(m_context->ctx);
}

void Sha256::add(QByteArrayView bytes)
{
    if (!bytes.isEmpty())
        EVP_DigestUpdate(m_context->ctx, bytes.data(), static_cast<std::size_t>(bytes.size()));
}

QByteArray Sha256::result()
{
    QByteArray out(32, Qt::Uninitialized);
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->ctx, reinterpret_cast<unsigned char *>(out.data()), &length);
    // Starting a fresh digest here is what lets the object be reused after result.
    EVP_DigestInit_ex(m_context->ctx, EVP_sha256(), nullptr);
    out.truncate(static_cast<qsizetype>(length));
    return out;
}

QByteArray Sha256::hash(QByteArrayView bytes)
{
    Sha256 h;
    h.add(bytes);
    return h.result();
}

QByteArray Sha256::of_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Sha256Error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString());
    Sha256 h;
    if (file.size() > 0) {
        // A non-empty file is mapped and hashed in one piece when it can be. An empty file, or a
        // failed map, falls through to reading 1 MiB chunks, where a negative read count throws.
        if (const uchar *mapped = file.map(0, file.size())) {
            h.add(QByteArrayView(reinterpret_cast<const char *>(mapped), file.size()));
            return h.result();
        }
    }
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0)
            throw Sha256Error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString());
        if (got == 0)
            break;
        h.add(QByteArrayView(chunk.constData(), got));
    }
    return h.result();
}

} // namespace pelorin
