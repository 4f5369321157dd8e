/*
 * Loads a Qt translation catalogue into the application and decides whether Qt's dialogs replace
 * the native ones. The translator's object name marks the installation as done, so a repeated call
 * finds it among the application's children and changes nothing.
 */
#include "ui/qt_translation.h"

#include "core/config_store.h"
#include "ui/ui_theme.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace movra {

namespace {

const char *const qt_translator_name = "movra_qtbase_fa";

} // namespace

QString qt_translation_file()
{
    return resource_path(QStringLiteral("translations/qtbase_fa.qm"));
}

bool install_qt_translation(QApplication &app, const QString &qm_file)
{
    if (app.findChild<QTranslator *>(QString::fromLatin1(qt_translator_name), Qt::FindDirectChildrenOnly))
        return true;
    auto translator = std::make_unique<QTranslator>(&app);
    translator->setObjectName(QString::fromLatin1(qt_translator_name));
    // On failure the unique_ptr deletes the translator, which also removes it from the
    // application's children, so a later call can try again.
    if (!translator->load(qm_file))
        return false;
    app.installTranslator(translator.release());
    // Translators installed later are asked first: keep the program's own texts on top.
    if (auto *own = app.findChild<PersianButtonTranslator *>(QString(), Qt::FindDirectChildrenOnly)) {
        // Removing it first keeps it from being listed twice.
        app.removeTranslator(own);
        app.installTranslator(own);
    }
    return true;
}

bool system_dialogs_are_persian()
{
    const QStringList languages = QLocale::system().uiLanguages();
    return !languages.isEmpty() && languages.first().startsWith(QLatin1String("fa"), Qt::CaseInsensitive);
}

void prefer_persian_dialogs()
{
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, !system_dialogs_are_persian());
}

} // namespace movra
