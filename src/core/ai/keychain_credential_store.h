#pragma once

#include "ai/credential_store.h"

namespace pelorin {

// The operating system's credential store through QtKeychain (Secret Service
// on Linux, the Keychain on macOS, the Credential Manager on Windows).
//
// QtKeychain queues its jobs in one process-wide executor that belongs to the
// thread of the first job, so every job here runs on one long-lived helper
// thread while the caller waits; any thread may call, and a worker thread that
// ends does not strand later jobs. The helper thread stops when the
// application object is destroyed.
class KeychainCredentialStore final : public CredentialStore
{
public:
    std::optional<QString> read(const QString &service, const QString &account) override;
    void write(const QString &service, const QString &account, const QString &secret) override;
    void remove(const QString &service, const QString &account) override;
};

} // namespace pelorin
