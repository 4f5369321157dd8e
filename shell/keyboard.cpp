// The window's keyboard shortcuts. Each acts on the page that is open: F5 reads that page's
// terminal data again, Ctrl+F goes to its search box, Ctrl+S saves where the page saves, F9 runs
// a manual sync from any page.
#include "shell/main.h"

#include "shell/activity_log_view.h"
#include "shell/devices_page.h"
#include "workspace/management.h"
#include "workspace/personnel_profile.h"

#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabWidget>

namespace movra {

namespace {

ManagementTab *workspace(QWidget *page)
{
    return qobject_cast<ManagementTab *>(page);
}

} // namespace

void MovraApp::setup_shortcuts()
{
    auto bind = [this](const QKeySequence &keys, void (MovraApp::*slot)()) {
        auto *shortcut = new QShortcut(keys, this);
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
        update_device_serials(true);
        break;
    case 1:
        if (ManagementTab *tab = workspace(management_tab); tab && !tab->busy()) {
            if (tab->pages->currentWidget() == tab->profile)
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
        if (ManagementTab *tab = workspace(management_tab); tab && tab->pages->currentWidget() == tab->list_page)
            box = tab->search;
        break;
    case 5:
        box = log_view ? log_view->search_field() : nullptr;
        break;
    default:
        break;
    }
    if (box) {
        box->setFocus(Qt::ShortcutFocusReason);
        box->selectAll();
    }
}

void MovraApp::save_current_page()
{
    switch (pages->currentIndex()) {
    case 1:
        if (ManagementTab *tab = workspace(management_tab);
            tab && !tab->busy() && tab->pages->currentWidget() == tab->profile && tab->profile->isEnabled())
            tab->save_profile();
        break;
    case 3:
        save_server_config();
        break;
    case 4:
        save_sync_config();
        break;
    case 5:
        if (log_view)
            log_view->save_button()->click();
        break;
    default:
        break;
    }
}

} // namespace movra
