#include "personnel_dialog.h"
#include "ui/ui_theme.h"

#include "bridge/personnel.h"
#include "core/errors.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>

#include <set>

namespace movra {

int PersonnelDialog::first_free_uid(const std::vector<Json> &users)
{
    std::set<qint64> used;
    for (const Json &u : users) {
        try {
            used.insert(whole_number(u.value("uid", Json()), QStringLiteral("uid")));
        } catch (const Failure &) {
            // A record without a readable uid occupies nothing.
        }
    }
    for (int candidate = 1; candidate <= 65535; ++candidate)
        if (!used.count(candidate))
            return candidate;
    return 1;
}

PersonnelDialog::PersonnelDialog(const std::vector<Json> &users, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("افزودن پرسنل به دستگاه"));
    setLayoutDirection(Qt::RightToLeft);
    setModal(true);
    // Wide enough for the labels and the fields beside them, with room to type a full name.
    setMinimumWidth(520);
    auto *form = new QFormLayout(this);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    uid = new IdentifierSpinBox(this);
    uid->setRange(1, 65535);
    uid->setValue(first_free_uid(users));
    user_id = new QLineEdit(this);
    name = new QLineEdit(this);
    password = new QLineEdit(this);
    password->setEchoMode(QLineEdit::Password);
    group_id = new QLineEdit(this);
    card = new QLineEdit(QStringLiteral("0"), this);
    privilege = new QComboBox(this);
    privilege->addItem(QStringLiteral("کاربر عادی"), 0);
    privilege->addItem(QStringLiteral("مدیر دستگاه"), 14);
    form->addRow(QStringLiteral("UID داخلی دستگاه"), uid);
    form->addRow(QStringLiteral("کد پرسنلی سرور"), user_id);
    form->addRow(QStringLiteral("نام"), name);
    form->addRow(QStringLiteral("کلمه عبور پرسنل"), password);
    form->addRow(QStringLiteral("گروه"), group_id);
    form->addRow(QStringLiteral("شماره کارت"), card);
    form->addRow(QStringLiteral("سطح دسترسی"), privilege);
    buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

Json PersonnelDialog::data() const
{
    Json d = Json::object();
    d["uid"] = uid->value();
    d["user_id"] = to_std(user_id->text());
    d["name"] = to_std(name->text());
    d["password"] = to_std(password->text());
    d["group_id"] = to_std(group_id->text());
    d["card"] = to_std(card->text());
    d["privilege"] = privilege->currentData().toInt();
    return d;
}

} // namespace movra
