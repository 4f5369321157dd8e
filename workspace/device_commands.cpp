#include "workspace/device_commands.h"

namespace movra {

const std::vector<DeviceCommand> &device_commands()
{
    static const std::vector<DeviceCommand> commands = {
        {QStringLiteral("تست صدا"),
         QStringLiteral("test_voice"),
         false,
         false,
         false,
         {{false, QStringLiteral("پارامتر"), QStringLiteral("شماره صدا"), 0, 0, 60}}},
        {QStringLiteral("باز کردن درب"),
         QStringLiteral("unlock"),
         true,
         false,
         false,
         {{false, QStringLiteral("پارامتر"), QStringLiteral("ثانیه باز بودن درب"), 3, 1, 60}}},
        {QStringLiteral("راهاندازی مجدد"), QStringLiteral("restart"), true, false, false, {}},
        {QStringLiteral("خاموش کردن"), QStringLiteral("poweroff"), true, false, false, {}},
        {QStringLiteral("پاک کردن ترددها"), QStringLiteral("clear_attendance"), true, true, false, {}},
        {QStringLiteral("حذف تمام دادههای دستگاه"), QStringLiteral("clear_data"), true, true, true, {}},
        {QStringLiteral("نوشتن روی نمایشگر"),
         QStringLiteral("write_lcd"),
         false,
         false,
         false,
         {{false, QStringLiteral("نمایشگر"), QStringLiteral("شماره سطر"), 0, 0, 10},
          {true, QStringLiteral("نمایشگر"), QStringLiteral("متن (مطابق قابلیت دستگاه)"), 0, 0, 0}}},
        {QStringLiteral("پاک کردن نمایشگر"), QStringLiteral("clear_lcd"), false, false, false, {}},
        {QStringLiteral("بروزرسانی داده دستگاه"), QStringLiteral("refresh_data"), false, false, false, {}},
        {QStringLiteral("لغو ثبت اثرانگشت"), QStringLiteral("cancel_capture"), false, false, false, {}},
        {QStringLiteral("حالت تأیید کاربر"), QStringLiteral("verify_user"), false, false, false, {}},
    };
    return commands;
}

const DeviceCommand *device_command(const QString &name)
{
    for (const DeviceCommand &command : device_commands())
        if (command.name == name)
            return &command;
    return nullptr;
}

QString command_question(const DeviceCommand &command, const QString &terminal)
{
    // Both texts go in through one arg() call, so a "%2" inside a terminal's name is not taken for
    // a placeholder.
    QString question = QStringLiteral("%1 برای %2 اجرا شود؟").arg(command.label, terminal);
    if (command.clears)
        question += QStringLiteral("\nحذف برگشتپذیر نیست؛ ابتدا پشتیبان بگیرید.");
    return question;
}

} // namespace movra
