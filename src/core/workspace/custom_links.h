#pragma once

#include <QList>
#include <QString>

// The user's own links of the Resources menu, kept in
// APP_DATA_DIR/custom_links.json: a JSON array of {"title": ..., "url": ...}
// objects in the order the user added them.
namespace pelorin {

struct CustomLink
{
    QString title;
    QString url;

    friend bool operator==(const CustomLink &, const CustomLink &) = default;
};

// The path of the custom-links file in the data folder.
QString custom_links_path();

// Trims the text and puts "https://" in front unless it is empty or already
// begins, ignoring case, with "http://" or "https://".
QString normalise_link_url(const QString &url);

// The links stored in the file. A missing file gives an empty list; an
// unreadable or malformed file (larger than 16 MB, not an array of objects
// with a text "title" and "url", or nested deeper than that) is logged as
// "Failed to load custom links from %s" and gives an empty list. Reading is
// linear in the file size.
QList<CustomLink> read_custom_links(const QString &path);

// The file's text: 4-space indent, every non-ASCII character as a \u escape.
QByteArray custom_links_json(const QList<CustomLink> &links);

// Replaces the file atomically (a crash leaves the old file or the new one,
// never half of it). A file there that cannot be read is first moved aside
// as "custom_links.json.bad-<time>" (logged), never overwritten. A failure
// is logged as "Failed to save custom links to %s"; returns whether the file
// was written.
bool write_custom_links(const QString &path, const QList<CustomLink> &links);

// The add, edit and delete rules of the custom-links list.
class CustomLinkList
{
public:
    enum class AddResult { Added, Incomplete, Duplicate };

    CustomLinkList() = default;
    explicit CustomLinkList(QList<CustomLink> links)
        : m_links(std::move(links))
    {
    }

    const QList<CustomLink> &links() const { return m_links; }

    // Trims both values; refuses an empty one (Incomplete), and a title equal
    // to an existing one ignoring case or a URL exactly equal to an existing
    // one (Duplicate). Otherwise appends the link.
    AddResult add(const QString &title, const QString &url);

    // The first link whose title equals old_title exactly takes the new title
    // and URL (no duplicate check). False when no link has that title.
    bool edit(const QString &old_title, const QString &new_title, const QString &new_url);

    // Removes every link whose title equals title exactly; returns how many.
    qsizetype remove(const QString &title);

private:
    QList<CustomLink> m_links;
};

} // namespace pelorin
