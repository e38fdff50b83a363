/*
 * Handles the copy-library command line before any window code runs. It recognises the flag,
 * checks the argument count, then loads configuration, logging and the storage folders. It hands
 * both URLs to copy_library with a callback that rewrites one progress line in place, and turns
 * the outcome into an exit code.
 */
#include "copy_library_command.h"

#include "config/config.h"
#include "store/library_copy.h"
#include "util/log.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstring>

namespace pelorin {

int run_copy_library_command(int argc, char **argv)
{
    // Only the first argument decides; any other command line returns -1, and main() then starts
    // the window application instead.
    if (argc < 2 || std::strcmp(argv[1], "--copy-library") != 0)
        return -1;
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fputs("Usage: pelorin --copy-library FROM_URL TO_URL\n"
                   "Copies a library (sqlite:///... or postgresql://...) into another that holds no articles.\n",
            stderr);
        return 2;
    }
    config::load(QString::fromLocal8Bit(argv[0]));
    log::configure_logging();
    config::ensure_storage_dirs();
    const QString from = QString::fromLocal8Bit(argv[2]);
    const QString to = QString::fromLocal8Bit(argv[3]);
    std::printf("Copying the library %s to %s\n", qPrintable(config::masked_database_url(from)),
        qPrintable(config::masked_database_url(to)));
    std::fflush(stdout);
    try {
        // The leading \r returns the cursor, so each count overwrites the previous one on a single
        // terminal line; the summary and the error message both start with a newline to end that
        // line.
        const LibraryCopyCounts counts = copy_library(from, to, [](qint64 done, qint64 total) {
            std::printf("\rCopied %lld of %lld articles", static_cast<long long>(done), static_cast<long long>(total));
            std::fflush(stdout);
        });
        std::printf("\nCopied and checked: %lld articles, %lld PDFs, %lld notebooks, %lld flags, %lld vectors.\n",
            static_cast<long long>(counts.articles), static_cast<long long>(counts.pdfs),
            static_cast<long long>(counts.notebooks), static_cast<long long>(counts.flags),
            static_cast<long long>(counts.vectors));
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "\nThe library was not copied: %s\n", e.what());
        return 1;
    }
}

} // namespace pelorin
