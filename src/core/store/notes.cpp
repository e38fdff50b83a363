// Placeholder until the notebook store lands.
#include "store/notes.h"

namespace pelorin {
void init_notebooks_db() {}
QStringList get_all_notebook_titles() { return {}; }
std::optional<Notebook> get_notebook_by_title(const QString &) { return std::nullopt; }
Notebook create_notebook(const QString &, const QString &) { return {}; }
std::optional<Notebook> update_notebook(qint64, const QString &) { return std::nullopt; }
std::optional<Notebook> rename_notebook(qint64, const QString &) { return std::nullopt; }
bool delete_notebook(qint64) { return false; }
} // namespace pelorin
