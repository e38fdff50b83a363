#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace pelorin::testing {

// Points every per-user location of the process (HOME, XDG folders, the data
// folder, the settings store) into one temporary folder, and reloads the
// configuration there. Tests never touch the user's own files.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();

    QString path() const; // the temporary root
    QString data_dir() const; // PELORIN_DATA_DIR
    QString program_dir() const; // ROOT_DIR used for configuration
    // Reloads the configuration (after changing variables or .env files).
    void reload_config() const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// The shared folder beside the project (models, real PDFs), or empty text
// when it is absent.
QString shared_dir();

} // namespace pelorin::testing
