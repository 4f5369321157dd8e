#include "bridge/free_uid.h"

#include "core/errors.h"

namespace movra {

namespace {
constexpr int kLastUid = 65535;
}

FreeUids::FreeUids() : taken_(size_t(kLastUid) + 1, false) {}

void FreeUids::take(qint64 uid)
{
    if (uid >= 1 && uid <= kLastUid)
        taken_[size_t(uid)] = true;
}

int FreeUids::next()
{
    while (cursor_ <= kLastUid && taken_[size_t(cursor_)])
        ++cursor_;
    if (cursor_ > kLastUid)
        throw ValidationError(QStringLiteral("UID آزاد وجود ندارد"));
    // Marked at once: with 1 and 2 held, successive calls give 3, then 4.
    taken_[size_t(cursor_)] = true;
    return cursor_;
}

} // namespace movra
