/*
 * Routes every prompt through Prompts, which first appends a Record to one process-wide
 * ScriptState and then either shows the real Qt dialog or, in scripted mode, takes the next answer
 * from that kind's queue. Tests call set_scripted, queue answers, run the code under test and read
 * shown or last_shown; clear empties the queues and the records.
 */
#include "common/prompts.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QPushButton>
#include <QQueue>

namespace pelorin::ui {
namespace {

struct ScriptState
{
    // Records are kept in both modes; only the source of the answer depends on this flag.
    bool scripted = false;
    QQueue<QMessageBox::StandardButton> buttons;
    QQueue<int> choices;
    // Shared by open_file_name, save_file_name and existing_directory: a queued path goes to
    // whichever of them asks next.
    QQueue<QString> fileNames;
    QQueue<QStringList> fileNameLists;
    // Pairs of answer text and accepted flag, used by get_text and get_item alike.
    QQueue<QPair<QString, bool>> texts;
    QList<Prompts::Record> shown;
};

ScriptState &state()
{
    // A function-local static, created on first use and shared by every call.
    static ScriptState s;
    return s;
}

} // namespace

void Prompts::record(Kind kind, const QString &title, const QString &text, const QStringList &buttons)
{
    Record entry;
    entry.kind = kind;
    entry.title = title;
    entry.text = text;
    entry.buttons = buttons;
    state().shown.append(entry);
}

void Prompts::information(QWidget *parent, const QString &title, const QString &text)
{
    record(Kind::Information, title, text);
    // These three return nothing, so in scripted mode they only leave a record.
    if (!state().scripted)
        QMessageBox::information(parent, title, text);
}

void Prompts::warning(QWidget *parent, const QString &title, const QString &text)
{
    record(Kind::Warning, title, text);
    if (!state().scripted)
        QMessageBox::warning(parent, title, text);
}

void Prompts::critical(QWidget *parent, const QString &title, const QString &text)
{
    record(Kind::Critical, title, text);
    if (!state().scripted)
        QMessageBox::critical(parent, title, text);
}

QMessageBox::StandardButton Prompts::question(QWidget *parent, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    record(Kind::Question, title, text);
    state().shown.last().default_button = defaultButton;
    if (state().scripted) {
        if (!state().buttons.isEmpty())
            return state().buttons.dequeue();
        // With an empty queue the default button is the answer, which is NoButton when none was
        // given.
        return defaultButton;
    }
    return QMessageBox::question(parent, title, text, buttons, defaultButton);
}

int Prompts::choose(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
    const QStringList &buttonLabels, int defaultIndex, int escapeIndex)
{
    record(Kind::Choice, title, text, buttonLabels);
    if (state().scripted) {
        if (!state().choices.isEmpty())
            return state().choices.dequeue();
        return defaultIndex;
    }
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    QList<QPushButton *> pushButtons;
    // Each label becomes an ActionRole button, and its position in pushButtons is the index
    // returned.
    for (const QString &label : buttonLabels)
        pushButtons.append(box.addButton(label, QMessageBox::ActionRole));
    // Indices outside the list, such as the default escape index of -1, are ignored.
    if (defaultIndex >= 0 && defaultIndex < pushButtons.size())
        box.setDefaultButton(pushButtons.at(defaultIndex));
    if (escapeIndex >= 0 && escapeIndex < pushButtons.size())
        box.setEscapeButton(pushButtons.at(escapeIndex));
    box.exec();
    // indexOf yields -1 when no added button was clicked. With labels Save, Discard and Cancel and
    // escapeIndex 2, pressing Escape returns 2.
    return static_cast<int>(pushButtons.indexOf(qobject_cast<QPushButton *>(box.clickedButton())));
}

QString Prompts::open_file_name(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    // The start folder is stored as the record's text.
    record(Kind::OpenFile, caption, dir);
    // An empty queue gives an empty path, the same result as a cancelled file dialog.
    if (state().scripted)
        return state().fileNames.isEmpty() ? QString() : state().fileNames.dequeue();
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QStringList Prompts::open_file_names(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    record(Kind::OpenFiles, caption, dir);
    // Each list is queued whole, so one dequeue answers one multi-file prompt.
    if (state().scripted)
        return state().fileNameLists.isEmpty() ? QStringList() : state().fileNameLists.dequeue();
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString Prompts::save_file_name(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    record(Kind::SaveFile, caption, dir);
    if (state().scripted)
        return state().fileNames.isEmpty() ? QString() : state().fileNames.dequeue();
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString Prompts::existing_directory(QWidget *parent, const QString &caption, const QString &dir)
{
    record(Kind::Directory, caption, dir);
    if (state().scripted)
        return state().fileNames.isEmpty() ? QString() : state().fileNames.dequeue();
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

QString Prompts::get_text(QWidget *parent, const QString &title, const QString &label, const QString &text, bool *ok)
{
    record(Kind::Text, title, label);
    if (state().scripted) {
        if (state().texts.isEmpty()) {
            if (ok)
                *ok = false;
            return {};
        }
        // A queued pair with false imitates a cancelled prompt that still returns its text.
        const auto [answer, accepted] = state().texts.dequeue();
        if (ok)
            *ok = accepted;
        return answer;
    }
    return QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, ok);
}

QString Prompts::get_item(QWidget *parent, const QString &title, const QString &label, const QStringList &items,
    int current, bool editable, bool *ok)
{
    // Recorded as Kind::Text, with the items kept in buttons.
    record(Kind::Text, title, label, items);
    if (state().scripted) {
        if (state().texts.isEmpty()) {
            if (ok)
                *ok = false;
            return {};
        }
        const auto [answer, accepted] = state().texts.dequeue();
        if (ok)
            *ok = accepted;
        return answer;
    }
    return QInputDialog::getItem(parent, title, label, items, current, editable, ok);
}

void Prompts::set_scripted(bool scripted)
{
    state().scripted = scripted;
}

bool Prompts::scripted()
{
    return state().scripted;
}

void Prompts::queue_button(QMessageBox::StandardButton button)
{
    state().buttons.enqueue(button);
}

void Prompts::queue_choice(int index)
{
    state().choices.enqueue(index);
}

void Prompts::queue_file_name(const QString &path)
{
    state().fileNames.enqueue(path);
}

void Prompts::queue_file_names(const QStringList &paths)
{
    state().fileNameLists.enqueue(paths);
}

void Prompts::queue_text(const QString &text, bool ok)
{
    state().texts.enqueue({text, ok});
}

const QList<Prompts::Record> &Prompts::shown()
{
    return state().shown;
}

Prompts::Record Prompts::last_shown()
{
    // An empty history gives an Information record with empty title, text and buttons.
    return state().shown.isEmpty() ? Record {Kind::Information, {}, {}, {}} : state().shown.constLast();
}

void Prompts::clear()
{
    state().buttons.clear();
    state().choices.clear();
    state().fileNames.clear();
    state().fileNameLists.clear();
    state().texts.clear();
    // The scripted flag is left as it is.
    state().shown.clear();
}

} // namespace pelorin::ui
