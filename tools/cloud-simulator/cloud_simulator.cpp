#include "cloud_simulator.h"

#include "core/errors.h"

#include <QDateTime>
#include <QUrlQuery>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <httplib.h>
#include <mutex>
#include <optional>
#include <thread>

namespace movra::sim {

namespace {

qint64 now_ms() { return QDateTime::currentMSecsSinceEpoch(); }

Json error_body(const QString &message, const Json &errors = Json())
{
    Json out = {{"status", "error"}, {"message", to_std(message)}};
    if (!errors.is_null())
        out["errors"] = errors;
    return out;
}

// The text of a member that may be sent as a JSON string, a number (JSON body) or a form field.
QString member_text(const Json &body, const char *key)
{
    if (!body.is_object() || !body.contains(key))
        return QString();
    const Json &v = body.at(key);
    if (v.is_string())
        return to_q(v.get<std::string>());
    if (v.is_number() || v.is_boolean())
        return to_q(v.dump());
    return QString();
}

Json decode_form(const QByteArray &raw)
{
    Json out = Json::object();
    // '+' is a space in this encoding; QUrlQuery leaves it alone.
    QByteArray text = raw;
    text.replace('+', ' ');
    const QUrlQuery query(QString::fromUtf8(text));
    for (const auto &item : query.queryItems(QUrl::FullyDecoded))
        out[to_std(item.first)] = to_std(item.second);
    return out;
}

Json command_json(const CloudCommand &c)
{
    return Json{{"id", to_std(c.id)},
                {"action", to_std(c.action)},
                {"payload", c.payload},
                {"lease_token", to_std(c.lease_token)},
                {"lease_expires_ms", c.lease_expires_ms},
                {"acknowledged", c.acknowledged},
                {"execution_status", to_std(c.execution_status)},
                {"result", c.result}};
}

CloudCommand command_from(const Json &j)
{
    CloudCommand c;
    c.id = json_text(j, "id");
    c.action = json_text(j, "action");
    c.payload = j.value("payload", Json());
    c.lease_token = json_text(j, "lease_token");
    c.lease_expires_ms = j.value("lease_expires_ms", qint64(0));
    c.acknowledged = j.value("acknowledged", false);
    c.execution_status = json_text(j, "execution_status");
    c.result = j.value("result", Json());
    return c;
}

Json as_json(const Json &v) { return v; }
Json as_json(const QString &v) { return to_std(v); }
Json as_json(const QList<Json> &v)
{
    Json arr = Json::array();
    for (const auto &item : v)
        arr.push_back(item);
    return arr;
}

template <typename T>
Json map_json(const QMap<QString, T> &map)
{
    Json out = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it)
        out[to_std(it.key())] = as_json(it.value());
    return out;
}

struct Answer {
    int status = 200;
    Json body;
};

} // namespace

struct CloudSimulator::Impl {
    mutable std::mutex mutex;
    QString token;
    qint64 lease_ms = 60000;
    QMap<QString, QList<ScriptedReply>> scripts;
    QList<CloudRequest> log;

    QMap<QString, QList<Json>> attendance;
    QMap<QString, QList<Json>> buffered;
    QMap<QString, QString> times;
    QString default_time;
    QMap<QString, Json> cloud_users;
    QMap<QString, Json> received_users;
    Json shifts = Json::array();
    QList<Json> registered;
    QMap<QString, QList<CloudCommand>> commands;
    int next_command = 1;
    QMap<QString, Json> information;
    QString state_file;
    std::function<void(const CloudRequest &)> hook;

    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::atomic<bool> stopping{false};
    int port = 0;

    Json state_locked() const
    {
        Json cmds = Json::object();
        for (auto it = commands.begin(); it != commands.end(); ++it) {
            Json arr = Json::array();
            for (const auto &c : it.value())
                arr.push_back(command_json(c));
            cmds[to_std(it.key())] = arr;
        }
        Json reg = Json::array();
        for (const auto &p : registered)
            reg.push_back(p);
        return Json{{"attendance", map_json(attendance)},
                    {"buffered_attendance", map_json(buffered)},
                    {"times", map_json(times)},
                    {"default_time", to_std(default_time)},
                    {"cloud_users", map_json(cloud_users)},
                    {"received_users", map_json(received_users)},
                    {"shifts", shifts},
                    {"registered", reg},
                    {"commands", cmds},
                    {"next_command", next_command},
                    {"information", map_json(information)}};
    }

    void persist_locked() const
    {
        if (state_file.isEmpty())
            return;
        try {
            write_file_whole(state_file, config_form(state_locked()));
        } catch (const Failure &) {
            // The simulator keeps serving; a state file it cannot write only loses persistence.
        }
    }

    bool registered_locked(const QString &code) const
    {
        for (const auto &p : registered)
            if (member_text(p, "personnel_code") == code)
                return true;
        return false;
    }

    static Answer missing(const char *field)
    {
        return {422, error_body(QStringLiteral("اطلاعات ارسالی معتبر نیست"),
                                Json{{field, Json::array({std::string("The ") + field + " field is required."})}})};
    }

    static Answer ok(Json members = Json::object())
    {
        Json out = {{"status", "success"}};
        for (auto it = members.begin(); it != members.end(); ++it)
            out[it.key()] = it.value();
        return {200, out};
    }

    Answer store_attendance(const Json &body, QMap<QString, QList<Json>> &into)
    {
        if (!body.contains("data") || !body.at("data").is_object())
            return missing("data");
        int count = 0;
        for (const auto &[code, records] : body.at("data").items()) {
            if (!records.is_array())
                return {422, error_body(QStringLiteral("اطلاعات ارسالی معتبر نیست"),
                                        Json{{"data." + code, "must be an array"}})};
            (void)code;
        }
        for (const auto &[code, records] : body.at("data").items()) {
            (void)code;
            for (const auto &r : records) {
                into[member_text(r, "serial_number")].append(r);
                ++count;
            }
        }
        return ok(Json{{"message", "received"}, {"count", count}});
    }

    Answer behave(const QString &action, const Json &body)
    {
        const QString serial = member_text(body, "serial");
        if (action == QLatin1String("sendAtt"))
            return store_attendance(body, attendance);
        if (action == QLatin1String("sendBufferedAtt"))
            return store_attendance(body, buffered);
        if (action == QLatin1String("getTime")) {
            if (serial.isEmpty())
                return missing("serial");
            QString t = times.value(serial, default_time);
            if (t.isEmpty())
                t = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            return ok(Json{{"time", to_std(t)}});
        }
        if (action == QLatin1String("getUsers")) {
            if (serial.isEmpty())
                return missing("serial");
            Json users = cloud_users.value(serial, Json());
            if (users.is_null()) {
                // Without a list of its own a terminal is offered the whole register.
                users = Json::array();
                for (const auto &p : registered)
                    users.push_back(Json{{"user_id", to_std(member_text(p, "personnel_code"))},
                                         {"name", to_std((member_text(p, "first_name") + QLatin1Char(' ')
                                                          + member_text(p, "last_name")).trimmed())}});
            }
            return ok(Json{{"users", users}, {"shifts", shifts}});
        }
        if (action == QLatin1String("sendUsers")) {
            if (serial.isEmpty())
                return missing("serial");
            if (!body.contains("users") || !body.at("users").is_array())
                return missing("users");
            received_users[serial] = body.at("users");
            return ok(Json{{"message", "users stored"}});
        }
        if (action == QLatin1String("checkPerson")) {
            const QString code = member_text(body, "personnel_code");
            if (code.isEmpty())
                return missing("personnel_code");
            return ok(Json{{"exists", registered_locked(code)}});
        }
        if (action == QLatin1String("importPerson")) {
            Json errors = Json::object();
            for (const char *f : {"first_name", "last_name", "personnel_code", "serial"})
                if (member_text(body, f).isEmpty())
                    errors[f] = Json::array({std::string("The ") + f + " field is required."});
            if (member_text(body, "password") != member_text(body, "password_confirmation"))
                errors["password"] = Json::array({"The password confirmation does not match."});
            if (!errors.empty())
                return {422, error_body(QStringLiteral("اطلاعات ارسالی معتبر نیست"), errors)};
            const QString code = member_text(body, "personnel_code");
            if (registered_locked(code))
                return ok(Json{{"already_exists", true}});
            Json person = body;
            person.erase("password");
            person.erase("password_confirmation");
            registered.append(person);
            return ok(Json{{"already_exists", false}, {"message", "person registered"}});
        }
        if (action == QLatin1String("claimCommands")) {
            if (serial.isEmpty())
                return missing("serial");
            Json out = Json::array();
            const qint64 now = now_ms();
            for (auto &c : commands[serial]) {
                if (c.acknowledged || (c.lease_expires_ms != 0 && c.lease_expires_ms > now))
                    continue;
                c.lease_token = QUuid::createUuid().toString(QUuid::WithoutBraces);
                c.lease_expires_ms = now + lease_ms;
                Json item = {{"id", to_std(c.id)}, {"action", to_std(c.action)}, {"lease_token", to_std(c.lease_token)}};
                if (!c.payload.is_null())
                    item["payload"] = c.payload;
                out.push_back(item);
            }
            return ok(Json{{"commands", out}});
        }
        if (action == QLatin1String("ackCommand")) {
            Json errors = Json::object();
            for (const char *f : {"serial", "command_id", "lease_token", "execution_status"})
                if (member_text(body, f).isEmpty())
                    errors[f] = Json::array({std::string("The ") + f + " field is required."});
            const QString status = member_text(body, "execution_status");
            if (!status.isEmpty() && status != QLatin1String("succeeded") && status != QLatin1String("failed")
                && status != QLatin1String("uncertain"))
                errors["execution_status"] = Json::array({"The selected execution status is invalid."});
            if (!errors.empty())
                return {422, error_body(QStringLiteral("اطلاعات ارسالی معتبر نیست"), errors)};
            const QString id = member_text(body, "command_id");
            for (auto &c : commands[serial]) {
                if (c.id != id)
                    continue;
                if (c.lease_token != member_text(body, "lease_token"))
                    return {409, error_body(QStringLiteral("مهلت اجاره دستور به پایان رسیده است"))};
                if (!c.acknowledged) {
                    c.acknowledged = true;
                    c.execution_status = status;
                    c.result = body.value("result", Json());
                }
                return ok(Json{{"message", "acknowledged"}});
            }
            return {404, error_body(QStringLiteral("دستور پیدا نشد"))};
        }
        if (action == QLatin1String("sendInformation")) {
            if (serial.isEmpty())
                return missing("serial");
            if (!body.contains("information") || !body.at("information").is_object())
                return missing("information");
            information[serial] = body.at("information");
            return ok(Json{{"message", "information stored"}});
        }
        return {404, error_body(QStringLiteral("عملیات ناشناخته: %1").arg(action))};
    }

    void sleep_ms(int ms) const
    {
        // Small steps so that stop() never waits for a long scripted delay.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    void handle(const httplib::Request &req, httplib::Response &res)
    {
        CloudRequest logged;
        logged.action = QString::fromStdString(req.matches[1]);
        for (const auto &h : req.headers)
            logged.headers.insert(QString::fromStdString(h.first).toLower(), QString::fromStdString(h.second));
        logged.content_type = QString::fromStdString(req.get_header_value("Content-Type"));
        logged.raw_body = QByteArray::fromStdString(req.body);
        if (logged.content_type.startsWith(QLatin1String("application/x-www-form-urlencoded"))) {
            logged.body = decode_form(logged.raw_body);
        } else {
            try {
                logged.body = parse_json(logged.raw_body);
            } catch (const Failure &) {
                logged.body = Json();
            }
        }

        std::function<void(const CloudRequest &)> hook_copy;
        {
            std::lock_guard<std::mutex> lock(mutex);
            hook_copy = hook;
        }
        if (hook_copy)
            hook_copy(logged);

        std::optional<ScriptedReply> scripted;
        Answer answer;
        {
            std::lock_guard<std::mutex> lock(mutex);
            logged.authorised = req.has_header("token") && logged.headers.value(QStringLiteral("token")) == token;
            log.append(logged);
            auto it = scripts.find(logged.action);
            if (it != scripts.end() && !it->isEmpty()) {
                ScriptedReply &front = it->first();
                scripted = front;
                if (front.times > 0 && --front.times == 0)
                    it->removeFirst();
            } else if (!logged.authorised) {
                answer = {401, error_body(QStringLiteral("توکن نامعتبر است"))};
            } else if (!logged.body.is_object()) {
                answer = {400, error_body(QStringLiteral("بدنه درخواست معتبر نیست"))};
            } else {
                answer = behave(logged.action, logged.body);
                if (answer.status == 200)
                    persist_locked();
            }
        }

        if (scripted) {
            if (scripted->delay_ms > 0)
                sleep_ms(scripted->delay_ms);
            if (scripted->drop) {
                // Promise a body and close the connection without it: the client sees the
                // transfer cut off and gets no usable answer.
                res.status = 200;
                res.set_content_provider(
                    1024, "application/json",
                    [](size_t, size_t, httplib::DataSink &) { return false; });
                return;
            }
            res.status = scripted->status;
            res.set_content(scripted->body.toStdString(), scripted->content_type.toStdString());
            return;
        }
        res.status = answer.status;
        res.set_content(answer.body.dump(), "application/json");
    }
};

CloudSimulator::CloudSimulator(const QString &token) : d(std::make_unique<Impl>()) { d->token = token; }

CloudSimulator::~CloudSimulator() { stop(); }

void CloudSimulator::start(quint16 port, const QString &host)
{
    if (d->server)
        return;
    d->stopping = false;
    d->server = std::make_unique<httplib::Server>();
    d->server->Post(R"(/api/v2/devices/([A-Za-z0-9_]+))",
                    [this](const httplib::Request &req, httplib::Response &res) { d->handle(req, res); });
    d->server->set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        res.status = 500;
        res.set_content(error_body(QStringLiteral("خطای داخلی شبیه‌ساز")).dump(), "application/json");
    });
    const std::string h = host.toStdString();
    int bound = port == 0 ? d->server->bind_to_any_port(h) : (d->server->bind_to_port(h, port) ? port : -1);
    if (bound <= 0) {
        d->server.reset();
        throw OperationalError(QStringLiteral("شبیه‌ساز سرور نتوانست درگاه %1 را روی %2 باز کند").arg(port).arg(host));
    }
    d->port = bound;
    httplib::Server *server = d->server.get();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    d->thread = std::thread([server, ended] {
        server->listen_after_bind();
        *ended = true;
    });
    // stop() only takes effect once the accept loop runs, so start() returns when it does.
    while (!server->is_running() && !*ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void CloudSimulator::stop()
{
    if (!d->server)
        return;
    d->stopping = true;
    d->server->stop();
    if (d->thread.joinable())
        d->thread.join();
    d->server.reset();
    d->port = 0;
}

bool CloudSimulator::running() const { return d->server && d->server->is_running(); }
quint16 CloudSimulator::port() const { return static_cast<quint16>(d->port); }
QString CloudSimulator::base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(d->port); }

void CloudSimulator::set_token(const QString &token)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->token = token;
}

QString CloudSimulator::token() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->token;
}

void CloudSimulator::set_lease_ms(qint64 ms)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->lease_ms = ms;
}

void CloudSimulator::set_request_hook(std::function<void(const CloudRequest &)> hook)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->hook = std::move(hook);
}

void CloudSimulator::script(const QString &action, const ScriptedReply &reply)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    if (reply.times != 0)
        d->scripts[action].append(reply);
}

void CloudSimulator::clear_scripts()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->scripts.clear();
}

QList<CloudRequest> CloudSimulator::requests() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->log;
}

QList<CloudRequest> CloudSimulator::requests(const QString &action) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    QList<CloudRequest> out;
    for (const auto &r : d->log)
        if (r.action == action)
            out.append(r);
    return out;
}

int CloudSimulator::request_count(const QString &action) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    if (action.isEmpty())
        return d->log.size();
    int n = 0;
    for (const auto &r : d->log)
        n += r.action == action;
    return n;
}

void CloudSimulator::clear_requests()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->log.clear();
}

QList<Json> CloudSimulator::attendance(const QString &serial) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->attendance.value(serial);
}

QList<Json> CloudSimulator::buffered_attendance(const QString &serial) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->buffered.value(serial);
}

void CloudSimulator::set_time(const QString &serial, const QString &time_text)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->times[serial] = time_text;
}

void CloudSimulator::set_default_time(const QString &time_text)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->default_time = time_text;
}

void CloudSimulator::set_cloud_users(const QString &serial, const Json &users)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->cloud_users[serial] = users;
}

Json CloudSimulator::cloud_users(const QString &serial) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->cloud_users.value(serial, Json());
}

Json CloudSimulator::received_users(const QString &serial) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->received_users.value(serial, Json());
}

void CloudSimulator::set_shifts(const Json &shifts)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->shifts = shifts;
}

Json CloudSimulator::shifts() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->shifts;
}

void CloudSimulator::add_registered(const Json &person)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->registered.append(person);
}

bool CloudSimulator::is_registered(const QString &personnel_code) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->registered_locked(personnel_code);
}

QList<Json> CloudSimulator::registered() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->registered;
}

QString CloudSimulator::enqueue_command(const QString &serial, const QString &action, const Json &payload)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    CloudCommand c;
    c.id = QString::number(d->next_command++);
    c.action = action;
    c.payload = payload;
    d->commands[serial].append(c);
    d->persist_locked();
    return c.id;
}

QList<CloudCommand> CloudSimulator::commands(const QString &serial) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->commands.value(serial);
}

Json CloudSimulator::information(const QString &serial) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->information.value(serial, Json());
}

Json CloudSimulator::state() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->state_locked();
}

void CloudSimulator::load_state(const Json &state)
{
    if (!state.is_object())
        throw ValidationError(QStringLiteral("فایل وضعیت شبیه‌ساز معتبر نیست"));
    std::lock_guard<std::mutex> lock(d->mutex);
    auto lists = [&](const char *key, QMap<QString, QList<Json>> &into) {
        into.clear();
        if (state.contains(key) && state.at(key).is_object())
            for (const auto &[k, v] : state.at(key).items())
                for (const auto &item : v)
                    into[to_q(k)].append(item);
    };
    auto values = [&](const char *key, QMap<QString, Json> &into) {
        into.clear();
        if (state.contains(key) && state.at(key).is_object())
            for (const auto &[k, v] : state.at(key).items())
                into[to_q(k)] = v;
    };
    lists("attendance", d->attendance);
    lists("buffered_attendance", d->buffered);
    values("cloud_users", d->cloud_users);
    values("received_users", d->received_users);
    values("information", d->information);
    d->times.clear();
    if (state.contains("times") && state.at("times").is_object())
        for (const auto &[k, v] : state.at("times").items())
            if (v.is_string())
                d->times[to_q(k)] = to_q(v.get<std::string>());
    d->default_time = json_text(state, "default_time");
    d->shifts = state.contains("shifts") && state.at("shifts").is_array() ? state.at("shifts") : Json::array();
    d->registered.clear();
    if (state.contains("registered") && state.at("registered").is_array())
        for (const auto &p : state.at("registered"))
            d->registered.append(p);
    d->commands.clear();
    if (state.contains("commands") && state.at("commands").is_object())
        for (const auto &[k, v] : state.at("commands").items())
            if (v.is_array())
                for (const auto &c : v)
                    d->commands[to_q(k)].append(command_from(c));
    d->next_command = state.value("next_command", 1);
    for (const auto &list : d->commands)
        for (const auto &c : list)
            d->next_command = qMax(d->next_command, c.id.toInt() + 1);
}

void CloudSimulator::set_state_file(const QString &path)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->state_file = path;
}

} // namespace movra::sim
