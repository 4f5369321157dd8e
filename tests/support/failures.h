#pragma once
// What a call under test came to, as text that a comparison shows in full.
#include "core/errors.h"

#include <QString>
#include <functional>

// "ok", "validation: <message>", "operational: <message>" or "other: <what>".
template <typename F> QString outcome(F &&f)
{
    try {
        f();
        return QStringLiteral("ok");
    } catch (const movra::ValidationError &e) {
        return QStringLiteral("validation: ") + e.message();
    } catch (const movra::OperationalError &e) {
        return QStringLiteral("operational: ") + e.message();
    } catch (const std::exception &e) {
        return QStringLiteral("other: ") + QString::fromLocal8Bit(e.what());
    }
}

// The message of the failure `f` throws (empty when it returns); `validation` tells its kind.
inline QString failure_of(const std::function<void()> &f, bool *validation = nullptr)
{
    try {
        f();
    } catch (const movra::ValidationError &e) {
        if (validation)
            *validation = true;
        return e.message();
    } catch (const movra::Failure &e) {
        if (validation)
            *validation = false;
        return e.message();
    }
    return QString();
}

// Empty when `f` fails with an OperationalError whose message contains `part`; otherwise what it
// came to instead (as outcome() says it), for a comparison to show.
template <typename F> [[nodiscard]] QString expect_failure(F &&f, const QString &part = QString())
{
    const QString got = outcome(std::forward<F>(f));
    const QString kind = QStringLiteral("operational: ");
    if (got.startsWith(kind) && got.midRef(kind.size()).contains(part))
        return QString();
    return got;
}
