#pragma once
// The personnel page: the selected terminal's personnel list, read each time the page is
// shown, its search, the add dialog, the cloud personnel import and the profile panel of one
// person with the person's fingerprints and attendance.
#include "workspace/management.h"
#include "workspace/personnel_profile.h"

#include <optional>
#include <vector>

class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;

namespace movra {

class PersonnelPage : public ManagementTab {
    Q_OBJECT
public:
    explicit PersonnelPage(WorkspaceHost host, QWidget *parent = nullptr);

    void device_changed() override;

    // ---- personnel list and editor
    void load_users();
    // The person the operations act on: the opened profile's, else the list's selected row, of the
    // terminal the selector shows; none when there is no such person.
    std::optional<Person> selected_person() const;
    // The same, refused with the operator's message when there is none.
    Person chosen_person() const;
    void add_user();
    void delete_user();
    // The list last read, and the terminal it was read from.
    const std::vector<Person> &users() const { return users_; }
    const std::optional<TerminalKey> &loaded_device() const { return loaded_device_; }

    // ---- personnel profile
    void open_profile_row(int row);
    void close_profile();
    void save_profile();
    void fingerprints();
    void profile_attendance(AttendanceMode mode);
    PersonnelProfile *profile() const { return profile_; }
    bool profile_open() const;
    // The search box of the list.
    QLineEdit *search_field() const { return search; }

    // ---- cloud personnel import
    void import_person();
    void download_users();

    // ---- fingerprints, and the copy of the opened person to another terminal
    void enroll();
    void delete_finger(int fid);
    void transfer_person();

protected:
    void showEvent(QShowEvent *event) override;
    std::optional<TerminalKey> list_key() const override { return loaded_device_; }
    void enable_content(bool enabled) override;
    void note_failure() override;

private:
    void build_list_page();
    void auto_load_users();
    // The page's busy state for a terminal another operation holds: a line, then a retry.
    void wait_for_free_terminal();
    void display_users(std::vector<Person> list, const TerminalKey &key);
    void filter_users();
    void open_profile();
    void import_form(const DeviceService &service, const Person &person, const Json &catalog);
    void preview_cloud(const DeviceService &service, const std::vector<Json> &cloud_users);
    void fingerprint(bool remove, std::optional<int> fid);

    std::vector<Person> users_;
    std::optional<TerminalKey> loaded_device_;

    PersonnelProfile *profile_ = nullptr;
    QLineEdit *search = nullptr;
    QTableWidget *table = nullptr;
    QPushButton *add_button = nullptr;
    QPushButton *download_button = nullptr;
    QPushButton *refresh_button = nullptr;
    // While another operation holds the terminal, the automatic load tries again on this timer
    // instead of raising the busy failure in a box.
    QTimer *busy_retry = nullptr;
};

} // namespace movra
