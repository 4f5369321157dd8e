#include "shell/device_serials.h"

#include "bridge/device_connection.h"
#include "core/app_config.h"
#include "core/errors.h"

#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <vector>

namespace movra {

namespace {

QString read_value(const DeviceSerials::Reader &read, const Json &entry)
{
    try {
        return read(entry);
    } catch (const Failure &failure) {
        return QStringLiteral("خطا: %1").arg(failure.message());
    } catch (const std::exception &failure) {
        return QStringLiteral("خطا: %1").arg(QString::fromLocal8Bit(failure.what()));
    } catch (...) {
        return QStringLiteral("خطا: خطای ناشناخته");
    }
}

// A terminal another operation holds (a sync turn, a cloud command) is usually free again in a
// moment: a short wait spares its serial cell the busy failure.
void wait_while_held(const Json &entry, const DeviceSerials::ReadLimits &limits)
{
    QElapsedTimer waited;
    waited.start();
    try {
        while (terminal_busy(entry) && waited.elapsed() < limits.held_wait_ms && !limits.stop.cancelled())
            QThread::msleep(50);
    } catch (...) {
        // No usable lock key: the read itself reports the entry.
    }
}

} // namespace

QString DeviceSerials::value(const TerminalKey &key, const QString &fallback) const
{
    return serials.value(key, fallback);
}

std::optional<int> DeviceSerials::record(const Json &devices, const TerminalKey &key, const QString &serial)
{
    serials[key] = serial;
    if (!devices.is_array())
        return std::nullopt;
    int match = -1;
    int matches = 0;
    for (int index = 0; index < int(devices.size()); ++index) {
        if (terminal_key(devices[size_t(index)]) == key) {
            match = index;
            ++matches;
        }
    }
    if (matches != 1 || DeviceEntry(devices[size_t(match)]).serial() == serial)
        return std::nullopt;
    return match;
}

QVariant DeviceSerials::read_all(const Json &devices, const Reader &read, const ReadLimits &limits)
{
    QVariantList triples;
    if (!devices.is_array())
        return triples;
    const size_t count = devices.size();
    std::vector<std::vector<size_t>> jobs;
    std::map<TerminalKey, size_t> job_of;
    for (size_t i = 0; i < count; ++i) {
        const auto slot = job_of.emplace(terminal_key(devices[i]), jobs.size());
        if (slot.second)
            jobs.emplace_back();
        jobs[slot.first->second].push_back(i);
    }
    std::vector<std::optional<QString>> values(count);
    const auto run_job = [&](const std::vector<size_t> &job) {
        for (const size_t i : job) {
            if (limits.stop.cancelled())
                return;
            wait_while_held(devices[i], limits);
            // A terminal that does not answer keeps its read going for the whole time-out: a sync
            // turn meeting it passes it by at once, as for a restore, instead of waiting for it
            // with a slot that a live terminal needs.
            std::optional<LongHold> long_hold;
            try {
                long_hold.emplace(devices[i]);
            } catch (...) {
                // No usable lock key: the read itself reports the entry.
            }
            values[i] = read_value(read, devices[i]);
        }
    };
    const int width = int(std::min<size_t>(size_t(std::max(1, limits.parallel)), jobs.size()));
    if (width <= 1) {
        for (const auto &job : jobs)
            run_job(job);
    } else {
        QThreadPool pool;
        pool.setMaxThreadCount(width);
        for (const auto &job : jobs)
            pool.start([&run_job, &job] { run_job(job); });
        pool.waitForDone();
    }
    for (size_t i = 0; i < count; ++i) {
        if (!values[i])
            continue;
        const TerminalKey key = terminal_key(devices[i]);
        triples.append(QVariant(QStringList{key.ip, QString::number(key.port), *values[i]}));
    }
    return triples;
}

DeviceSerials::Outcome DeviceSerials::take(const QVariant &results)
{
    Outcome outcome;
    const QVariantList triples = results.toList();
    for (const QVariant &item : triples) {
        const QStringList triple = item.toStringList();
        const QString value = triple.value(2);
        serials[TerminalKey{triple.value(0), triple.value(1).toInt()}] = value;
        if (value.isEmpty() || value.startsWith(QStringLiteral("خطا:")))
            outcome.failures << QStringLiteral("%1: %2").arg(triple.value(0), value);
    }
    outcome.checked = triples.size();
    return outcome;
}

QString DeviceSerials::failure_report(const Outcome &outcome)
{
    return QStringLiteral("%1 دستگاه با موفقیت بررسی شد.\nبررسی %2 دستگاه ناموفق بود:\n")
               .arg(outcome.checked - outcome.failures.size())
               .arg(outcome.failures.size())
           + outcome.failures.join(QLatin1Char('\n'));
}

} // namespace movra
