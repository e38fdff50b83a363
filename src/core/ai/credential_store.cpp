/*
 * Keeps one process-wide credential store behind a mutex. The keychain store is made on first
 * request, so after nullptr is installed the next call makes a fresh one.
 */
#include "ai/credential_store.h"

#include "ai/keychain_credential_store.h"

#include <QMutex>
#include <QMutexLocker>

namespace pelorin {

namespace {

QMutex g_storeMutex;
std::shared_ptr<CredentialStore> g_store;

} // namespace

std::shared_ptr<CredentialStore> credential_store()
{
    QMutexLocker lock(&g_storeMutex);
    if (!g_store)
        g_store = std::make_shared<KeychainCredentialStore>();
    return g_store;
}

void set_credential_store(std::shared_ptr<CredentialStore> store)
{
    QMutexLocker lock(&g_storeMutex);
    g_store = std::move(store);
}

} // namespace pelorin
