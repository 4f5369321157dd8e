/*
 * Turns the configuration's JSON into typed values, giving a missing or mistyped member a fixed
 * fallback or a marker for unusable. member(), section() and entry_number() do the tolerant
 * reading below DeviceEntry, which reads one terminal entry, and AppConfig, which reads the server
 * and sync sections. An unusable port or key is read as -1; TerminalSettings::fault() stops at the
 * first fault of a copied entry, while DeviceEntry::problems() gathers texts for the operator.
 * DeviceSettings::entry() goes the other way and makes an entry.
 */
#include "core/app_config.h"

#include "core/errors.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace movra {

namespace {

const Json &empty_object()
{
    static const Json empty = Json::object();
    return empty;
}

// A null value counts as present here; stored() is the test that treats it as missing. The pointer
// leads into the document and lasts only while that member stays in place.
const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool stored(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    return value && !value->is_null();
}

// A missing or mistyped section reads as an empty object held in a static, so each key falls back
// on its own and the returned reference stays valid.
const Json &section(const Json &doc, const char *key)
{
    const Json *part = member(doc, key);
    return part && part->is_object() ? *part : empty_object();
}

// Only JSON true and false count: 1 or "true" gives the fallback.
bool flag(const Json &object, const char *key, bool fallback)
{
    const Json *value = member(object, key);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

// A whole number as an entry may store it: a JSON integer, a number without a fraction, or a
// text of decimal digits (surrounding white space ignored).
std::optional<qint64> entry_number(const Json &value)
{
    // Unsigned is tested first because is_number_integer() is true for it too, and a value above
    // the qint64 range would then turn negative.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<qint64>::max()) ? std::nullopt : std::optional<qint64>(qint64(u));
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Below 1e15 a double holds whole numbers exactly. 4370.0 gives 4370 and 4370.5 gives
        // nothing.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
            return qint64(d);
        return std::nullopt;
    }
    return number_text(value);
}

std::optional<qint64> stored_number(const Json &entry, const char *key)
{
    const Json *value = member(entry, key);
    return value ? entry_number(*value) : std::nullopt;
}

} // namespace

std::optional<qint64> number_text(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    const QString text = to_q(value.get<std::string>()).trimmed();
    // 18 digits always fit a qint64, so toLongLong() cannot overflow. A sign, a decimal point or a
    // non-ASCII digit makes the text unusable: " 4370 " is 4370, "-5" is nothing.
    bool digits = !text.isEmpty() && text.size() <= 18;
    for (QChar c : text)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    return digits ? std::optional<qint64>(text.toLongLong()) : std::nullopt;
}

QString entry_fault_text(EntryFault fault, const QString &who)
{
    switch (fault) {
    case EntryFault::not_an_entry:
        return QStringLiteral("تعریف %1 معتبر نیست").arg(who);
    case EntryFault::no_address:
        return QStringLiteral("آدرس %1 تعریف نشده است").arg(who);
    case EntryFault::port:
        return QStringLiteral("درگاه (port) %1 قابل استفاده نیست؛ عددی از 1 تا 65535 لازم است").arg(who);
    case EntryFault::key:
        // The communication key is a secret: its value is never quoted.
        return QStringLiteral("کلید ارتباطی (password) %1 قابل استفاده نیست؛ عدد صحیح نامنفی لازم است").arg(who);
    case EntryFault::encoding:
        return QStringLiteral("کدگذاری (encoding) %1 قابل استفاده نیست؛ یکی از UTF-8، cp1256 یا ASCII لازم است")
            .arg(who);
    }
    return QString();
}

// Returns the first fault only. Direct use also demands an object, an address and a port that is
// really stored; for other uses a missing port is no fault in itself.
std::optional<EntryFault> TerminalSettings::fault(EntryUse use) const
{
    if (use == EntryUse::direct) {
        if (!is_entry)
            return EntryFault::not_an_entry;
        if (key.ip.isEmpty())
            return EntryFault::no_address;
        if (!port_stored)
            return EntryFault::port;
    }
    if (key.port < 1)
        return EntryFault::port;
    if (password < 0)
        return EntryFault::key;
    return std::nullopt;
}

void TerminalSettings::check(EntryUse use) const
{
    if (const std::optional<EntryFault> found = fault(use))
        throw ValidationError(entry_fault_text(*found));
}

TerminalSettings DeviceEntry::settings() const
{
    // For an entry that is not an object, port() and key() still answer with their defaults, so
    // is_entry and port_stored keep what those values cannot show.
    TerminalSettings s;
    s.is_entry = entry_->is_object();
    s.name = name();
    s.key = terminal_key();
    s.port_stored = has_port();
    s.password = key();
    s.force_udp = force_udp();
    s.encoding = encoding();
    return s;
}

QString DeviceEntry::name() const
{
    return json_text(*entry_, "name");
}

QString DeviceEntry::address() const
{
    return json_text(*entry_, "ip");
}

bool DeviceEntry::has_port() const
{
    return stored(*entry_, "port");
}

int DeviceEntry::port() const
{
    if (!has_port())
        return default_terminal_port;
    const auto port = stored_number(*entry_, "port");
    // A stored but unusable port becomes -1 and not the default, so it can be noticed: 70000 gives
    // -1, the text "4370" gives 4370.
    return port && *port >= 1 && *port <= 65535 ? int(*port) : -1;
}

int DeviceEntry::key() const
{
    if (!stored(*entry_, "password"))
        return 0;
    const auto key = stored_number(*entry_, "password");
    return key && *key >= 0 && *key <= std::numeric_limits<int>::max() ? int(*key) : -1;
}

bool DeviceEntry::syncs() const
{
    const Json *enabled = member(*entry_, "enabled");
    // A missing member means yes, but null or a value that is no boolean means no, unlike flag()
    // with its fallback.
    return !enabled || (enabled->is_boolean() && enabled->get<bool>());
}

bool DeviceEntry::force_udp() const
{
    return flag(*entry_, "force_udp", false);
}

QString DeviceEntry::encoding() const
{
    const QString stored_text = json_text(*entry_, "encoding");
    return stored_text.isEmpty() ? QStringLiteral("UTF-8") : stored_text;
}

bool DeviceEntry::encoding_usable() const
{
    const Json *value = member(*entry_, "encoding");
    if (!value || value->is_null())
        return true;
    if (!value->is_string())
        return false;
    static const QStringList known = {QString(),
                                      QStringLiteral("utf-8"),
                                      QStringLiteral("utf8"),
                                      QStringLiteral("cp1256"),
                                      QStringLiteral("windows-1256"),
                                      QStringLiteral("ascii"),
                                      QStringLiteral("us-ascii")};
    // Outer spaces and case do not matter, so " CP1256 " passes; an empty text passes too, because
    // encoding() fills in the default for it.
    return known.contains(to_q(value->get<std::string>()).trimmed().toLower());
}

QString DeviceEntry::serial() const
{
    return json_text(*entry_, "serial");
}

std::optional<qint64> DeviceEntry::stored_port() const
{
    return stored_number(*entry_, "port");
}

std::optional<qint64> DeviceEntry::stored_key() const
{
    return stored_number(*entry_, "password");
}

QStringList DeviceEntry::problems(int position) const
{
    // An entry that is no object gets no text here; fault() reports it for direct use.
    if (!entry_->is_object())
        return {};
    const QString shown = name().trimmed();
    const QString who = shown.isEmpty() ? QStringLiteral("دستگاه شماره %1").arg(position)
                                        : QStringLiteral("دستگاه شماره %1 («%2»)").arg(position).arg(shown);
    QStringList problems;
    if (!port_usable())
        problems << entry_fault_text(EntryFault::port, who);
    if (!key_usable())
        problems << entry_fault_text(EntryFault::key, who);
    if (!encoding_usable())
        problems << entry_fault_text(EntryFault::encoding, who);
    return problems;
}

Json DeviceSettings::entry() const
{
    // The keys are those DeviceEntry reads; renaming one needs both sides.
    Json made = Json::object();
    made["name"] = to_std(name);
    made["ip"] = to_std(ip);
    made["port"] = port;
    made["password"] = password;
    made["enabled"] = enabled;
    made["force_udp"] = force_udp;
    made["encoding"] = to_std(encoding);
    made["serial"] = to_std(serial);
    return made;
}

void DeviceEntry::set_serial(Json &entry, const QString &serial)
{
    entry["serial"] = to_std(serial);
}

const Json &AppConfig::devices() const
{
    static const Json none = Json::array();
    const Json *list = member(*doc_, "devices");
    return list && list->is_array() ? *list : none;
}

bool AppConfig::has_token() const
{
    const Json *token = member(section(*doc_, "server"), "token");
    // True for an empty text too; it tells only that a text is stored.
    return token && token->is_string();
}

QString AppConfig::token() const
{
    return json_text(section(*doc_, "server"), "token");
}

QString AppConfig::server_url() const
{
    return json_text(section(*doc_, "server"), "url");
}

bool AppConfig::sync_enabled() const
{
    return flag(section(*doc_, "sync"), "enabled", false);
}

// Not limited to a range: a negative or very large number passes through, and interval_seconds()
// and sync_settings() each clamp it.
qint64 AppConfig::interval_minutes() const
{
    const int fallback = sync_number(SyncNumber::interval_minutes).fallback;
    const Json *value = member(section(*doc_, "sync"), "interval_minutes");
    if (value && value->is_number_integer())
        return value->get<long long>();
    if (value && value->is_number_float()) {
        const double d = value->get<double>();
        // Clamped before the cast, because converting a double outside the qint64 range is
        // undefined. A fraction is cut: 15.9 gives 15.
        return std::isfinite(d) ? qint64(std::clamp(d, -1e15, 1e15)) : fallback;
    }
    if (value)
        return number_text(*value).value_or(fallback);
    return fallback;
}

int AppConfig::interval_seconds() const
{
    // Never more often than every 600 seconds; capped far above the page's 1440 minutes.
    const qint64 seconds = std::clamp<qint64>(interval_minutes(), 0, 1000000) * 60;
    // 5 minutes make 300 and are raised to 600; 30 minutes stay 1800. The top, 1000000 minutes,
    // makes 60000000 and fits an int.
    return int(std::max<qint64>(seconds, 600));
}

int AppConfig::parallel() const
{
    const SyncNumberKey &rule = sync_number(SyncNumber::parallel);
    const Json *it = member(section(*doc_, "sync"), rule.key);
    if (!it)
        return rule.fallback;
    // Large whole numbers are limited before they become a double, and the last clamp catches
    // fractions and low texts. Unlike in alert_after_minutes(), a number out of range moves to the
    // nearest limit instead of the fallback.
    double value = 0;
    if (it->is_number_unsigned())
        value = double(std::min<unsigned long long>(it->get<unsigned long long>(), rule.max));
    else if (it->is_number_integer())
        value = double(std::clamp<long long>(it->get<long long>(), rule.min, rule.max));
    else if (it->is_number_float() && std::isfinite(it->get<double>()))
        value = it->get<double>();
    else if (const std::optional<qint64> text = number_text(*it))
        value = double(std::min<qint64>(*text, rule.max));
    else
        return rule.fallback;
    return int(std::clamp<double>(value, rule.min, rule.max));
}

int AppConfig::alert_after_minutes() const
{
    const SyncNumberKey &rule = sync_number(SyncNumber::alert_after_minutes);
    const Json *value = member(section(*doc_, "sync"), rule.key);
    if (!value || !value->is_number_integer())
        return rule.fallback;
    const qint64 minutes = value->get<qint64>();
    // Out of range means the fallback, not the nearest limit; a float or a text has already been
    // refused above.
    return minutes >= rule.min && minutes <= rule.max ? int(minutes) : rule.fallback;
}

bool AppConfig::set_time() const
{
    return flag(section(*doc_, "sync"), "set_time", true);
}

bool AppConfig::cloud_commands() const
{
    return flag(section(*doc_, "sync"), "cloud_commands", true);
}

SyncSettings AppConfig::sync_settings() const
{
    const SyncNumberKey &interval = sync_number(SyncNumber::interval_minutes);
    SyncSettings settings;
    settings.enabled = sync_enabled();
    settings.set_time = set_time();
    settings.cloud_commands = cloud_commands();
    settings.interval_minutes = int(std::clamp<qint64>(interval_minutes(), interval.min, interval.max));
    settings.parallel = parallel();
    settings.alert_after_minutes = alert_after_minutes();
    return settings;
}

QStringList AppConfig::unusable_entries() const
{
    QStringList problems;
    // Counts each list element, also one that is no object and yields no text, so the numbers
    // match the places in the list, starting at 1.
    int position = 0;
    for (const Json &entry : devices())
        problems << DeviceEntry(entry).problems(++position);
    return problems;
}

} // namespace movra
