/*
 * Keeps credentials in a QHash keyed by the (service, account) pair. Every member takes the one
 * mutex, so calls from any thread see a consistent map and flag. The failing flag is checked
 * inside each operation after the lock is taken, and reads are counted for tests.
 */
#include "ai/memory_credential_store.h"

#include <QMutexLocker>

namespace pelorin {

void MemoryCredentialStore::throw_if_failing() const
{
    if (m_failing)
        throw CredentialStoreError(QStringLiteral("The credential store is not available"), false);
}

std::optional<QString> MemoryCredentialStore::read(const QString &service, const QString &account)
{
    QMutexLocker lock(&m_mutex);
    // The count rises before the failure check, so reads that throw still count.
    ++m_reads;
    throw_if_failing();
    const auto it = m_entries.constFind({service, account});
    if (it == m_entries.constEnd())
        return std::nullopt;
    return *it;
}

void MemoryCredentialStore::write(const QString &service, const QString &account, const QString &secret)
{
    QMutexLocker lock(&m_mutex);
    throw_if_failing();
    // Writing an existing pair overwrites its secret.
    m_entries.insert({service, account}, secret);
}

void MemoryCredentialStore::remove(const QString &service, const QString &account)
{
    QMutexLocker lock(&m_mutex);
    throw_if_failing();
    // Removing a pair that is not stored does nothing.
    m_entries.remove({service, account});
}

void MemoryCredentialStore::set_failing(bool failing)
{
    QMutexLocker lock(&m_mutex);
    m_failing = failing;
}

int MemoryCredentialStore::read_count() const
{
    QMutexLocker lock(&m_mutex);
    return m_reads;
}

} // namespace pelorin
