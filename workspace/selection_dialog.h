#pragma once
// The searchable tick-list of cloud personnel and the dialog that cannot be dismissed while
// its request is in flight.
#include "core/json_io.h"

#include <QDialog>
#include <QString>

#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace movra {

// Ignores Escape, reject buttons and window-close attempts while `submitting` is true, so
// the operator sees the cloud's answer.
class SubmissionDialog : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
    bool submitting = false;

    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
};

class ImportSelectionDialog : public QDialog {
    Q_OBJECT
public:
    using Columns = std::vector<std::pair<QString, QString>>; // (record key, column title)
    ImportSelectionDialog(QWidget *parent, const QString &title, std::vector<Json> records, Columns columns,
                          const QString &description = QString());

    // Copies of the ticked records in list order, hidden rows included.
    std::vector<Json> selected_records() const;

    void apply_search();
    void select_visible();
    void clear_selection();
    void update_count();
    int ticked_count() const;

    void accept() override;

    QLineEdit *search = nullptr;
    QTableWidget *table = nullptr;
    QLabel *count_label = nullptr;
    QPushButton *select_all_button = nullptr;
    QPushButton *clear_button = nullptr;
    QPushButton *accept_button = nullptr;
    QPushButton *cancel_button = nullptr;

private:
    void set_all(bool visible_only, bool ticked);
    bool ticked(int row) const;

    std::vector<Json> records_;
    Columns columns_;
};

} // namespace movra
