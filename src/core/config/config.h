#pragma once

#include <QString>

// Configuration values and paths. Computed once by load() (which first applies
// the two .env files to the process environment) and read everywhere else.
namespace pelorin::config {

inline const QString APP_NAME = QStringLiteral("Pelorin");
inline const QString ORG_NAME = QStringLiteral("Morvath Consulting");
// The settings store is always opened under these names.
inline const QString SETTINGS_ORG = QStringLiteral("Morvath");
inline const QString SETTINGS_APP = QStringLiteral("Pelorin");
inline constexpr quint16 SINGLE_INSTANCE_PORT = 47291;

struct Paths
{
    QString root_dir;
    QString app_data_dir;
    QString assets_folder;
    QString icon_file;
    QString storage_dir;
    QString db_path;
    QString database_url;
};

// Applies the .env files and computes the configuration. root_dir_override
// replaces the detected program folder (tests use it); program_path is the
// executable's path (argv[0]) used to find the program folder.
void load(const QString &program_path = {}, const QString &root_dir_override = {});
// True once load() has run.
bool loaded();

const Paths &paths();
inline const QString &root_dir()
{
    return paths().root_dir;
}
inline const QString &app_data_dir()
{
    return paths().app_data_dir;
}
inline const QString &assets_folder()
{
    return paths().assets_folder;
}
inline const QString &icon_file()
{
    return paths().icon_file;
}
inline const QString &storage_dir()
{
    return paths().storage_dir;
}
inline const QString &db_path()
{
    return paths().db_path;
}
inline const QString &database_url()
{
    return paths().database_url;
}

// The database URL fit to be logged: a password in the user part
// ("user:secret@host") or in a "password" query parameter is replaced by "***".
QString masked_database_url(const QString &url);

// True for a URL that names a PostgreSQL database ("postgresql://..." or
// "postgres://...", the two schemes libpq reads).
bool is_postgres_url(const QString &url);

// Creates APP_DATA_DIR and STORAGE_DIR with missing parents.
void ensure_storage_dirs();

// The resources folder (PELORIN_RESOURCES_DIR, then the program's own
// "resources" folder). Read afresh at each call.
QString resource_dir();

// The folder that receives the bootstrapped .env (ignores PELORIN_DATA_DIR).
QString get_data_dir();

// The per-user .env file that load() applies last (strongest).
QString user_env_file();

// Applies NAME=VALUE lines of a .env file to the environment, replacing
// existing values. Returns false when the file does not exist.
bool apply_env_file(const QString &path);

// Parses .env text into name/value pairs (comments, "export", quotes).
QList<QPair<QString, QString>> parse_env_text(const QString &text);

} // namespace pelorin::config
