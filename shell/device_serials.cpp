/*
 * Keeps the last value read for each terminal in a hash keyed by address and port, and carries
 * bulk results from a worker to the GUI thread. read_all builds lists of three strings without
 * touching the hash; take stores them and collects the failures for failure_report. record handles
 * a single serial and is the path that also writes to the configuration.
 */
#include "shell/device_serials.h"

#include "core/app_config.h"
#include "core/errors.h"

#include <exception>

namespace movra {

QString DeviceSerials::value(const SerialKey &key, const QString &fallback) const
{
    return serials.value(key, fallback);
}

bool DeviceSerials::record(Json &config, const SerialKey &key, const QString &serial)
{
    // The hash is updated before the checks, so the serial is remembered even when the result is
    // false.
    serials[key] = serial;
    const auto devices = config.find("devices");
    if (devices == config.end() || !devices->is_array())
        return false;
    Json *match = nullptr;
    int matches = 0;
    for (Json &entry : *devices) {
        if (serial_key(entry) == key) {
            match = &entry;
            ++matches;
        }
    }
    if (matches != 1 || DeviceEntry(*match).serial() == serial)
        return false;
    DeviceEntry::set_serial(*match, serial);
    return true;
}

QVariant DeviceSerials::read_all(const Json &devices, const Reader &read)
{
    QVariantList triples;
    if (!devices.is_array())
        return triples;
    for (const Json &entry : devices) {
        QString value;
        // A failure becomes this terminal's value, so the loop goes on to the next one.
        try {
            value = read(entry);
        } catch (const Failure &failure) {
            value = QStringLiteral("خطا: %1").arg(failure.message());
        } catch (const std::exception &failure) {
            value = QStringLiteral("خطا: %1").arg(QString::fromLocal8Bit(failure.what()));
        }
        const SerialKey key = serial_key(entry);
        triples.append(QVariant(QStringList{key.first, QString::number(key.second), value}));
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
        serials[SerialKey(triple.value(0), triple.value(1).toInt())] = value;
        // The prefix must stay the same as the one read_all writes. An empty serial counts as a
        // failure too.
        if (value.isEmpty() || value.startsWith(QStringLiteral("خطا:")))
            outcome.failures << QStringLiteral("%1: %2").arg(triple.value(0), value);
    }
    outcome.checked = int(triples.size());
    return outcome;
}

QString DeviceSerials::failure_report(const Outcome &outcome)
{
    // With 5 checked and 2 failures this reports 3 and 2.
    return QStringLiteral("%1 دستگاه با موفقیت بررسی شد.\nبررسی %2 دستگاه ناموفق بود:\n")
               .arg(outcome.checked - outcome.failures.size())
               .arg(outcome.failures.size()) +
           outcome.failures.join(QLatin1Char('\n'));
}

} // namespace movra
