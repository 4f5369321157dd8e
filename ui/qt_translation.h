#pragma once
// Qt's own Persian texts (qtbase_fa.qm, shipped beside the program in translations/) for the
// standard buttons and Qt's own dialogs, and the choice of Qt's file dialog where the system's
// would not speak Persian.
#include <QString>

class QApplication;

namespace movra {

// "translations/qtbase_fa.qm" beside the program (resource_path).
QString qt_translation_file();

// Installs Qt's translation from `qm_file` once. The program's own PersianButtonTranslator, when
// already installed, is moved above it, so its OK and Cancel texts keep precedence. False when
// the file is missing or unreadable: Qt's texts then stay in English.
bool install_qt_translation(QApplication &app, const QString &qm_file);

// True when the system's own dialogs are in Persian (the first UI language is Persian).
bool system_dialogs_are_persian();

// Makes every file dialog Qt's own unless the system's dialogs are Persian.
void prefer_persian_dialogs();

} // namespace movra
