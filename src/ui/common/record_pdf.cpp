/*
 * Resolves a record's PDF to a path and opens it with the desktop. It logs whether the stored file
 * or the legacy inline copy was opened, and whether that worked.
 */
#include "common/record_pdf.h"

#include "desktop/system_open.h"
#include "store/pdf_storage.h"
#include "util/log.h"

namespace pelorin::ui {

bool open_pdf_from_record(qint64 record_id)
{
    const std::optional<RecordPdf> pdf = resolve_record_pdf(record_id);
    // No PDF resolved for the record: nothing is opened and nothing is logged.
    if (!pdf)
        return false;
    const bool opened = open_path(pdf->path);
    if (pdf->from_legacy_blob) {
        if (opened)
            log::info("Opened legacy BLOB PDF for record ID %s", {record_id});
        else
            log::error("Failed to open legacy BLOB PDF for record ID %s", {record_id});
    } else {
        if (opened)
            log::info("Opened file-based PDF for record ID %s", {record_id});
        else
            log::error("Failed to open file-based PDF for record ID %s", {record_id});
    }
    return opened;
}

} // namespace pelorin::ui
