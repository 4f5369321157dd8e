#pragma once
// Message boxes that show outside text as plain text, never as markup, laid out right to left.
#include <QMessageBox>
#include <QString>

class QWidget;

namespace movra {

// Plain text, right to left (a right-to-left mark before each line that would start left to
// right). A question's buttons read "بله" and "خیر", and "خیر" is the default and the escape
// button, so Enter never confirms by accident.
void prepare_message_box(QMessageBox &box);
void show_warning(QWidget *parent, const QString &title, const QString &text);
void show_information(QWidget *parent, const QString &title, const QString &text);
// True only when the operator answers "بله".
bool ask_yes_no(QWidget *parent, const QString &title, const QString &text);

} // namespace movra
