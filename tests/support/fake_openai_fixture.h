#pragma once

// Header-only: it needs pelorin_ai, which the shared support library does not
// link; only the AI tests include it.

#include "ai/credential_store.h"
#include "fake_openai_server.h"
#include "memory_credential_store.h"
#include "test_env.h"

#include <memory>

namespace pelorin::testing {

// A temporary environment, a fake chat-completions service used as the base
// URL, and a fresh in-memory credential store for every test.
class FakeOpenAIFixture
{
public:
    // From initTestCase(); false when the service could not listen.
    [[nodiscard]] bool start()
    {
        env = std::make_unique<TestEnvironment>();
        server = std::make_unique<FakeOpenAIServer>();
        if (server->port() == 0)
            return false;
        server->use_as_openai_base_url();
        return true;
    }
    // From init(): forgets queued answers and recorded requests, and installs
    // an empty credential store.
    void reset()
    {
        server->reset();
        store = std::make_shared<MemoryCredentialStore>();
        set_credential_store(store);
    }
    // From cleanupTestCase().
    void stop()
    {
        set_credential_store(nullptr);
        server.reset();
    }

    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<FakeOpenAIServer> server;
    std::shared_ptr<MemoryCredentialStore> store;
};

} // namespace pelorin::testing
