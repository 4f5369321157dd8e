#include "bridge/finger_names.h"

#include "core/persian_digits.h"

namespace movra {

std::optional<FingerSlot> finger_slot(int index)
{
    if (index < 0 || index > 9)
        return std::nullopt;
    // Left slots count down towards the thumb: slot 1 gives 4 - 1 = 3, ring, while slot 6 gives 6
    // - 5 = 1, index.
    if (index <= 4)
        return FingerSlot{Hand::left, FingerKind(4 - index)};
    return FingerSlot{Hand::right, FingerKind(index - 5)};
}

int finger_index(Hand hand, FingerKind finger)
{
    return hand == Hand::left ? 4 - int(finger) : 5 + int(finger);
}

QString finger_name(int index)
{
    const auto slot = finger_slot(index);
    if (!slot)
        return QStringLiteral("انگشت شماره %1").arg(persian_digits(index));
    // Indexed by FingerKind, so the order must match the enum.
    static const char *const fingers[] = {"شست", "اشاره", "میانی", "حلقه", "کوچک"};
    return QStringLiteral("انگشت %1 %2")
        .arg(QString::fromUtf8(fingers[int(slot->finger)]),
             slot->hand == Hand::left ? QStringLiteral("چپ") : QStringLiteral("راست"));
}

} // namespace movra
