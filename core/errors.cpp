/*
 * Turns a caught exception into operator text.
 */
#include "core/errors.h"

namespace movra {

QString failure_text(const std::exception &e)
{
    // A Failure's what() is UTF-8, which fromLocal8Bit could garble.
    if (const auto *failure = dynamic_cast<const Failure *>(&e))
        return failure->message();
    return QString::fromLocal8Bit(e.what());
}

} // namespace movra
