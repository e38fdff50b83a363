/*
 * Loads, saves and edits the user's list of links, kept as a JSON file in the data folder. Reading
 * streams the file through LinksReader, which accepts only an array of flat objects and collects
 * each finished object as a link. Any other shape stops the parse with a reason, which
 * read_custom_links logs before returning an empty list. Writing first moves an unreadable file
 * aside, using the same parse as its test, then replaces the file with the serialised list.
 * CustomLinkList holds the list in memory and applies the add, edit and remove rules.
 */
#include "workspace/custom_links.h"

#include "config/config.h"
#include "util/data_file.h"
#include "util/log.h"

#include <QDir>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace pelorin {

namespace {

using Json = nlohmann::ordered_json;

// Reads the file's one accepted shape, an array of flat objects with text
// values, as a stream of events. Anything else ends the parse at once, so a
// hostile file (a million nested brackets, a huge unexpected value) costs no
// more than one pass over its bytes and never deep recursion.
class LinksReader final : public nlohmann::json_sax<Json>
{
public:
    // Filled in file order, one entry for each object that closes with both fields set.
    QList<CustomLink> links;
    // Stays empty while the parse succeeds; the first refusal or syntax error sets it, and
    // parse_custom_links_file throws it as the reason.
    std::string failure;

    bool null() override { return fail("a null value"); }
    bool boolean(bool) override { return fail("a boolean value"); }
    bool number_integer(number_integer_t) override { return fail("a number"); }
    bool number_unsigned(number_unsigned_t) override { return fail("a number"); }
    bool number_float(number_float_t, const string_t &) override { return fail("a number"); }
    bool binary(binary_t &) override { return fail("binary data"); }

    bool string(string_t &value) override
    {
        // Depth 2 means inside a link object, so a text at the top level or directly in the array
        // is refused.
        if (m_depth != 2)
            return fail("a text outside a link");
        const QString text = QString::fromStdString(value);
        // Values of other keys are read and dropped; when a key repeats, its last value wins.
        if (m_key == "title")
            m_title = text;
        else if (m_key == "url")
            m_url = text;
        return true;
    }

    bool start_object(std::size_t) override
    {
        // Only depth 1, directly inside the top array, may open a link.
        if (m_depth != 1)
            return fail(m_depth == 0 ? "an object where the list of links belongs" : "a nested object");
        m_depth = 2;
        // Both fields are cleared for each object, so a field left over from the previous link
        // cannot complete this one.
        m_title.reset();
        m_url.reset();
        return true;
    }

    bool key(string_t &value) override
    {
        m_key = value;
        return true;
    }

    bool end_object() override
    {
        // For example, {"title": "Docs"} on its own fails here and the parse stops.
        if (!m_title || !m_url)
            return fail("a link without a text \"title\" and \"url\"");
        links.append({*m_title, *m_url});
        m_depth = 1;
        return true;
    }

    bool start_array(std::size_t) override
    {
        if (m_depth != 0)
            return fail("a nested array");
        m_depth = 1;
        return true;
    }

    bool end_array() override
    {
        m_depth = 0;
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e) override
    {
        // Keeps a reason that is already set, and returns false to stop the parse.
        if (failure.empty())
            failure = e.what();
        return false;
    }

private:
    bool fail(const char *what)
    {
        failure = std::string("unexpected ") + what;
        return false;
    }

    int m_depth = 0;
    std::string m_key;
    std::optional<QString> m_title;
    std::optional<QString> m_url;
};

// Far above any list a person keeps (about 100,000 links of typical length);
// a larger file is refused unread, like the other files of the data folder.
constexpr qint64 MAX_CUSTOM_LINKS_BYTES = 16 * 1024 * 1024;

// The links of the file; throws with the reason when it cannot be read.
QList<CustomLink> parse_custom_links_file(const QString &path)
{
    // Throws when the file cannot be read or exceeds the limit, before any parsing starts.
    const QByteArray bytes = read_data_file(path, MAX_CUSTOM_LINKS_BYTES);
    LinksReader reader;
    const bool ok = Json::sax_parse(bytes.constBegin(), bytes.constEnd(), &reader);
    // A false result with no reason set still fails, with a generic message.
    if (!ok || !reader.failure.empty())
        throw std::runtime_error(reader.failure.empty() ? "not a list of links" : reader.failure);
    return std::move(reader.links);
}

// Used only as the test for move_aside_if_unreadable; any exception, including a shape refusal,
// counts as unreadable.
bool custom_links_file_readable(const QString &path)
{
    try {
        parse_custom_links_file(path);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

QString custom_links_path()
{
    return QDir(config::app_data_dir()).filePath(QStringLiteral("custom_links.json"));
}

QString normalise_link_url(const QString &url)
{
    const QString text = url.trimmed();
    if (text.isEmpty() || text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        return text;
    }
    return QStringLiteral("https://") + text;
}

QList<CustomLink> read_custom_links(const QString &path)
{
    // A missing file is a normal first run, so it is logged at debug level and not as a failure.
    if (!QFileInfo::exists(path)) {
        log::debug("No custom links file at %s", {path});
        return {};
    }
    try {
        return parse_custom_links_file(path);
    } catch (const std::exception &e) {
        log::exception("Failed to load custom links from %s", e, {path});
        return {};
    }
}

QByteArray custom_links_json(const QList<CustomLink> &links)
{
    Json doc = Json::array();
    for (const CustomLink &link : links)
        doc.push_back(Json {{"title", link.title.toStdString()}, {"url", link.url.toStdString()}});
    return QByteArray::fromStdString(doc.dump(4, ' ', true, Json::error_handler_t::replace));
}

bool write_custom_links(const QString &path, const QList<CustomLink> &links)
{
    try {
        // Must run before the write, so that a file this code cannot parse is kept aside and not
        // overwritten.
        move_aside_if_unreadable(path, custom_links_file_readable);
        write_data_file(path, custom_links_json(links));
        return true;
    } catch (const std::exception &e) {
        log::exception("Failed to save custom links to %s", e, {path});
        return false;
    }
}

CustomLinkList::AddResult CustomLinkList::add(const QString &title, const QString &url)
{
    const QString newTitle = title.trimmed();
    const QString newUrl = url.trimmed();
    if (newTitle.isEmpty() || newUrl.isEmpty())
        return AddResult::Incomplete;
    for (const CustomLink &link : std::as_const(m_links)) {
        if (link.title.compare(newTitle, Qt::CaseInsensitive) == 0 || link.url == newUrl)
            return AddResult::Duplicate;
    }
    m_links.append({newTitle, newUrl});
    return AddResult::Added;
}

bool CustomLinkList::edit(const QString &old_title, const QString &new_title, const QString &new_url)
{
    for (CustomLink &link : m_links) {
        // Exact, case-sensitive match; the new values are stored as given, without trimming.
        if (link.title == old_title) {
            link.title = new_title;
            link.url = new_url;
            return true;
        }
    }
    return false;
}

qsizetype CustomLinkList::remove(const QString &title)
{
    // removeIf returns the number removed, which is 0 when no title matches.
    return m_links.removeIf([&title](const CustomLink &link) { return link.title == title; });
}

} // namespace pelorin
