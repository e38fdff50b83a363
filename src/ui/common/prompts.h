#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

namespace pelorin::ui {

// Every message box, question and file or text prompt of the application goes
// through this class, so that tests can queue the next answer and then check
// which prompt was shown with which title and text.
//
// In scripted mode (tests) no dialog is shown: each prompt takes the next
// queued answer of its kind, or a neutral default (the default button, an
// empty file name, a cancelled text prompt) when the queue is empty.
class Prompts final
{
public:
    enum class Kind {
        Information,
        Warning,
        Critical,
        Question,
        Choice,
        OpenFile,
        OpenFiles,
        SaveFile,
        Directory,
        Text
    };

    struct Record
    {
        Kind kind;
        QString title;
        QString text;
        QStringList buttons; // labels of a choice prompt
        // The button that Return presses in a question (NoButton: none set).
        QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    };

    static void information(QWidget *parent, const QString &title, const QString &text);
    static void warning(QWidget *parent, const QString &title, const QString &text);
    static void critical(QWidget *parent, const QString &title, const QString &text);

    // A question with standard buttons; returns the button pressed.
    static QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    // A message box with custom buttons, given by label; returns the index of
    // the button pressed, or -1 when the box was closed without one.
    static int choose(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
        const QStringList &buttonLabels, int defaultIndex = 0, int escapeIndex = -1);

    static QString open_file_name(
        QWidget *parent, const QString &caption, const QString &dir, const QString &filter = {});
    // Several existing files at once; empty when cancelled.
    static QStringList open_file_names(
        QWidget *parent, const QString &caption, const QString &dir, const QString &filter = {});
    static QString save_file_name(
        QWidget *parent, const QString &caption, const QString &dir, const QString &filter = {});
    static QString existing_directory(QWidget *parent, const QString &caption, const QString &dir);
    // A one-line text prompt; ok (if given) tells whether the user accepted.
    static QString get_text(
        QWidget *parent, const QString &title, const QString &label, const QString &text = {}, bool *ok = nullptr);
    // A choice among items, typed over when editable; scripted answers come
    // from the same queue as the text prompt's.
    static QString get_item(QWidget *parent, const QString &title, const QString &label, const QStringList &items,
        int current = 0, bool editable = true, bool *ok = nullptr);

    // Test hooks.
    static void set_scripted(bool scripted);
    static bool scripted();
    static void queue_button(QMessageBox::StandardButton button);
    static void queue_choice(int index);
    static void queue_file_name(const QString &path);
    static void queue_file_names(const QStringList &paths);
    static void queue_text(const QString &text, bool ok = true);
    static const QList<Record> &shown();
    static Record last_shown();
    static void clear();

private:
    static void record(Kind kind, const QString &title, const QString &text, const QStringList &buttons = {});
};

} // namespace pelorin::ui
