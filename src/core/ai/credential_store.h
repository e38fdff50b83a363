#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace pelorin {

// A failure of the operating system's credential store (not "entry absent").
class CredentialStoreError : public std::runtime_error
{
public:
    CredentialStoreError(const QString &message, bool no_backend)
        : std::runtime_error(message.toStdString())
        , m_noBackend(no_backend)
    {
    }

    // True when no credential store is reachable at all.
    bool no_backend() const { return m_noBackend; }

private:
    bool m_noBackend;
};

// Secrets by service and account name. Implementations block until the store
// answers and may be called from any thread.
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;

    // The stored secret, or no value when the entry does not exist. Raises
    // CredentialStoreError when the store cannot be read.
    virtual std::optional<QString> read(const QString &service, const QString &account) = 0;
    // Raises CredentialStoreError on failure.
    virtual void write(const QString &service, const QString &account, const QString &secret) = 0;
    // Removing an absent entry is not an error. Raises CredentialStoreError on failure.
    virtual void remove(const QString &service, const QString &account) = 0;
};

// The store the application uses: the operating system's (QtKeychain) unless a
// test has installed another one.
std::shared_ptr<CredentialStore> credential_store();
// Installs a store for the whole process; nullptr restores the system store.
void set_credential_store(std::shared_ptr<CredentialStore> store);

} // namespace pelorin
