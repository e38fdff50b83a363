#pragma once

#include <QtGlobal>

namespace pelorin::ui {

// Opens the record's PDF (stored copy, else the legacy inline copy through a
// temporary ".pdf" file) with the desktop. Errors propagate.
bool open_pdf_from_record(qint64 record_id);

} // namespace pelorin::ui
