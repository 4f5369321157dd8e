#include "remote/service_recovery.h"

#include "bridge/device_connection.h"
#include "bridge/out_of_service.h"
#include "core/app_config.h"
#include "core/errors.h"
#include "remote/command_journal.h"
#include "zk/zk.h"

#include <QFileInfo>
#include <thread>
#include <vector>

namespace movra {

QStringList restore_terminals_left_out_of_service(const Json &config, const QString &journal_path, int timeout_s)
{
    const AppConfig settings(config);
    std::vector<TerminalKey> keys;
    const auto add = [&keys](const TerminalKey &key) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(key);
    };
    for (const TerminalKey &key : out_of_service_marks())
        add(key);

    QStringList lines;
    if (QFileInfo::exists(journal_path)) {
        try {
            const CommandJournal journal(journal_path, config);
            for (const JournalRow &row : journal.pending()) {
                if (row.state != QLatin1String("running"))
                    continue;
                for (const Json &entry : settings.devices())
                    if (!row.serial.isEmpty() && DeviceEntry(entry).serial() == row.serial)
                        add(terminal_key(entry));
            }
        } catch (const std::exception &e) {
            lines << QStringLiteral(
                         "⚠️ خواندن فرمانهای نیمهتمام سرور ممکن نشد: %1")
                         .arg(failure_text(e));
        }
    }
    if (keys.empty())
        return lines;

    struct Job {
        TerminalKey key;
        Json entry; // the configured terminal, for its key and transport; a bare one when removed
        QString failure;
    };
    std::vector<Job> jobs;
    for (const TerminalKey &key : keys) {
        Job job{key, Json{{"name", to_std(key.ip)}, {"ip", to_std(key.ip)}, {"port", key.port}}, QString()};
        for (const Json &entry : settings.devices())
            if (DeviceEntry(entry).port_usable() && terminal_key(entry) == key) {
                job.entry = entry;
                break;
            }
        jobs.push_back(std::move(job));
    }

    // Blocking connections stay off the calling thread; the start waits for them, bounded by the
    // time-out, since nothing may reach these terminals before they are back in service.
    std::vector<std::thread> threads;
    threads.reserve(jobs.size());
    for (Job &job : jobs) {
        threads.emplace_back([&job, timeout_s] {
            try {
                const DeviceEntry view(job.entry);
                ZK zk(job.key.ip, job.key.port, timeout_s, std::max(0, view.key()), view.force_udp(),
                      /*ommit_ping*/ true, view.encoding());
                auto conn = zk.connect();
                conn->enable_device();
                conn->disconnect();
            } catch (const std::exception &e) {
                job.failure = failure_text(e);
            } catch (...) {
                job.failure = QStringLiteral("خطای ناشناخته");
            }
        });
    }
    for (std::thread &t : threads)
        t.join();

    for (const Job &job : jobs) {
        const QString name = DeviceEntry(job.entry).name();
        if (job.failure.isEmpty()) {
            clear_out_of_service(job.key);
            lines << QStringLiteral("✅ [%1] دستگاه که با بستهشدن ناگهانی برنامه از سرویس خارج مانده بود دوباره فعال شد")
                         .arg(name);
        } else {
            mark_out_of_service(job.key);
            lines << QStringLiteral("⚠️ [%1] دستگاه ممکن است از بستهشدن ناگهانی برنامه غیرفعال مانده باشد و "
                                    "فعالکردن "
                                    "دوبارهاش ممکن نشد: %2")
                         .arg(name, job.failure);
        }
    }
    return lines;
}

} // namespace movra
