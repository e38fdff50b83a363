#pragma once

#include "store/backup.h"

#include <QDialog>
#include <QList>

class QLabel;
class QPushButton;
class QTableWidget;

namespace pelorin::ui {

class PelorinApp;

// "Restore from Backup": the backups (date, article count, size); "Restore"
// replaces the library with the chosen one after a confirmation. For a
// library on a database server it says that the server is backed up by its
// own tools, and lists and restores nothing.
class BackupDialog : public QDialog
{
    Q_OBJECT
public:
    explicit BackupDialog(QWidget *parent = nullptr);

    QTableWidget *table() const { return m_table; }
    void restore_selected();

Q_SIGNALS:
    void library_restored();

private:
    void reload();

    QLabel *m_note = nullptr;
    QTableWidget *m_table = nullptr;
    QPushButton *m_restore = nullptr;
    QList<backup::BackupInfo> m_backups;
    QList<qint64> m_counts;
};

// File > "Restore from Backup…" of the main window.
void open_backup_window(PelorinApp *window);

// Makes the daily backup on a worker, never on the interface thread; a
// failure is shown in the window's status line.
void start_daily_backup(PelorinApp *window);

} // namespace pelorin::ui
