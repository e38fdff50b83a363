#pragma once

// What every window test sets up (header-only: it needs pelorin_ui and the
// store, which the shared support library does not link): a temporary data
// folder and database, scripted message boxes and file dialogs, and a URL
// opener that records instead of starting a viewer. The background
// embedding worker is stopped on the way in and out, so that no test's worker
// still reads the configuration or the database of the next one.

#include "common/prompts.h"
#include "desktop/system_open.h"
#include "embeddings/recommendation_engine.h"
#include "store/db_handler.h"
#include "test_env.h"

#include <QList>
#include <QUrl>

namespace pelorin::testing {

class GuiFixture
{
public:
    GuiFixture()
    {
        init_db();
        ui::Prompts::set_scripted(true);
        ui::Prompts::clear();
        set_url_opener([this](const QUrl &url) {
            opened << url;
            return opener_answer;
        });
    }
    ~GuiFixture()
    {
        stop_background_embedding();
        set_url_opener({});
        ui::Prompts::clear();
        dispose_db();
    }
    Q_DISABLE_COPY_MOVE(GuiFixture)

private:
    // Before the environment below rewrites the configuration.
    struct BackgroundStopped
    {
        BackgroundStopped() { stop_background_embedding(); }
    } m_backgroundStopped;

public:
    TestEnvironment env;
    // Every address handed to the desktop, in order.
    QList<QUrl> opened;
    // What the recording opener answers.
    bool opener_answer = true;
};

} // namespace pelorin::testing
