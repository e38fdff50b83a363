/*
 * Builds a modal chooser that lists the four evidence views as exclusive radio buttons on a
 * shadowed panel, with Open and Cancel below. The constructor preselects a button from the default
 * view name, and any choice whose view is not offered is shown disabled. Every toggle re-bolds the
 * checked button. Open maps the checked button's group id back through VIEWS to a view name,
 * stores it as the choice and accepts, so get_choice has a value only after Open.
 */
#include "matrices/matrix_view_chooser_dialog.h"

#include "common/style.h"

#include <QButtonGroup>
#include <QColor>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace pelorin::ui {

namespace {

// One choice: its view name, which becomes both the returned choice and the object-name prefix,
// and the text of its button.
struct ViewEntry
{
    // Returned as MatrixViewChoice::view and prefixed to "Choice" for the button's object name,
    // e.g. "overlapChoice".
    const char16_t *view;
    // The radio button's visible text.
    const char16_t *label;
};

// Button order; the last entry is what any button past the first three means.
constexpr ViewEntry VIEWS[] = {
    {u"synthesis", u"Synthesis Matrix"},
    {u"overlap", u"Overlap Grid"},
    {u"components", u"Components Matrix"},
    {u"themes", u"Themes Matrix"},
};

// These values must follow VIEWS' order, because the loop below gives each button its position in
// VIEWS as its group id.
enum ButtonIndex { Synthesis = 0, Overlap = 1, Components = 2, Themes = 3 };

} // namespace

MatrixViewChooserDialog::MatrixViewChooserDialog(
    QWidget *parent, const QString &default_view, bool enable_components, bool enable_themes)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Choose a Matrix View"));
    setModal(true);
    setObjectName(QStringLiteral("matrixViewChooser"));
    setStyleSheet(style::matrix_chooser_sheet());

    auto *outer = new QVBoxLayout(this);
    // The wider right and bottom margins leave room for the panel's shadow, which is offset 4 px
    // right and 5 px down and blurred.
    outer->setContentsMargins(10, 10, 16, 16);
    outer->setSpacing(0);

    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("chooserPanel"));
    auto *shadow = new QGraphicsDropShadowEffect(panel);
    shadow->setBlurRadius(22);
    shadow->setOffset(4, 5);
    shadow->setColor(style::matrix_chooser_shadow);
    panel->setGraphicsEffect(shadow);
    outer->addWidget(panel);

    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);

    auto *title = new QLabel(QStringLiteral("Select a matrix view:"), panel);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(title);

    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    // The four choices sit close together as one group, so that the panel's
    // margins and spacing fit the dialog's 420 x 205.
    auto *choices = new QVBoxLayout;
    choices->setContentsMargins(0, 0, 0, 0);
    choices->setSpacing(2);
    // Each button's group id is its position in VIEWS, so checkedId can index VIEWS directly.
    int index = 0;
    for (const ViewEntry &entry : VIEWS) {
        auto *button = new QRadioButton(QString::fromUtf16(entry.label), panel);
        button->setObjectName(QString::fromUtf16(entry.view) + QStringLiteral("Choice"));
        m_group->addButton(button, index++);
        m_buttons.append(button);
        choices->addWidget(button);
    }
    layout->addLayout(choices);
    // Disabled buttons stay in the list and the group, so positions and ids still match VIEWS.
    m_buttons.at(Components)->setEnabled(enable_components);
    m_buttons.at(Themes)->setEnabled(enable_themes);
    layout->addSpacing(6);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *open = new QPushButton(QStringLiteral("Open"), panel);
    open->setObjectName(QStringLiteral("openButton"));
    // Enter opens the selection; Cancel is not auto-default, so focusing it does not take Enter
    // away from Open.
    open->setDefault(true);
    open->setAutoDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), panel);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    buttons->addWidget(open);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // The name is trimmed and lower-cased, so " Themes " matches. An unknown name, or a view that
    // is disabled, falls back to Synthesis; Overlap is always enabled.
    const QString wanted = default_view.trimmed().toLower();
    int selected = Synthesis;
    if (wanted == u"overlap")
        selected = Overlap;
    else if (wanted == u"components" && enable_components)
        selected = Components;
    else if (wanted == u"themes" && enable_themes)
        selected = Themes;
    // Checked before the toggled connections exist, so the bold fonts are set once by the explicit
    // call below.
    m_buttons.at(selected)->setChecked(true);

    // Toggled fires for both the button losing the check and the one gaining it; either call
    // re-bolds every button.
    for (QRadioButton *button : std::as_const(m_buttons))
        connect(button, &QRadioButton::toggled, this, &MatrixViewChooserDialog::update_bold_selection);
    connect(open, &QPushButton::clicked, this, &MatrixViewChooserDialog::open_selected);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    update_bold_selection();
    resize(420, 205);
}

// Bold marks only the checked button; the font is copied from each button, so its other settings
// are kept.
void MatrixViewChooserDialog::update_bold_selection()
{
    for (QRadioButton *button : std::as_const(m_buttons)) {
        QFont font = button->font();
        font.setBold(button->isChecked());
        button->setFont(font);
    }
}

// Stores the choice before accepting, so a caller reading get_choice after exec returns sees it.
void MatrixViewChooserDialog::open_selected()
{
    const int id = m_group->checkedId();
    // Ids 0 to 2 name their own entry; every other id falls to index 3, so VIEWS is never indexed
    // past its end.
    const int index = (id >= Synthesis && id <= Components) ? id : Themes;
    m_choice = MatrixViewChoice {QString::fromUtf16(VIEWS[index].view)};
    // Closes the dialog with the Accepted result.
    accept();
}

} // namespace pelorin::ui
