/*
 * Builds modal message boxes and passes each one through a common preparation step just before it
 * is shown, so that text format, direction and button captions are the same everywhere.
 */
#include "ui/message_boxes.h"

#include "core/plain_text.h"

#include <QAbstractButton>

namespace movra {

namespace {

int run(QMessageBox &box)
{
    prepare_message_box(box);
    return box.exec();
}

} // namespace

// Rewrites the text the box already holds, so set the text and add the buttons before calling
// this.
void prepare_message_box(QMessageBox &box)
{
    box.setTextFormat(Qt::PlainText);
    box.setLayoutDirection(Qt::RightToLeft);
    // Outside controls made visible first, then the program's own isolates around each
    // left-to-right run.
    box.setText(rtl_lines(isolate_ltr_runs(shown_text(box.text()))));
    // button() returns null for a button the box does not have, so boxes with just OK pass through
    // unchanged.
    if (QAbstractButton *yes = box.button(QMessageBox::Yes))
        yes->setText(QStringLiteral("بله"));
    if (QAbstractButton *no = box.button(QMessageBox::No))
        no->setText(QStringLiteral("خیر"));
}

void show_warning(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    run(box);
}

void show_information(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    run(box);
}

bool ask_yes_no(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    // Escape maps to the No button, so dismissing the question that way returns false.
    return run(box) == QMessageBox::Yes;
}

} // namespace movra
