#include "workspace/selection_dialog.h"

#include "ui/ui_theme.h"
#include "workspace/workspace_values.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace movra {

// Escape and reject buttons end up here. Whoever sets `submitting` must clear it again, or the
// dialog stays open; accept() is not blocked by it.
void SubmissionDialog::reject()
{
    if (submitting)
        return;
    QDialog::reject();
}

void SubmissionDialog::closeEvent(QCloseEvent *event)
{
    // An ignored close event leaves the window open.
    if (submitting) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

ImportSelectionDialog::ImportSelectionDialog(QWidget *parent, const QString &title, std::vector<Json> records,
                                             Columns columns, const QString &description)
    : QDialog(parent), records_(std::move(records)), columns_(std::move(columns))
{
    setWindowTitle(title);
    setLayoutDirection(Qt::RightToLeft);
    resize(760, 540);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(14);
    layout->addWidget(label(title, QStringLiteral("pageTitle")));
    auto *note = new QLabel(description.isEmpty()
                                ? QStringLiteral("موارد مورد نظر را علامت بزنید؛ فقط انتخابهای شما وارد میشوند.")
                                : description,
                            this);
    note->setWordWrap(true);
    layout->addWidget(note);
    search = new QLineEdit(this);
    search->setPlaceholderText(QStringLiteral("جستجو در فهرست…"));
    search->setClearButtonEnabled(true);
    layout->addWidget(search);
    auto *row = new QHBoxLayout;
    select_all_button = new QPushButton(QStringLiteral("انتخاب همه نتایج جستجو"), this);
    clear_button = new QPushButton(QStringLiteral("لغو همه انتخابها"), this);
    row->addWidget(select_all_button);
    row->addWidget(clear_button);
    row->addStretch(1);
    layout->addLayout(row);

    QStringList headers{QStringLiteral("انتخاب")};
    for (const auto &c : columns_)
        headers << c.second;
    table = new QTableWidget(int(records_.size()), headers.size(), this);
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    polish_table(table);
    table->horizontalHeader()->setMinimumSectionSize(64);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    table->setColumnWidth(0, 70);
    for (int r = 0; r < int(records_.size()); ++r) {
        auto *tick = new QTableWidgetItem;
        tick->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        tick->setCheckState(Qt::Unchecked);
        table->setItem(r, 0, tick);
        for (int c = 0; c < int(columns_.size()); ++c)
            table->setItem(
                r, c + 1,
                new QTableWidgetItem(member_text(records_[size_t(r)], to_std(columns_[size_t(c)].first).c_str())));
    }
    layout->addWidget(table, 1);
    count_label = new QLabel(this);
    layout->addWidget(count_label);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    accept_button = new QPushButton(QStringLiteral("ثبت"), this);
    accept_button->setProperty("role", "primary");
    accept_button->setDefault(true);
    cancel_button = new QPushButton(QStringLiteral("انصراف"), this);
    buttons->addWidget(accept_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);

    connect(search, &QLineEdit::textChanged, this, &ImportSelectionDialog::apply_search);
    connect(select_all_button, &QPushButton::clicked, this, &ImportSelectionDialog::select_visible);
    connect(clear_button, &QPushButton::clicked, this, &ImportSelectionDialog::clear_selection);
    connect(table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (item->column() == 0)
            update_count();
    });
    connect(accept_button, &QPushButton::clicked, this, &ImportSelectionDialog::accept);
    connect(cancel_button, &QPushButton::clicked, this, &ImportSelectionDialog::reject);
    update_count();
}

bool ImportSelectionDialog::ticked(int row) const
{
    const QTableWidgetItem *item = table->item(row, 0);
    return item && item->checkState() == Qt::Checked;
}

int ImportSelectionDialog::ticked_count() const
{
    int n = 0;
    for (int r = 0; r < table->rowCount(); ++r)
        n += ticked(r) ? 1 : 0;
    return n;
}

// Hides rows whose texts do not contain the query, ignoring case and outer spaces; an empty query
// shows all rows. Cells are joined with a space, so "ali 12" finds a row with "Ali" and "12" in
// neighbouring columns.
void ImportSelectionDialog::apply_search()
{
    const QString query = search->text().trimmed().toCaseFolded();
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 1; c < table->columnCount(); ++c)
            cells << (table->item(r, c) ? table->item(r, c)->text() : QString());
        const QString haystack = cells.join(QLatin1Char(' ')).toCaseFolded();
        table->setRowHidden(r, !query.isEmpty() && !haystack.contains(query));
    }
    update_count();
}

void ImportSelectionDialog::set_all(bool visible_only, bool tick)
{
    {
        // Without the blocker each changed tick would run update_count over the whole table: 500
        // rows would cost 500 × 500 = 250,000 row checks.
        const QSignalBlocker blocker(table);
        for (int r = 0; r < table->rowCount(); ++r)
            if (!visible_only || !table->isRowHidden(r))
                table->item(r, 0)->setCheckState(tick ? Qt::Checked : Qt::Unchecked);
    }
    // The blocked signals brought no recount, so the repaint and a single recount are requested
    // here.
    table->viewport()->update();
    update_count();
}

void ImportSelectionDialog::select_visible()
{
    set_all(true, true);
}
void ImportSelectionDialog::clear_selection()
{
    set_all(false, false);
}

void ImportSelectionDialog::update_count()
{
    int ticked_rows = 0, visible = 0, hidden_ticked = 0;
    for (int r = 0; r < table->rowCount(); ++r) {
        const bool t = ticked(r);
        const bool hidden = table->isRowHidden(r);
        ticked_rows += t ? 1 : 0;
        visible += hidden ? 0 : 1;
        hidden_ticked += (t && hidden) ? 1 : 0;
    }
    QString text =
        QStringLiteral("%1 انتخاب از %2 مورد | %3 نتیجه جستجو").arg(ticked_rows).arg(table->rowCount()).arg(visible);
    if (hidden_ticked > 0)
        text += QStringLiteral(" | %1 انتخاب خارج از جستجو").arg(hidden_ticked);
    count_label->setText(text);
    accept_button->setEnabled(ticked_rows > 0);
}

void ImportSelectionDialog::accept()
{
    // Also covers calls that do not come through the button, which is disabled when nothing is
    // ticked.
    if (ticked_count() == 0)
        return;
    QDialog::accept();
}

std::vector<Json> ImportSelectionDialog::selected_records() const
{
    std::vector<Json> out;
    for (int r = 0; r < table->rowCount(); ++r)
        if (ticked(r))
            out.push_back(records_[size_t(r)]);
    return out;
}

} // namespace movra
