#pragma once

#include "ai/credential_store.h"

#include <QHash>
#include <QMutex>
#include <QPair>

namespace pelorin {

// An in-memory credential store for tests. set_failing(true) makes every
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

} // namespace pelorin
