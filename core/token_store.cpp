#include "core/token_store.h"

#include "core/errors.h"

#include <QtGlobal>

#ifndef Q_OS_WIN
#include <QEventLoop>
#include <QTimer>
#include <qt5keychain/keychain.h>

#include <memory>
#endif

namespace movra {

QString secure_storage_unavailable_message(const QString &reason)
{
    QString text = QStringLiteral("فضای امن نگهداری رمز سیستم در دسترس نیست؛ توکن ذخیره نشد");
    // A blank reason adds no empty parentheses.
    if (!reason.trimmed().isEmpty())
        text += QStringLiteral(" (%1)").arg(reason.trimmed());
    return text;
}

#ifndef Q_OS_WIN
// The Windows store lives in token_store_win.cpp.
namespace {

// Runs a keychain job to its end in a local event loop. Returns false on timeout.
// The job is deleted later, so a reply arriving after the timeout finds no one.
bool run_job(QKeychain::Job *job, int timeout_ms)
{
    // The caller's unique_ptr owns the job and reads its error and text after it has finished, so
    // it must not delete itself.
    job->setAutoDelete(false);
    // Never let the library keep the secret in a plain settings file.
    job->setInsecureFallback(false);
    QEventLoop loop;
    bool done = false;
    // With `loop` as context the connection ends when this function returns; a late signal cannot
    // write to the dead local `done`.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeout_ms);
    job->start();
    // A job may finish inside start(). quit() has no effect on a loop not yet running, so entering
    // it then would wait out the whole timeout. User input is held back so that a click cannot
    // re-enter the caller.
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return done;
}

// Lets unique_ptr release the job on return and on throw alike, through the event loop instead of
// an immediate delete.
struct LaterDeleter {
    void operator()(QObject *o) const { o->deleteLater(); }
};

} // namespace

KeychainTokenStore::KeychainTokenStore(const QString &service, const QString &key, int timeout_ms)
    : service_(service), key_(key), timeout_ms_(timeout_ms)
{
}

QString KeychainTokenStore::read_token()
{
    std::unique_ptr<QKeychain::ReadPasswordJob, LaterDeleter> job(new QKeychain::ReadPasswordJob(service_));
    job->setKey(key_);
    if (!run_job(job.get(), timeout_ms_))
        throw OperationalError(QStringLiteral("فضای امن نگهداری رمز سیستم پاسخ نداد"));
    if (job->error() == QKeychain::EntryNotFound)
        return QString();
    if (job->error() != QKeychain::NoError)
        throw OperationalError(QStringLiteral("فضای امن نگهداری رمز سیستم در دسترس نیست (%1)").arg(job->errorString()));
    return job->textData();
}

void KeychainTokenStore::write_token(const QString &token)
{
    if (token.isEmpty()) {
        std::unique_ptr<QKeychain::DeletePasswordJob, LaterDeleter> job(new QKeychain::DeletePasswordJob(service_));
        job->setKey(key_);
        if (!run_job(job.get(), timeout_ms_))
            throw OperationalError(secure_storage_unavailable_message(QStringLiteral("بدون پاسخ")));
        // Removing an entry that does not exist counts as success, so clearing twice is fine.
        if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
            throw OperationalError(secure_storage_unavailable_message(job->errorString()));
        return;
    }
    std::unique_ptr<QKeychain::WritePasswordJob, LaterDeleter> job(new QKeychain::WritePasswordJob(service_));
    job->setKey(key_);
    job->setTextData(token);
    if (!run_job(job.get(), timeout_ms_))
        throw OperationalError(secure_storage_unavailable_message(QStringLiteral("بدون پاسخ")));
    if (job->error() != QKeychain::NoError)
        throw OperationalError(secure_storage_unavailable_message(job->errorString()));
}

#endif

} // namespace movra
