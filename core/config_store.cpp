#include "core/config_store.h"

#include "build_config.h"
#include "core/app_config.h"
#include "core/errors.h"
#include "core/owner_only.h"
#include "core/persian_digits.h"
#include "core/plain_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <limits>

namespace movra {

namespace {

const QString kBadUrl = QStringLiteral("آدرس سرور باید یک URL معتبر HTTP/HTTPS باشد");

void make_dir(const QString &path)
{
    // mkpath() creates missing parents and also succeeds when the folder already exists.
    if (!QDir().mkpath(path))
        throw OperationalError(QStringLiteral("ساخت پوشهٔ «%1» ممکن نشد").arg(QDir::toNativeSeparators(path)));
}

// Sections a written document always has, added after the existing members.
void complete_sections(Json &doc)
{
    if (!doc.contains("devices"))
        doc["devices"] = Json::array();
    if (!doc.contains("server"))
        doc["server"] = Json::object();
    if (!doc.contains("sync")) {
        doc["sync"] = Json::object();
        doc["sync"]["enabled"] = false;
        doc["sync"]["interval_minutes"] = sync_number(SyncNumber::interval_minutes).fallback;
    }
}

} // namespace

namespace {

ValidationError unusable_config(const QString &config_file, const QString &why)
{
    return ValidationError(QStringLiteral("فایل پیکربندی «%1» قابل استفاده نیست: %2. "
                                          "برنامه تا اصلاح این فایل باز نمیشود و چیزی در آن نمینویسد.")
                               .arg(QDir::toNativeSeparators(config_file), why));
}

} // namespace

Json read_config_file(const QString &config_file)
{
    QFile file(config_file);
    const auto unreadable = [&] {
        return OperationalError(QStringLiteral("خواندن فایل «%1» ممکن نشد: %2").arg(config_file, file.errorString()));
    };
    if (!file.open(QIODevice::ReadOnly))
        throw unreadable();
    const auto too_large = [&] {
        return unusable_config(
            config_file,
            QStringLiteral("بزرگتر از %1 مگابایت است").arg(persian_digits(config_file_limit / (1024 * 1024))));
    };
    if (file.size() > config_file_limit)
        throw too_large();
    // One byte more than the limit, so a file that grows past it meanwhile is still refused.
    const QByteArray bytes = file.read(std::min(file.size(), config_file_limit) + 1);
    if (file.error() != QFileDevice::NoError)
        throw unreadable();
    if (bytes.size() > config_file_limit)
        throw too_large();
    QString duplicate;
    JsonReadRules rules;
    rules.keep_number_text = true;
    rules.duplicate_key = &duplicate;
    try {
        return parse_json(bytes, QStringLiteral("محتوای فایل «%1» JSON معتبر نیست").arg(config_file), rules);
    } catch (const ValidationError &) {
        if (duplicate.isEmpty())
            throw;
    }
    throw unusable_config(config_file, QStringLiteral("کلید «%1» بیش از یک بار آمده است و معلوم نیست کدام مقدار "
                                                      "درست است")
                                           .arg(ltr_isolate(one_line_excerpt(duplicate, 300))));
}

void check_config_sections(const Json &doc, const QString &config_file)
{
    const QString file = QDir::toNativeSeparators(config_file);
    if (!doc.is_object())
        throw ValidationError(QStringLiteral("فایل پیکربندی «%1» یک شیء JSON نیست").arg(file));
    QStringList problems;
    const auto devices = doc.find("devices");
    if (devices != doc.end()) {
        if (!devices->is_array()) {
            problems << QStringLiteral("بخش devices فهرست دستگاهها نیست");
        } else {
            int position = 0;
            for (const Json &entry : *devices) {
                ++position;
                if (!entry.is_object())
                    problems << QStringLiteral("دستگاه شماره %1 در بخش devices یک شیء JSON نیست").arg(position);
            }
        }
    }
    const auto server = doc.find("server");
    if (server != doc.end() && !server->is_object())
        problems << QStringLiteral("بخش server یک شیء JSON نیست");
    const auto sync = doc.find("sync");
    if (sync != doc.end() && !sync->is_object())
        problems << QStringLiteral("بخش sync یک شیء JSON نیست");
    if (problems.isEmpty())
        return;
    throw unusable_config(config_file, problems.join(QStringLiteral("؛ ")));
}

QStringList unusable_entries(const Json &doc)
{
    return AppConfig(doc).unusable_entries();
}

QString app_data_dir()
{
    QString parent = qEnvironmentVariable("APPDATA");
    // An unset and an empty APPDATA are treated alike: the folder then goes under the home
    // directory.
    if (parent.isEmpty())
        parent = QDir::homePath();
    return QDir(parent).filePath(QStringLiteral("Movra Manager"));
}

QString ensure_app_data_dir()
{
    const QString dir = app_data_dir();
    make_dir(dir);
    // The folder holds the configuration with the terminals' keys, the journal and the logs.
    keep_folder_private(dir);
    return dir;
}

QString config_file_path()
{
    return QDir(app_data_dir()).filePath(QStringLiteral("movra_config.json"));
}

QString journal_file_path()
{
    return QDir(app_data_dir()).filePath(QStringLiteral("bridge.sqlite3"));
}

QString default_server_url()
{
    return QStringLiteral(MOVRA_DEFAULT_SERVER_URL);
}

QString base_url_form(const QString &url)
{
    QString s = url.trimmed();
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

void check_base_url(const QString &url)
{
    const QUrl parsed(base_url_form(url), QUrl::TolerantMode);
    const QString scheme = parsed.scheme().toLower();
    // A bare "?" or "#" carries no text and passes; only query or fragment text is refused.
    const bool ok = parsed.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
                    && !parsed.host().isEmpty() && parsed.query().isEmpty() && parsed.fragment().isEmpty();
    if (!ok)
        throw ValidationError(kBadUrl);
}

bool plain_http_off_machine(const QString &url)
{
    const QUrl parsed(base_url_form(url), QUrl::TolerantMode);
    if (parsed.scheme().toLower() != QLatin1String("http"))
        return false;
    // QUrl writes IPv4 and IPv6 hosts in their normal forms.
    const QString host = parsed.host().toLower();
    if (host == QLatin1String("localhost") || host == QLatin1String("::1"))
        return false;
    const QStringList parts = host.split(QLatin1Char('.'));
    bool loopback = parts.size() == 4 && parts[0] == QLatin1String("127");
    for (const QString &part : parts) {
        bool number = false;
        loopback = loopback && part.toUInt(&number) <= 255 && number;
    }
    return !loopback;
}

QString plain_http_warning()
{
    return QStringLiteral(
        "آدرس سرور با \u2066http://\u2069 است: توکن و دادهها بدون رمزگذاری از شبکه میگذرند و "
        "دیگران میتوانند آنها را ببینند. اگر سرور HTTPS دارد، آدرس را با \u2066https://\u2069 بنویسید.");
}

QString fixed_server_url(const QString &config_file, const QString &default_url)
{
    make_dir(QFileInfo(config_file).absolutePath());
    QString candidate = default_url;
    if (QFileInfo::exists(config_file)) {
        const Json doc = read_config_file(config_file);
        check_config_sections(doc, config_file);
        const auto server = doc.find("server");
        if (server == doc.end() || !server->is_object() || !server->contains("url") || !(*server)["url"].is_string())
            throw ValidationError(QStringLiteral("فایل پیکربندی «%1» آدرس سرور (server.url) ندارد")
                                      .arg(QDir::toNativeSeparators(config_file)));
        candidate = to_q((*server)["url"].get<std::string>());
    }
    check_base_url(candidate);
    return base_url_form(candidate);
}

QString resource_path(const QString &relative)
{
    QString base;
    if (QCoreApplication::instance()) {
        const QFileInfo exe(QCoreApplication::applicationFilePath());
        // Resolves symbolic links, so resources are looked for beside the real executable. The
        // result is empty when the path does not exist, hence the fallback to the plain absolute
        // path.
        const QString real = exe.canonicalFilePath();
        base = real.isEmpty() ? exe.absolutePath() : QFileInfo(real).absolutePath();
    } else {
        base = QDir::currentPath();
    }
    // A path that is already absolute comes back without the base.
    return QDir(base).absoluteFilePath(relative);
}

int sync_parallel(const Json &config)
{
    return AppConfig(config).parallel();
}

Json default_config(const QString &fixed_url, const QString &token)
{
    Json doc = Json::object();
    doc["devices"] = Json::array();
    doc["server"] = Json::object();
    doc["server"]["url"] = to_std(fixed_url);
    doc["server"]["token"] = to_std(token);
    doc["sync"] = Json::object();
    doc["sync"]["enabled"] = false;
    doc["sync"]["interval_minutes"] = sync_number(SyncNumber::interval_minutes).fallback;
    return doc;
}

Json load_config(const QString &config_file, const QString &fixed_url, TokenStore &tokens, QString *token_warning)
{
    QString stored;
    try {
        stored = tokens.read_token();
    } catch (const Failure &f) {
        // The start goes on: the token stays what the file holds (or empty), and
        // the next save tries the protected storage again (and fails if it is still away).
        if (token_warning)
            *token_warning = f.message();
    }

    Json doc;
    bool from_file = false;
    if (QFileInfo::exists(config_file)) {
        try {
            doc = read_config_file(config_file);
            from_file = doc.is_object();
        } catch (const Failure &) {
            from_file = false;
        }
    }
    if (!from_file)
        return default_config(fixed_url, stored);

    check_config_sections(doc, config_file);
    complete_sections(doc);
    Json &server = doc["server"];
    server["url"] = to_std(fixed_url);
    if (!stored.isEmpty())
        server["token"] = to_std(stored);
    else if (!AppConfig(doc).has_token())
        server["token"] = "";
    return doc;
}

void save_config_file(const QString &config_file, const QString &fixed_url, Json &doc, TokenStore &tokens)
{
    if (!doc.is_object())
        doc = Json::object();
    if (!doc.contains("server") || !doc["server"].is_object())
        doc["server"] = Json::object();
    complete_sections(doc);
    doc["server"]["url"] = to_std(fixed_url);
    const QString token = AppConfig(doc).token();

    // Protected storage first: if it refuses, the file is untouched and any token
    // it still holds stays readable. If the file write fails afterwards, the stored
    // token takes precedence over the old file's on the next load.
    tokens.write_token(token);

    Json file_doc = doc;
    file_doc["server"].erase("token");
    write_file_whole(config_file, config_form(file_doc), true);
}

void PendingConfig::put(Json config)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces a document that has not been taken yet, so a reader gets the newest one and may
    // miss those before it.
    value_ = std::move(config);
}

std::optional<Json> PendingConfig::take()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<Json> out = std::move(value_);
    // Moving from an optional leaves it engaged with a hollow value; without the reset the next
    // take() would return that instead of nothing.
    value_.reset();
    return out;
}

std::optional<Json> PendingConfig::peek() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy and leaves the slot filled for a later take().
    return value_;
}

ConfigStore::ConfigStore(std::shared_ptr<TokenStore> tokens)
    : tokens_(tokens ? std::move(tokens) : std::make_shared<KeychainTokenStore>())
{
}

void ConfigStore::setup()
{
    ensure_app_data_dir();
    config_file_ = config_file_path();
    fixed_server_url_ = movra::fixed_server_url(config_file_);
    token_warning_.clear();
    config_ = load_config(config_file_, fixed_server_url_, *tokens_, &token_warning_);
    section("server")["url"] = to_std(fixed_server_url_);
    loaded_token_ = token();
    const QStringList unusable = unusable_entries(config_);
    config_warning_ = unusable.isEmpty()
                          ? QString()
                          : QStringLiteral(
                                "فایل پیکربندی «%1» دستگاهی دارد که قابل استفاده نیست: %2. تا این دستگاه در صفحهٔ "
                                "دستگاهها ویرایش یا حذف نشود، چیزی در این فایل نوشته نمیشود.")
                                .arg(QDir::toNativeSeparators(config_file_), unusable.join(QStringLiteral("؛ ")));
}

QString ConfigStore::token() const
{
    return settings().token();
}

void ConfigStore::save_config()
{
    // A terminal entry the program cannot use is kept in the file as the operator wrote it until
    // it is edited or deleted; nothing else is written over it meanwhile.
    check_config_sections(config_, config_file_);
    const QStringList unusable = unusable_entries(config_);
    if (!unusable.isEmpty())
        throw ValidationError(QStringLiteral("فایل پیکربندی «%1» نوشته نشد، زیرا %2. ابتدا این دستگاه را در "
                                             "صفحهٔ دستگاهها ویرایش یا حذف کنید.")
                                  .arg(QDir::toNativeSeparators(config_file_), unusable.join(QStringLiteral("؛ "))));
    config_warning_.clear();
    if (!token_warning_.isEmpty() && token() == loaded_token_) {
        // The stored token could not be read at start and the operator has not
        // set one since: read it now rather than overwrite it with what we hold.
        QString stored;
        try {
            stored = tokens_->read_token();
        } catch (const Failure &) {
            throw OperationalError(secure_storage_unavailable_message(QString()));
        }
        if (!stored.isEmpty()) {
            set_token(stored);
            loaded_token_ = stored;
        }
        token_warning_.clear();
    }
    save_config_file(config_file_, fixed_server_url_, config_, *tokens_);
    for (ConfigReceiver *receiver : receivers_)
        receiver->set_pending_config(config_);
}

Json &ConfigStore::section(const char *key)
{
    Json &part = config_[key];
    if (!part.is_object())
        part = Json::object();
    return part;
}

Json &ConfigStore::devices()
{
    Json &list = config_["devices"];
    if (!list.is_array())
        list = Json::array();
    return list;
}

void ConfigStore::set_token(const QString &token)
{
    section("server")["token"] = to_std(token);
}

void ConfigStore::set_server(const ServerSettings &server)
{
    set_token(server.token);
    section("server")["url"] = to_std(fixed_server_url_);
}

void ConfigStore::set_sync(const SyncSettings &settings)
{
    Json &sync = section("sync");
    sync["enabled"] = settings.enabled;
    sync["set_time"] = settings.set_time;
    sync["cloud_commands"] = settings.cloud_commands;
    // A number stored as text that the page shows unchanged is written back as stored.
    const auto put_number = [&sync](SyncNumber which, int value) {
        const char *key = sync_number(which).key;
        const auto stored = sync.find(key);
        if (stored == sync.end() || number_text(*stored) != std::optional<qint64>(value))
            sync[key] = value;
    };
    put_number(SyncNumber::interval_minutes, settings.interval_minutes);
    put_number(SyncNumber::parallel, settings.parallel);
    put_number(SyncNumber::alert_after_minutes, settings.alert_after_minutes);
}

void ConfigStore::set_sync_enabled(bool enabled)
{
    section("sync")["enabled"] = enabled;
}

void ConfigStore::add_device(const DeviceSettings &device)
{
    devices().push_back(device.entry());
}

bool ConfigStore::replace_device(int index, const DeviceSettings &device)
{
    Json &list = devices();
    if (index < 0 || index >= int(list.size()))
        return false;
    Json entry = device.entry();
    Json &current = list[size_t(index)];
    if (current.is_object() && current.contains("serial"))
        entry["serial"] = current["serial"];
    current = std::move(entry);
    return true;
}

bool ConfigStore::remove_device(int index)
{
    Json &list = devices();
    if (index < 0 || index >= int(list.size()))
        return false;
    list.erase(list.begin() + index);
    return true;
}

void ConfigStore::set_serial(int index, const QString &serial)
{
    Json &list = devices();
    if (index >= 0 && index < int(list.size()))
        DeviceEntry::set_serial(list[size_t(index)], serial);
}

void ConfigStore::add_receiver(ConfigReceiver *receiver)
{
    // Null and duplicates are ignored, so a receiver is told once per save.
    if (receiver && std::find(receivers_.begin(), receivers_.end(), receiver) == receivers_.end())
        receivers_.push_back(receiver);
}

void ConfigStore::remove_receiver(ConfigReceiver *receiver)
{
    // The list holds plain pointers and owns none, so a receiver has to be removed before it is
    // destroyed. An unknown pointer changes nothing.
    receivers_.erase(std::remove(receivers_.begin(), receivers_.end(), receiver), receivers_.end());
}

} // namespace movra
