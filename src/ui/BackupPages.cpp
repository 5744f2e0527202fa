#include "ui/BackupPages.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "idl/settings.h"
#include "runtime/Identifiers.h"
#include "settings/SettingsStore.h"
#include "ui/PageEnvironment.h"

namespace lumvane {

using namespace pagewidgets;

// ---- Backup and restore ---------------------------------------------------------------

QString proposedBackupName(const QString& folder, const QDate& today) {
    const QString base = "lumvane_" + today.toString("yyMMdd");
    const QDir dir(folder);
    auto exists = [&](const QString& name) {
        return QFileInfo::exists(dir.filePath(name + ".lmbk"));
    };
    if (!exists(base)) return base;
    for (int n = 1;; ++n) {
        const QString name = QString("%1 (%2)").arg(base).arg(n);
        if (!exists(name)) return name;
    }
}

namespace {

struct LocationRow {
    QLabel* field;
    PressButton* button;
};

LocationRow makeLocationRow(QFrame* box, QVBoxLayout* layout) {
    auto* row = new QHBoxLayout;
    row->setSpacing(ui::kPageSpacing);
    auto* field = new QLabel(box);
    field->setProperty("role", "message");
    field->setWordWrap(true);
    field->setTextInteractionFlags(Qt::TextSelectableByMouse);
    field->setMinimumHeight(30);
    field->setStyleSheet(
        "background: rgba(255,255,255,0.10); border-radius: 6px; padding: 4px 8px;");
    auto* button =
        new PressButton(ui::text("BUTTON_CHOOSE"), box, PressButton::Role::Secondary);
    row->addWidget(field, 1);
    row->addWidget(button);
    layout->addLayout(row);
    return {field, button};
}

void showLocation(QLabel* field, const QString& path) {
    field->setProperty("path", path);
    field->setText(path.isEmpty() ? ui::text("BACKUP_NO_LOCATION")
                                  : QDir::toNativeSeparators(path));
}

QString locationOf(const QLabel* field) {
    return field->property("path").toString();
}

const QString kBackupFilter = "Lumvane backups (*.lmbk);;All files (*)";

}  // namespace

BackupDatabasePage::BackupDatabasePage(QWidget* parent)
    : FadingPage(parent) {
    content()->addWidget(ui::titleLabel(ui::text("BACKUP_TITLE"), pageBox));
    content()->addWidget(ui::messageLabel(ui::text("BACKUP_MESSAGE"), pageBox));
    auto row = makeLocationRow(pageBox, content());
    locationTextField = row.field;
    selectLocationButton = row.button;
    cancelButton =
        new PressButton(ui::text("BUTTON_CANCEL"), pageBox, PressButton::Role::Secondary);
    backupButton = new PressButton(ui::text("BACKUP_BUTTON"), pageBox);
    content()->addSpacing(4);
    content()->addLayout(buttonRow({cancelButton, backupButton}));
    connect(selectLocationButton, &QPushButton::clicked, this,
            [this] { actionSelectLocationButton(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { actionCancelButton(); });
    connect(backupButton, &QPushButton::clicked, this, [this] { actionBackupButton(); });

    SettingsStore* settings = ui::environment().settings;
    const QString folder = settings ? fromStd(settings->backupLocation()) : QString();
    backupFileName = proposedBackupName(folder, QDate::currentDate());
    if (!folder.isEmpty()) {
        showLocation(locationTextField, QDir(folder).filePath(backupFileName + ".lmbk"));
        backupButton->setEnabled(true);
    } else {
        showLocation(locationTextField, {});
        backupButton->setEnabled(false);
    }
    closeAfter(kSelfCloseSeconds);
}

void BackupDatabasePage::actionSelectLocationButton() {
    SettingsStore* settings = ui::environment().settings;
    ui::FileQuestion q;
    q.kind = ui::FileQuestion::Kind::SaveFile;
    q.title = ui::text("BACKUP_SAVEPANEL_TITLE");
    q.directory = settings ? fromStd(settings->backupLocation()) : QString();
    q.proposedName = backupFileName + ".lmbk";
    q.filter = kBackupFilter;
    auto path = ui::environment().chooseFile(this, q);
    if (!path) return;
    if (settings) settings->setBackupLocation(QFileInfo(*path).absolutePath().toStdString());
    showLocation(locationTextField, *path);
    backupButton->setEnabled(true);
}

void BackupDatabasePage::actionBackupButton() {
    const QString path = locationOf(locationTextField);
    if (path.isEmpty()) return;
    answer_.give(path.toStdString());
    userClosed = true;
    closePage();
}

void BackupDatabasePage::actionCancelButton() {
    answer_.give(std::nullopt);
    userClosed = true;
    closePage();
}

RestoreDatabasePage::RestoreDatabasePage(QWidget* parent)
    : FadingPage(parent) {
    content()->addWidget(ui::titleLabel(ui::text("RESTORE_TITLE"), pageBox));
    content()->addWidget(ui::messageLabel(ui::text("RESTORE_MESSAGE"), pageBox));
    auto row = makeLocationRow(pageBox, content());
    locationTextField = row.field;
    selectLocationButton = row.button;
    cancelButton =
        new PressButton(ui::text("BUTTON_CANCEL"), pageBox, PressButton::Role::Secondary);
    restoreButton = new PressButton(ui::text("RESTORE_BUTTON"), pageBox);
    content()->addSpacing(4);
    content()->addLayout(buttonRow({cancelButton, restoreButton}));
    connect(selectLocationButton, &QPushButton::clicked, this,
            [this] { actionSelectLocationButton(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { actionCancelButton(); });
    connect(restoreButton, &QPushButton::clicked, this, [this] { actionRestoreButton(); });

    SettingsStore* settings = ui::environment().settings;
    const QString last = settings ? fromStd(settings->lastBackupFilePath()) : QString();
    if (!last.isEmpty() && QFileInfo(last).isFile()) {
        showLocation(locationTextField, last);
        restoreButton->setEnabled(true);
    } else {
        showLocation(locationTextField, {});
        restoreButton->setEnabled(false);
    }
    closeAfter(kSelfCloseSeconds);
}

void RestoreDatabasePage::actionSelectLocationButton() {
    SettingsStore* settings = ui::environment().settings;
    ui::FileQuestion q;
    q.kind = ui::FileQuestion::Kind::OpenFile;
    q.title = ui::text("RESTORE_LOADPANEL_TITLE");
    q.directory = settings ? fromStd(settings->backupLocation()) : QString();
    q.filter = kBackupFilter;
    auto path = ui::environment().chooseFile(this, q);
    if (!path) return;
    showLocation(locationTextField, *path);
    restoreButton->setEnabled(true);
    // Choosing a file restores it without a second click.
    actionRestoreButton();
}

void RestoreDatabasePage::actionRestoreButton() {
    const QString path = locationOf(locationTextField);
    if (path.isEmpty()) return;
    answer_.give(path.toStdString());
    userClosed = true;
    closePage();
}

void RestoreDatabasePage::actionCancelButton() {
    answer_.give(std::nullopt);
    userClosed = true;
    closePage();
}

}  // namespace lumvane
