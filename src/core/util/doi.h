#pragma once

#include <QString>

namespace pelorin {

// True when a DOI is a journal template's placeholder rather than a real
// identifier: its suffix holds a run of two or more template letters (n, x,
// X, N) standing alone or where digits belong, as in "10.1145/nnnnnnn.nnnnnnn",
// "10.3934/math.2025xxx" or "10.1145/3xxxxxx.3xxxxxx". Real suffixes with a
// single check letter ("0003-066X.55.1.68", "00210.x") or with such letters
// inside words ("j.annals.2019") are not placeholders. Many preprints carry
// the same placeholder, so it must never decide that two articles are one.
bool is_placeholder_doi(const QString &doi);

} // namespace pelorin
