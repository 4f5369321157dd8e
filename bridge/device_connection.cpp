#include "bridge/device_connection.h"

#include "bridge/out_of_service.h"
#include "bridge/read_watch.h"
#include "core/errors.h"

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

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

// Long holds per terminal lock (locks live for the whole process): adds `change`, gives the count.
int long_holds(const std::recursive_mutex *lock, int change)
{
    static std::mutex guard;
    static std::map<const std::recursive_mutex *, int> counts;
    std::lock_guard<std::mutex> held(guard);
    int &count = counts[lock];
    count += change;
    return count;
}

} // namespace

int device_disable_timeout(int timeout)
{
    return std::max(120, 4 * std::max(1, timeout));
}

bool terminal_busy(const TerminalKey &key)
{
    auto lock = lock_for(key);
    if (!lock->try_lock())
        return true;
    lock->unlock();
    return false;
}

QString terminal_busy_message()
{
    return kBusy;
}

TerminalLock::TerminalLock(const TerminalKey &key) : lock_(lock_for(key))
{
    held_ = lock_->try_lock();
}

bool TerminalLock::wait(int max_ms, const std::function<bool()> &stop)
{
    QElapsedTimer clock;
    clock.start();
    while (!held_) {
        if (clock.elapsed() >= max_ms || (stop && stop()) || long_holds(lock_.get(), 0) > 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        held_ = lock_->try_lock();
    }
    return true;
}

LongHold::LongHold(const TerminalKey &key) : key_(key)
{
    long_holds(lock_for(key_).get(), +1);
}

LongHold::~LongHold()
{
    long_holds(lock_for(key_).get(), -1);
}

bool terminal_held_long(const TerminalKey &key)
{
    return long_holds(lock_for(key).get(), 0) > 0;
}

TerminalLock::~TerminalLock()
{
    if (held_)
        lock_->unlock();
}

DeviceConnection::DeviceConnection(const Json &entry, bool write, int timeout)
    : entry_(entry), write_(write), timeout_(timeout), settings_(DeviceEntry(entry_).settings())
{
    settings_.check(EntryUse::scoped);
    const TerminalKey &key = settings_.key;

    lock_ = lock_for(key);
    if (!lock_->try_lock())
        throw OperationalError(kBusy);
    open_ = true;
    try {
        ZK zk(key.ip, key.port, timeout, settings_.password, settings_.force_udp, /*ommit_ping*/ true,
              settings_.encoding);
        conn_ = zk.connect();
        // A long operation on this thread watches its reads: progress, and a cancel that stops them.
        if (ZKConnection::ReadObserver observer = ReadWatch::observer())
            conn_->set_read_observer(std::move(observer));
        if (write_) {
            // Marked first: a program killed right after the disable still finds it on start.
            mark_out_of_service(key);
            conn_->disable_device(device_disable_timeout(timeout));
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

void DeviceConnection::leave_stopped()
{
    if (!open_)
        return;
    open_ = false;
    std::exception_ptr failure;
    try {
        conn_.reset(); // says goodbye without waiting for an answer, and closes
    } catch (...) {
    }
    if (disabled_) {
        disabled_ = false;
        try {
            const TerminalKey &key = settings_.key;
            ZK zk(key.ip, key.port, timeout_, settings_.password, settings_.force_udp, /*ommit_ping*/ true,
                  settings_.encoding);
            std::unique_ptr<ZKConnection> fresh = zk.connect();
            fresh->enable_device();
            clear_out_of_service(key);
            fresh->disconnect();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    lock_->unlock();
    if (failure)
        std::rethrow_exception(failure);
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
                clear_out_of_service(settings_.key);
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
