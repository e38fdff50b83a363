#pragma once

#include "ai/credential_store.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>

namespace pelorin {

// An in-memory credential store for tests (header-only, so that only the
// programs that use it link the ai library). set_failing(true) makes every
// operation raise CredentialStoreError, like a store that cannot be reached.
class MemoryCredentialStore final : public CredentialStore
{
public:
    std::optional<QString> read(const QString &service, const QString &account) override;
    void write(const QString &service, const QString &account, const QString &secret) override;
    void remove(const QString &service, const QString &account) override;

    void set_failing(bool failing);
    // Number of read calls so far.
    int read_count() const;

private:
    void throw_if_failing() const;

    mutable QMutex m_mutex;
    QHash<QPair<QString, QString>, QString> m_entries;
    bool m_failing = false;
    int m_reads = 0;
};

inline void MemoryCredentialStore::throw_if_failing() const
{
    if (m_failing)
        throw CredentialStoreError(QStringLiteral("The credential store is not available"), false);
}

inline std::optional<QString> MemoryCredentialStore::read(const QString &service, const QString &account)
{
    QMutexLocker lock(&m_mutex);
    ++m_reads;
    throw_if_failing();
    const auto it = m_entries.constFind({service, account});
    if (it == m_entries.constEnd())
        return std::nullopt;
    return *it;
}

inline void MemoryCredentialStore::write(const QString &service, const QString &account, const QString &secret)
{
    QMutexLocker lock(&m_mutex);
    throw_if_failing();
    m_entries.insert({service, account}, secret);
}

inline void MemoryCredentialStore::remove(const QString &service, const QString &account)
{
    QMutexLocker lock(&m_mutex);
    throw_if_failing();
    m_entries.remove({service, account});
}

inline void MemoryCredentialStore::set_failing(bool failing)
{
    QMutexLocker lock(&m_mutex);
    m_failing = failing;
}

inline int MemoryCredentialStore::read_count() const
{
    QMutexLocker lock(&m_mutex);
    return m_reads;
}

} // namespace pelorin
