// The window's keyboard shortcuts. Each acts on the page that is open: F5 reads that page's
// terminal data again, Ctrl+F goes to its search box, Ctrl+S saves where the page saves, F9 runs
// a manual sync from any page.
#include "shell/main.h"

#include "shell/activity_log_view.h"
#include "shell/devices_page.h"
#include "workspace/personnel_page.h"
#include "workspace/personnel_profile.h"

#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabWidget>

namespace movra {

namespace {

// Gives null for a null pointer or another kind of widget, so callers test the result before using
// it.
PersonnelPage *workspace(QWidget *page)
{
    return qobject_cast<PersonnelPage *>(page);
}

} // namespace

void MovraApp::setup_shortcuts()
{
    auto bind = [this](const QKeySequence &keys, void (MovraApp::*slot)()) {
        auto *shortcut = new QShortcut(keys, this);
        // The keys work wherever the focus is within the window, but not while a separate dialog
        // is the active window.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, slot);
    };
    bind(QKeySequence(Qt::Key_F5), &MovraApp::refresh_current_page);
    bind(QKeySequence::Find, &MovraApp::search_current_page);
    bind(QKeySequence::Save, &MovraApp::save_current_page);
    bind(QKeySequence(Qt::Key_F9), &MovraApp::manual_sync);
}

void MovraApp::refresh_current_page()
{
    switch (pages->currentIndex()) {
    case 0:
        // F5 is the operator's own request, so the outcome is shown in a box.
        update_device_serials(true);
        break;
    case 1:
        // Ignored while the page is busy. With a profile open, its fingerprints are read instead
        // of the user list.
        if (PersonnelPage *tab = workspace(management_tab); tab && !tab->busy()) {
            if (tab->profile_open())
                tab->fingerprints();
            else
                tab->load_users();
        }
        break;
    default:
        break;
    }
}

void MovraApp::search_current_page()
{
    QLineEdit *box = nullptr;
    switch (pages->currentIndex()) {
    case 0:
        box = devices_page->search();
        break;
    case 1:
        if (PersonnelPage *tab = workspace(management_tab); tab && !tab->profile_open())
            box = tab->search_field();
        break;
    case 5:
        box = log_view ? log_view->search_field() : nullptr;
        break;
    default:
        break;
    }
    // Pages without a search box, and the personnel page with a profile open, leave this null and
    // the key does nothing. Selecting the old text lets typing replace it.
    if (box) {
        box->setFocus(Qt::ShortcutFocusReason);
        box->selectAll();
    }
}

void MovraApp::save_current_page()
{
    switch (pages->currentIndex()) {
    case 1:
        // Saves only an open profile that is enabled, on a page that is not busy; otherwise the
        // key is ignored.
        if (PersonnelPage *tab = workspace(management_tab);
            tab && !tab->busy() && tab->profile_open() && tab->profile()->isEnabled())
            tab->save_profile();
        break;
    case 3:
        save_server_config();
        break;
    case 4:
        save_sync_config();
        break;
    case 5:
        // Goes through the button, so the key does what a click does, and nothing while the button
        // is disabled.
        if (log_view)
            log_view->save_button()->click();
        break;
    default:
        break;
    }
}

} // namespace movra
