#include "remote/remote_worker.h"
#include "core/plain_text.h"

#include "bridge/cloud_client.h"
#include "bridge/device_connection.h"
#include "bridge/device_service.h"
#include "bridge/personnel_exchange.h"
#include "core/errors.h"
#include "remote/command_journal.h"
#include "remote/remote_actions.h"

#include <optional>

namespace movra {

namespace {

// The cloud will never take this acknowledgement: the command is gone or its lease has passed
// on. 401/403 concern the token or the account and 5xx may pass, so those keep the row; so does
// a page that is not the API's own answer (a proxy's 404 says nothing about the command).
bool refused_for_good(const CloudRefusal &e)
{
    switch (e.status()) {
    case 404:
    case 409:
    case 410:
    case 422:
        return e.api_answer();
    default:
        return false;
    }
}

// Why a claimed command has no id to acknowledge it by; empty when it has one.
QString command_id_fault(const Json &command)
{
    if (!command.is_object())
        return QStringLiteral("فرمان سرور یک شیء JSON نیست");
    const auto id = command.find("id");
    if (id == command.end() || id->is_null())
        return QStringLiteral("فرمان سرور شناسه (id) ندارد");
    if (!id->is_string() && !id->is_number_integer())
        return QStringLiteral("شناسهٔ فرمان سرور (id) متن یا عدد نیست");
    if (value_text(*id).isEmpty())
        return QStringLiteral("شناسهٔ فرمان سرور (id) خالی است");
    return QString();
}

// Why a command with an id cannot be run as sent; empty when it can.
QString command_body_fault(const Json &command)
{
    const auto action = command.find("action");
    if (action == command.end() || !action->is_string())
        return QStringLiteral("فرمان سرور معتبر نیست: عملیات (action) متن نیست");
    const auto payload = command.find("payload");
    if (payload != command.end() && !payload->is_null() && !payload->is_object())
        return QStringLiteral("فرمان سرور معتبر نیست: دادههای فرمان (payload) یک شیء نیست");
    return QString();
}

} // namespace

RemoteWorker::RemoteWorker(const Json &config, const QString &journal_path, QObject *parent)
    : RemoteWorker(config, journal_path, Timing(), parent)
{
}

RemoteWorker::RemoteWorker(const Json &config, const QString &journal_path, Timing timing, QObject *parent)
    : QThread(parent), journal_path_(journal_path), timing_(timing)
{
    config_.put(config);
    // Started once and not restarted: snapshot_at_ holds readings of this clock, which a restart
    // would make meaningless.
    clock_.start();
}

void RemoteWorker::set_pending_config(const Json &config)
{
    config_.put(config);
}

QString RemoteWorker::interrupted_result()
{
    // A row still "running" has a begin without a finish, so the journal cannot tell how far the
    // terminal was changed. The text therefore asks for a check of the terminal before any
    // repetition.
    return QStringLiteral("برنامه هنگام اجرا بسته شده؛ وضعیت دستگاه پیش از تکرار بررسی شود");
}

void RemoteWorker::step(Step s, const QString &id) const
{
    // The hook runs on the thread of the cycle. It is called outside the try around execute(), so
    // an exception it throws ends this terminal's poll at exactly that step.
    if (hook_)
        hook_(s, id);
}

void RemoteWorker::run()
{
    while (!isInterruptionRequested()) {
        // An exception leaving run() would terminate the program, so a failed cycle is logged and
        // the next one starts after the usual wait.
        try {
            run_cycle();
        } catch (const std::exception &e) {
            emit log(QStringLiteral("⚠️ پردازش درخواستهای سرور: %1").arg(failure_text(e)));
        }
        // Counted from the end of a cycle; interruption ends the wait within one step.
        for (int i = 0; i < timing_.wait_steps && !isInterruptionRequested(); ++i)
            QThread::msleep(static_cast<unsigned long>(timing_.step_ms));
    }
}

void RemoteWorker::run_cycle()
{
    const Json config = config_.peek().value_or(Json::object());
    const AppConfig settings(config);
    if (settings.token().isEmpty() || !settings.cloud_commands())
        return;

    const CloudClient client = CloudClient::from_config(config);
    CommandJournal journal(journal_path_, config);
    replay(journal, client);

    for (const Json &device : settings.devices()) {
        if (isInterruptionRequested())
            break;
        if (!DeviceEntry(device).polled_by_remote())
            continue;
        try {
            poll_terminal(device, config, journal, client);
        } catch (const std::exception &e) {
            emit log(QStringLiteral("⚠️ [%1] درخواست سرور: %2")
                         .arg(DeviceEntry(device).name(), failure_text(e)));
        }
    }
}

void RemoteWorker::replay(CommandJournal &journal, const CloudClient &client)
{
    // Every row this account left unacknowledged is reported before any terminal is polled.
    for (JournalRow row : journal.pending()) {
        if (row.state == QLatin1String("running")) {
            row.state = QStringLiteral("uncertain");
            row.result = interrupted_result();
            journal.finish(row.id, row.state, row.result);
        }
        std::optional<QString> refusal;
        try {
            client.post(QStringLiteral("ackCommand"), Json{{"serial", to_std(row.serial)},
                                                           {"command_id", row.command_id},
                                                           {"lease_token", to_std(row.lease)},
                                                           {"execution_status", to_std(row.state)},
                                                           {"result", to_std(cut_text(row.result))}});
        } catch (const CloudRefusal &e) {
            // Kept, such a row would end every later cycle here and no terminal would be polled again.
            if (!refused_for_good(e))
                throw;
            refusal = e.message();
        }
        journal.acknowledge(row.id);
        if (refusal)
            emit log(QStringLiteral("⚠️ سرور تأیید فرمان %1 را نپذیرفت: %2")
                         .arg(one_line_excerpt(row.id), *refusal));
    }
}

void RemoteWorker::poll_terminal(const Json &device, const Json &config, CommandJournal &journal,
                                 const CloudClient &client)
{
    const QString name = DeviceEntry(device).name();
    const QString serial = device_connection(
        device, false, [](ZKConnection &conn) { return conn.get_serialnumber(); }, timing_.connection_timeout);

    const Json answer = client.post(QStringLiteral("claimCommands"), Json{{"serial", to_std(serial)}});
    Json commands = answer.contains("commands") ? answer["commands"] : Json::array();
    if (commands.is_null())
        commands = Json::array();
    if (!commands.is_array())
        throw OperationalError(QStringLiteral("فهرست فرمانهای سرور (commands) معتبر نیست"));

    for (const Json &command : commands) {
        // Between commands: one not begun is not acknowledged either, and the cloud offers it again.
        if (isInterruptionRequested())
            return;
        // One command that cannot be read must not hold up the rest of the queue.
        const QString id_fault = command_id_fault(command);
        if (!id_fault.isEmpty()) {
            emit log(
                QStringLiteral("⚠️ [%1] فرمان سرور کنار گذاشته شد: %2").arg(name, id_fault));
            continue;
        }
        const std::optional<JournalRow> earlier = journal.begin(command, serial);
        const QString id = value_text(command["id"]);
        step(Step::Begun, id);
        const QString lease = command.contains("lease_token") ? value_text(command["lease_token"]) : QString();
        const QString action = command.contains("action") ? value_text(command["action"]) : QString();
        const Json payload = command.contains("payload") && command["payload"].is_object() ? command["payload"]
                                                                                           : Json::object();
        const QString body_fault = command_body_fault(command);

        QString status;
        QString result;
        if (earlier) {
            // Handed out again (a lost or refused acknowledgement): a command runs at most once,
            // so the journalled outcome is what the cloud gets, under the new lease.
            status = earlier->state;
            result = earlier->result;
            if (status == QLatin1String("running")) {
                status = QStringLiteral("uncertain");
                result = interrupted_result();
                journal.finish(id, status, result);
            }
            emit log(QStringLiteral("⚠️ [%1] فرمان %2 پیشتر اجرا شده است؛ دوباره اجرا نشد و نتیجهٔ ثبتشده گزارش "
                                    "شد")
                         .arg(name, one_line_excerpt(id)));
        } else if (!body_fault.isEmpty()) {
            status = QStringLiteral("failed");
            result = body_fault;
            journal.finish(id, status, result);
        } else {
            DeviceService service(device, config, timing_.connection_timeout);
            try {
                result = execute(service, action, payload);
                status = QStringLiteral("succeeded");
            } catch (const ValidationError &e) {
                status = QStringLiteral("failed");
                result = e.message();
            } catch (const std::exception &e) {
                status = QStringLiteral("uncertain");
                result = failure_text(e);
            }
            journal.finish(id, status, result);
        }
        step(Step::Finished, id);
        client.post(QStringLiteral("ackCommand"), Json{{"serial", to_std(serial)},
                                                       {"command_id", command["id"]},
                                                       {"lease_token", to_std(lease)},
                                                       {"execution_status", to_std(status)},
                                                       {"result", to_std(cut_text(result))}});
        step(Step::AckSent, id);
        journal.acknowledge(id);
        step(Step::Acknowledged, id);
        // The cloud's action text and a result that may quote it: one line each, of a readable length.
        emit log(QStringLiteral("☁️ [%1] %2: %3 — %4")
                     .arg(name, one_line_excerpt(action), status, one_line_excerpt(result)));
    }

    if (isInterruptionRequested())
        return;
    const auto last = snapshot_at_.constFind(serial);
    if (last == snapshot_at_.constEnd() || clock_.elapsed() - *last >= timing_.snapshot_interval_ms) {
        DeviceService service(device, config, timing_.connection_timeout);
        const Json information = service.info();
        client.post(QStringLiteral("sendInformation"), Json{{"serial", to_std(serial)}, {"information", information}});
        upload_users(service);
        snapshot_at_.insert(serial, clock_.elapsed());
    }
}

} // namespace movra
