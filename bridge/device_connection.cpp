#include "device_connection.h"

#include "core/errors.h"
#include "personnel.h"

#include <limits>
#include <map>

namespace movra {
namespace {

const QString kBusy = QStringLiteral("دستگاه مشغول عملیات دیگری است؛ پس از پایان دوباره تلاش کنید");

// One re-entrant lock per terminal key, created on first use and kept for the whole process.
// The guard is held only to look a lock up, never while connecting.
std::shared_ptr<std::recursive_mutex> lock_for(const TerminalKey &key)
{
    static std::mutex guard;
    static std::map<TerminalKey, std::shared_ptr<std::recursive_mutex>> locks;
    std::lock_guard<std::mutex> held(guard);
    auto &slot = locks[key];
    if (!slot)
        slot = std::make_shared<std::recursive_mutex>();
    return slot;
}

bool present(const Json &entry, const char *key)
{
    auto it = entry.find(key);
    return it != entry.end() && !it->is_null();
}

} // namespace

int entry_port(const Json &entry)
{
    if (!present(entry, "port"))
        return 4370;
    const qint64 port = whole_number(entry["port"], QStringLiteral("port"));
    return port < 0 || port > 65535 ? -1 : int(port);
}

int entry_password(const Json &entry)
{
    if (!present(entry, "password"))
        return 0;
    // The conversion's own message would quote the value, and a communication key is never shown.
    qint64 key = -1;
    try {
        key = whole_number(entry["password"], QStringLiteral("password"));
    } catch (const Failure &) {
        return -1;
    }
    return key < 0 || key > std::numeric_limits<int>::max() ? -1 : int(key);
}

bool entry_force_udp(const Json &entry)
{
    if (!present(entry, "force_udp"))
        return false;
    const Json &v = entry["force_udp"];
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return v.get<double>() != 0;
    return false;
}

QString entry_encoding(const Json &entry)
{
    const QString enc = json_text(entry, "encoding");
    return enc.isEmpty() ? QStringLiteral("UTF-8") : enc;
}

TerminalKey terminal_key(const Json &entry)
{
    return TerminalKey{json_text(entry, "ip"), entry_port(entry)};
}

bool terminal_busy(const Json &entry)
{
    auto lock = lock_for(terminal_key(entry));
    if (!lock->try_lock())
        return true;
    lock->unlock();
    return false;
}

QString terminal_busy_message()
{
    return kBusy;
}

TerminalLock::TerminalLock(const Json &entry) : lock_(lock_for(terminal_key(entry)))
{
    held_ = lock_->try_lock();
}

TerminalLock::~TerminalLock()
{
    if (held_)
        lock_->unlock();
}

DeviceConnection::DeviceConnection(const Json &entry, bool write, int timeout)
    : entry_(entry), write_(write)
{
    const TerminalKey key = terminal_key(entry_);
    if (key.port < 1)
        throw ValidationError(QStringLiteral("درگاه دستگاه باید بین ۱ و ۶۵۵۳۵ باشد"));
    const int password = entry_password(entry_);
    if (password < 0)
        throw ValidationError(QStringLiteral("کلید ارتباطی دستگاه باید عددی نامنفی باشد؛ آن را در تنظیمات دستگاه اصلاح کنید"));

    lock_ = lock_for(key);
    if (!lock_->try_lock())
        throw OperationalError(kBusy);
    open_ = true;
    try {
        ZK zk(key.ip, key.port, timeout, password, entry_force_udp(entry_), /*ommit_ping*/ true,
              entry_encoding(entry_));
        conn_ = zk.connect();
        if (write_) {
            conn_->disable_device();
            disabled_ = true;
        }
    } catch (...) {
        close(); // a failure while leaving replaces the connect/disable failure
        throw;
    }
}

DeviceConnection::~DeviceConnection()
{
    leave(false);
}

void DeviceConnection::close()
{
    leave(true);
}

void DeviceConnection::leave(bool report)
{
    if (!open_)
        return;
    open_ = false;
    std::exception_ptr failure;
    if (conn_) {
        if (disabled_) {
            try {
                conn_->enable_device();
            } catch (...) {
                failure = std::current_exception();
            }
            disabled_ = false;
        }
        try {
            conn_->disconnect();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        try {
            conn_.reset();
        } catch (...) {
        }
    }
    lock_->unlock();
    if (failure && report)
        std::rethrow_exception(failure);
}

} // namespace movra
