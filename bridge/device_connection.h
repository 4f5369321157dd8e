#pragma once
// The one way the program's locked operations reach a terminal: a scoped connection that holds the
// terminal's process-wide lock for its whole life, takes the terminal out of service for a write,
// and on every exit path puts it back, disconnects and unlocks.
//
//     auto serial = device_connection(entry, /*write*/ false, [](ZKConnection &c) {
//         return c.get_serialnumber();
//     });
//
// or, where a block does not fit, the scope object itself:
//
//     DeviceConnection scope(entry, true);
//     scope->set_user(...);
//     scope.close();          // reports a failure of enable_device/disconnect
//
// Scopes never wait for a lock: a terminal that another thread holds fails at once with the busy
// message, before any connection is tried (the sync alone waits a bounded while, TerminalLock).
// The owning thread may open nested scopes. The sync worker and the clock step open their own
// connections but hold the same lock (TerminalLock). Locks are keyed by TerminalKey
// (DeviceEntry::terminal_key).
#include "core/app_config.h"
#include "core/json_io.h"
#include "core/progress.h"
#include "zk/zk.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace movra {

// Connect/read time-out of scoped connections, seconds.
constexpr int device_connection_timeout = 15;

// The disable time-out of a write scope, seconds: the terminal returns to service by itself this
// long after the last renewal should the program die with it disabled. It outlasts a command's
// own time-out several times over; the connection renews it while the scope runs.
int device_disable_timeout(int timeout);

// True while a thread other than the caller holds the terminal's lock (diagnostics and tests).
bool terminal_busy(const TerminalKey &key);
inline bool terminal_busy(const Json &entry)
{
    return terminal_busy(terminal_key(entry));
}

// The operational failure of a terminal whose lock another thread holds.
QString terminal_busy_message();

// A terminal's lock without a connection, for the workers that connect on their own (the sync and
// the clock step). Tried once, never waited for: held() is false when another thread has it. The
// owning thread may take it again, so the clock step inside a sync cycle gets it.
class TerminalLock {
public:
    explicit TerminalLock(const TerminalKey &key);
    ~TerminalLock();
    TerminalLock(const TerminalLock &) = delete;
    TerminalLock &operator=(const TerminalLock &) = delete;
    bool held() const { return held_; }
    // Not held yet: tries again until it is, for at most `max_ms`, giving up at once when
    // `stop()` turns true or the holder marks its hold as long (LongHold). True once held.
    bool wait(int max_ms, const std::function<bool()> &stop);

private:
    std::shared_ptr<std::recursive_mutex> lock_;
    bool held_ = false;
};

// Marks, for its life, the calling thread's hold of a terminal as a long one (a restore, live
// view): whoever waits for the terminal (TerminalLock::wait) stops waiting at once.
class LongHold {
public:
    explicit LongHold(const TerminalKey &key);
    explicit LongHold(const Json &entry) : LongHold(terminal_key(entry)) {}
    ~LongHold();
    LongHold(const LongHold &) = delete;
    LongHold &operator=(const LongHold &) = delete;

private:
    TerminalKey key_;
};
bool terminal_held_long(const TerminalKey &key);

class DeviceConnection {
public:
    // Takes the lock (or fails with the busy OperationalError), connects and, for a write scope,
    // disables the terminal. Any failure here leaves nothing held.
    DeviceConnection(const Json &entry, bool write = false, int timeout = device_connection_timeout);
    // Leaves the scope if close() was not called; failures are swallowed here, since a destructor
    // runs while another failure may be propagating.
    ~DeviceConnection();
    DeviceConnection(const DeviceConnection &) = delete;
    DeviceConnection &operator=(const DeviceConnection &) = delete;

    ZKConnection &connection() { return *conn_; }
    ZKConnection &operator*() { return *conn_; }
    ZKConnection *operator->() { return conn_.get(); }
    const Json &entry() const { return entry_; }
    bool write() const { return write_; }

    // Leaves the scope: enable_device() when the terminal was disabled, then disconnect() whether or
    // not that worked, then unlock. Throws the first failure of enable/disconnect (after unlocking).
    // A second call does nothing.
    void close();
    // Leaves the scope after a read the operator stopped. The answers to the requests sent ahead
    // may still be on their way (seconds of them on a slow link), and every later answer queues
    // behind them, so the socket is dropped instead of waited on; a terminal the scope disabled is
    // put back into service over a fresh connection. Throws when that fails (after unlocking).
    void leave_stopped();

private:
    void leave(bool report);

    Json entry_;
    bool write_;
    int timeout_;
    TerminalSettings settings_; // read once from entry_
    bool disabled_ = false;
    bool open_ = false;
    std::shared_ptr<std::recursive_mutex> lock_;
    std::unique_ptr<ZKConnection> conn_;
};

// Runs `block(connection)` inside a scope and returns its value. When the block fails, the scope is
// still left; a failure while leaving replaces the block's failure, as the operator must learn
// that the terminal may still be out of service.
template <typename Block>
auto device_connection(const Json &entry, bool write, Block &&block, int timeout = device_connection_timeout)
    -> std::invoke_result_t<Block, ZKConnection &>
{
    using Result = std::invoke_result_t<Block, ZKConnection &>;
    DeviceConnection scope(entry, write, timeout);
    if constexpr (std::is_void_v<Result>) {
        try {
            std::forward<Block>(block)(scope.connection());
        } catch (const OperationCancelled &) {
            scope.leave_stopped();
            throw;
        } catch (...) {
            scope.close(); // throws its own failure instead, if leaving fails
            throw;
        }
        scope.close();
    } else {
        std::optional<Result> value;
        try {
            value.emplace(std::forward<Block>(block)(scope.connection()));
        } catch (const OperationCancelled &) {
            scope.leave_stopped();
            throw;
        } catch (...) {
            scope.close();
            throw;
        }
        scope.close();
        return std::move(*value);
    }
}

} // namespace movra
