#include "workspace/saved_filters.h"

#include "config/config.h"
#include "util/bounded_json.h"
#include "util/data_file.h"
#include "util/log.h"
#include "util/text.h"

#include <QDir>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace pelorin {

namespace {

// Far above any list a person keeps (about 300,000 typical entries); a larger
// file is refused instead of being read into memory.
constexpr qint64 MAX_SAVED_FILTERS_BYTES = 16 * 1024 * 1024;

QString element_text(const nlohmann::json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// The saved texts; throws with the reason when the file cannot be read.
// Another JSON value than an array reads as no saved searches.
QStringList parse_saved_filters_file(const QString &path)
{
    const QByteArray bytes = read_data_file(path, MAX_SAVED_FILTERS_BYTES);
    const nlohmann::json doc = parse_json_bounded(bytes.constBegin(), bytes.constEnd());
    QStringList filters;
    if (!doc.is_array())
        return filters;
    filters.reserve(static_cast<qsizetype>(doc.size()));
    for (const auto &element : doc)
        filters.append(element_text(element));
    return filters;
}

// A file that replacing would lose content of: unreadable, or another JSON
// value than the array of texts.
bool saved_filters_file_readable(const QString &path)
{
    try {
        const QByteArray bytes = read_data_file(path, MAX_SAVED_FILTERS_BYTES);
        return parse_json_bounded(bytes.constBegin(), bytes.constEnd()).is_array();
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

QString saved_filters_path()
{
    return QDir(config::app_data_dir()).filePath(QStringLiteral("saved_filters.json"));
}

QStringList load_saved_filters()
{
    const QString path = saved_filters_path();
    if (!QFileInfo::exists(path))
        return {};
    try {
        return parse_saved_filters_file(path);
    } catch (const std::exception &e) {
        log::exception("Failed to load saved filters from %s", e, {path});
        return {};
    }
}

bool save_saved_filters(const QStringList &filters)
{
    const QString path = saved_filters_path();
    try {
        nlohmann::json doc = nlohmann::json::array();
        for (const QString &text : filters)
            doc.push_back(text.toStdString());
        move_aside_if_unreadable(path, saved_filters_file_readable);
        write_data_file(path, QByteArray::fromStdString(doc.dump(4, ' ', false)));
        return true;
    } catch (const std::exception &e) {
        log::exception("Failed to save saved filters to %s", e, {path});
        return false;
    }
}

void add_saved_filter(const QString &text)
{
    const QString filter = text.trimmed();
    if (filter.isEmpty())
        return;
    QStringList filters = load_saved_filters();
    const QString lowered = text::full_lowercase(filter);
    for (const QString &existing : std::as_const(filters)) {
        if (text::full_lowercase(existing) == lowered)
            return;
    }
    filters.append(filter);
    save_saved_filters(filters);
    log::info("Added saved filter: %s", {filter});
}

void remove_saved_filter(const QString &text)
{
    const QString filter = text.trimmed();
    if (filter.isEmpty())
        return;
    QStringList filters = load_saved_filters();
    const qsizetype index = filters.indexOf(filter);
    if (index < 0)
        return;
    filters.removeAt(index);
    save_saved_filters(filters);
    log::info("Removed saved filter: %s", {filter});
}

} // namespace pelorin
