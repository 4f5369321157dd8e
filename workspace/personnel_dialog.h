#pragma once
// The modal form that collects a new person's values. It checks nothing itself: the
// personnel rules run when the service saves the record.
#include "core/json_io.h"

#include <QDialog>
#include <vector>

class QComboBox;
class QDialogButtonBox;
class QLineEdit;
class QSpinBox;

namespace movra {

class PersonnelDialog : public QDialog {
    Q_OBJECT
public:
    // `users` is the list as read; the proposed uid is the smallest one none of them uses.
    explicit PersonnelDialog(const std::vector<Json> &users, QWidget *parent = nullptr);

    static int first_free_uid(const std::vector<Json> &users);

    // user_id, name, password, group_id, card as typed; uid; privilege 0 or 14.
    Json data() const;

    QSpinBox *uid = nullptr;
    QLineEdit *user_id = nullptr;
    QLineEdit *name = nullptr;
    QLineEdit *password = nullptr;
    QLineEdit *group_id = nullptr;
    QLineEdit *card = nullptr;
    QComboBox *privilege = nullptr;
    QDialogButtonBox *buttons = nullptr;
};

} // namespace movra
