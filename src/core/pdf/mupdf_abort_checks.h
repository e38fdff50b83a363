#pragma once

extern "C" {
#include <mupdf/fitz.h>
}

// The pieces through which a document's reading stops once its abort flag is
// raised, beyond MuPDF's own polling between content operators.
namespace pelorin::mupdf_checks {

// The file at path as a stream read in small pieces that refuses to go on
// once *abort is set. Every filter chain (FlateDecode and the rest) draws its
// input from it, so a stream that inflates a few bytes into gigabytes stops
// after at most a few hundred kilobytes of output. Throws (MuPDF style) when
// the file cannot be opened.
fz_stream *open_guarded_file(fz_context *ctx, const char *path, const int *abort);

// A device that checks *abort before passing each call on to target (which
// the caller keeps and drops), so that no single page keeps going past the
// limit between two operators.
fz_device *new_checking_device(fz_context *ctx, fz_device *target, const int *abort);

} // namespace pelorin::mupdf_checks
