#include "workspace/personnel_dialog.h"
#include "ui/ui_theme.h"

#include "bridge/personnel.h"
#include "core/errors.h"
#include "core/persian_digits.h"
#include "core/plain_text.h"
#include "ui/ui_theme.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>

#include <set>

namespace movra {

int PersonnelDialog::first_free_uid(const std::vector<Person> &users)
{
    std::set<qint64> used;
    for (const Person &u : users)
        used.insert(u.uid);
    for (int candidate = 1; candidate <= 65535; ++candidate)
        if (!used.count(candidate))
            return candidate;
    return 1;
}

PersonnelDialog::PersonnelDialog(const std::vector<Person> &users, QWidget *parent) : QDialog(parent)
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
    // Named by their record keys, so a refusal's field can be found and marked.
    uid->setObjectName(QStringLiteral("uid_field"));
    user_id->setObjectName(QStringLiteral("user_id_field"));
    name->setObjectName(QStringLiteral("name_field"));
    password->setObjectName(QStringLiteral("password_field"));
    group_id->setObjectName(QStringLiteral("group_id_field"));
    card->setObjectName(QStringLiteral("card_field"));
    privilege->setObjectName(QStringLiteral("privilege_field"));
    form->addRow(isolate_ltr_runs(QStringLiteral("UID داخلی دستگاه")), uid);
    form->addRow(QStringLiteral("کد پرسنلی سرور"), user_id);
    form->addRow(QStringLiteral("نام"), name);
    form->addRow(QStringLiteral("کلمه عبور پرسنل"), password);
    form->addRow(QStringLiteral("گروه"), group_id);
    form->addRow(QStringLiteral("شماره کارت"), card);
    form->addRow(QStringLiteral("سطح دسترسی"), privilege);
    refusal = new QLabel(this);
    refusal->setObjectName(QStringLiteral("refusal"));
    refusal->setWordWrap(true);
    refusal->setTextFormat(Qt::PlainText);
    refusal->hide();
    form->addRow(refusal);
    buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &PersonnelDialog::save_pressed);
    connect(buttons, &QDialogButtonBox::rejected, this, &PersonnelDialog::reject);
}

void PersonnelDialog::save_pressed()
{
    if (waiting)
        return;
    if (!on_save) {
        accept();
        return;
    }
    set_waiting(true);
    on_save(data());
}

void PersonnelDialog::set_waiting(bool on)
{
    waiting = on;
    for (QAbstractButton *b : buttons->buttons())
        b->setEnabled(!on);
}

void PersonnelDialog::reject()
{
    // A write that has started is seen through: the form reports how it ended.
    if (!waiting)
        QDialog::reject();
}

QString refused_field_key(const QString &message)
{
    static const QList<QPair<QString, const char *>> labels = {{QStringLiteral("شناسه UID"), "uid"},
                                                               {QStringLiteral("کد پرسنلی"), "user_id"},
                                                               {QStringLiteral("نام"), "name"},
                                                               {QStringLiteral("رمز"), "password"},
                                                               {QStringLiteral("سطح دسترسی"), "privilege"},
                                                               {QStringLiteral("گروه"), "group_id"},
                                                               {QStringLiteral("کارت"), "card"}};
    for (const auto &l : labels)
        if (message.startsWith(l.first + QLatin1Char(':')))
            return QString::fromLatin1(l.second);
    // The rules that name no field by its label: an empty or duplicate code.
    if (message.contains(QStringLiteral("کد پرسنلی")))
        return QStringLiteral("user_id");
    return QString();
}

QWidget *PersonnelDialog::refused_field(const QString &message) const
{
    const QString key = refused_field_key(message);
    return key.isEmpty() ? nullptr : findChild<QWidget *>(key + QStringLiteral("_field"));
}

QString PersonnelDialog::refusal_text(const QString &message)
{
    static const QRegularExpression limit_rule(QStringLiteral("^(.+): حداکثر (\\S+) بایت با کدگذاری (\\S+)$"));
    const QRegularExpressionMatch m = limit_rule.match(message);
    if (!m.hasMatch())
        return message;
    bool ok = false;
    const int bytes = ascii_digits(m.captured(2)).toInt(&ok);
    if (!ok)
        return message;
    const QString field = m.captured(1);
    const TerminalEncoding enc = [&] {
        try {
            return terminal_encoding(m.captured(3));
        } catch (const Failure &) {
            return TerminalEncoding::Ascii;
        }
    }();
    QString hint;
    if (field == QStringLiteral("نام") && enc == TerminalEncoding::Utf8)
        hint = QStringLiteral("حدود %1 حرف فارسی").arg(persian_digits(bytes / 2));
    else if (field == QStringLiteral("نام") && enc == TerminalEncoding::Cp1256)
        hint = QStringLiteral("حدود %1 حرف فارسی").arg(persian_digits(bytes));
    else
        hint = QStringLiteral("حدود %1 رقم یا حرف لاتین").arg(persian_digits(bytes));
    return QStringLiteral("%1 (%2)").arg(message, hint);
}

void PersonnelDialog::refuse(const QString &message)
{
    set_waiting(false);
    for (QWidget *w : {static_cast<QWidget *>(uid), static_cast<QWidget *>(user_id), static_cast<QWidget *>(name),
                       static_cast<QWidget *>(password), static_cast<QWidget *>(group_id), static_cast<QWidget *>(card),
                       static_cast<QWidget *>(privilege)})
        mark_field(w, false);
    refusal->setText(refusal_text(message));
    refusal->show();
    if (QWidget *field = refused_field(message)) {
        mark_field(field, true);
        field->setFocus();
    }
}

// Text fields are passed on exactly as typed, untrimmed. The card stays a string, while uid and
// privilege are numbers.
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
