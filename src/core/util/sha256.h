#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <stdexcept>

namespace pelorin {

// Raised when a file to be hashed cannot be read, or SHA-256 is not
// available at all.
class Sha256Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The one SHA-256 of the program (stored PDF copies, duplicate checks, article
// text digests, model files), through the system's cryptography library,
// which uses the processor's hash instructions where there are any: several
// times faster than a portable implementation, which matters when a search
// checks the digest of every article text in a large library.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void add(QByteArrayView bytes);
    // The 32-byte digest; the object then starts afresh.
    QByteArray result();

    static QByteArray hash(QByteArrayView bytes);
    // The digest of a whole file; throws Sha256Error when it cannot be read.
    static QByteArray of_file(const QString &path);

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

} // namespace pelorin
