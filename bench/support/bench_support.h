#pragma once

#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <functional>

// What several benchmark programs share: made-up review text, libraries of
// such articles in the test database, and the process's resident memory.
namespace pelorin::bench {

struct WordStyle
{
    bool capitalise = false; // upper-case the first letter
    int line_break_one_in = 0; // 0: words joined by spaces only
};

// Words drawn from `vocabulary` until the text is at least `target_length`
// characters long. The same generator state gives the same text.
QString random_words(QRandomGenerator &random, const QStringList &vocabulary, int target_length, WordStyle style = {});

// Words of management-research reviews, with the short words that make up
// most real text.
const QStringList &review_vocabulary();

// How the articles of insert_review_articles() are written.
struct ReviewArticles
{
    QStringList vocabulary = review_vocabulary();
    int line_break_one_in = 0; // as in WordStyle
    bool with_pdf_path = false; // a made-up stored-copy path per article
};

// Inserts `count` articles (seed 42) whose twelve fields are as long as
// analyses write them (about 3.4 KB of text each); every tenth is flagged.
void insert_review_articles(int count, const ReviewArticles &articles = {});

// Inserts `count` stored-looking articles (seed `count`): titles "Study i: …",
// review fields of 300 to 600 characters, a stored-copy path, size and
// digest each, as a library of reviewed PDFs holds them.
void insert_stored_articles(int count, const QStringList &vocabulary);

// Resident memory of the process in MB: now ("VmRSS") or the peak since the
// last reset ("VmHWM"); -1 where /proc cannot be read.
double resident_mb(const char *field);

// Starts a new peak (Linux: writing 5 to clear_refs resets VmHWM).
void reset_peak_resident();

// The main() of a benchmark that shows windows: an offscreen application
// (unless QT_QPA_PLATFORM says otherwise) with INFO logging off, a memory
// keyring holding a made-up key so that the start-up key check passes, and
// prompts that answer themselves. `before_exit` runs after the benchmarks
// and before the application goes (close windows there).
int run_window_benchmarks(int argc, char **argv, const std::function<void()> &before_exit = {});

} // namespace pelorin::bench
