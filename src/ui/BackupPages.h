#pragma once
// Backing up and restoring the database: where a backup goes and the two pages that
// answer the service's question. Main (GUI) thread only.
#include <QLabel>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/service/UIService.h"
#include "ui/Controls.h"
#include "ui/PageSupport.h"
#include "ui/PageWidgets.h"
#include "ui/PopoverPage.h"

class QDate;

namespace lumvane {

// Where a new backup goes: "lumvane_yyMMdd", or with " (1)", " (2)", ... when a backup of
// that name already is in `folder`. The calendar year, so late December keeps its year.
QString proposedBackupName(const QString& folder, const QDate& today);

class BackupDatabasePage : public FadingPage {
    Q_OBJECT
  public:
    static constexpr double kSelfCloseSeconds = 300;
    explicit BackupDatabasePage(QWidget* parent = nullptr);
    QString identifier() const override { return "TBNBackupDatabasePopoverViewController"; }
    bool isPriorityViewController() const override { return true; }
    void setReply(UIService::RestoreDatabaseReply reply) {
        answer_.setReply(std::move(reply));
    }

    void actionSelectLocationButton();
    void actionBackupButton();
    void actionCancelButton();
    QString backupFileName;

    QLabel* locationTextField = nullptr;
    PressButton* selectLocationButton = nullptr;
    PressButton* cancelButton = nullptr;
    PressButton* backupButton = nullptr;

  protected:
    void closedWithoutAnswer() override { answer_.give(std::nullopt); }

  private:
    ui::PageAnswer<std::string> answer_;
};

class RestoreDatabasePage : public FadingPage {
    Q_OBJECT
  public:
    static constexpr double kSelfCloseSeconds = 300;
    explicit RestoreDatabasePage(QWidget* parent = nullptr);
    QString identifier() const override { return "TBNRestoreDatabasePopoverViewController"; }
    bool isPriorityViewController() const override { return true; }
    void setReply(UIService::RestoreDatabaseReply reply) {
        answer_.setReply(std::move(reply));
    }

    void actionSelectLocationButton();
    void actionRestoreButton();
    void actionCancelButton();

    QLabel* locationTextField = nullptr;
    PressButton* selectLocationButton = nullptr;
    PressButton* cancelButton = nullptr;
    PressButton* restoreButton = nullptr;

  protected:
    void closedWithoutAnswer() override { answer_.give(std::nullopt); }

  private:
    ui::PageAnswer<std::string> answer_;
};

}  // namespace lumvane
