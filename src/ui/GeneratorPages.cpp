#include "ui/GeneratorPages.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QSlider>
#include <QVBoxLayout>

#include "core/clipboard/Clipboard.h"
#include "idl/settings.h"
#include "runtime/Identifiers.h"
#include "settings/SettingsStore.h"
#include "ui/PageEnvironment.h"
#include "ui/UiTheme.h"

namespace lumvane {

using namespace pagewidgets;

namespace {

QSlider* slider(QWidget* parent, int min, int max) {
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setRange(min, max);
    s->setMinimumWidth(150);
    return s;
}

QLabel* valueLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setMinimumWidth(40);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QLineEdit* passwordField(QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setFont(QFont("DejaVu Sans Mono", 12));
    field->setMinimumHeight(34);
    return field;
}

}  // namespace

// ---- Password generator ---------------------------------------------------------------

PasswordGeneratorPage::PasswordGeneratorPage(
    QWidget* parent)
    : FadingPage(parent), logic_(settings()) {
    content()->addWidget(ui::titleLabel(ui::text("PASSWORD_GENERATOR_VC_TITLE"), pageBox));
    passwordTextField = passwordField(pageBox);
    content()->addWidget(passwordTextField);
    auto* strengthRow = new QHBoxLayout;
    strengthPasswordTextField = new QLabel(pageBox);
    strengthPasswordTextField->setFont(UiTheme::mediumFontWithSize(10.5));
    passwordRefreshButton = new PressButton(ui::text("PASSWORD_GENERATOR_VC_NEW_BUTTON"),
                                               pageBox, PressButton::Role::Secondary);
    passwordCopyButton = new PressButton(ui::text("PASSWORD_GENERATOR_VC_COPY_BUTTON"), pageBox);
    strengthRow->addWidget(strengthPasswordTextField, 1);
    strengthRow->addWidget(passwordRefreshButton);
    strengthRow->addWidget(passwordCopyButton);
    content()->addLayout(strengthRow);

    auto* settingsBox = box(pageBox);
    auto* grid = new QGridLayout(settingsBox);
    grid->setContentsMargins(12, 10, 12, 10);
    grid->setVerticalSpacing(8);
    auto* lengthRow = new QHBoxLayout;
    lengthSlider =
        slider(settingsBox, GeneratorLogic::kMinLength, GeneratorLogic::kMaxLength);
    lengthValueTextField = valueLabel(settingsBox);
    lengthRow->addWidget(lengthSlider, 1);
    lengthRow->addWidget(lengthValueTextField);
    grid->addWidget(ui::messageLabel(ui::text("PASSWORD_GENERATOR_VC_LENGTH")), 0, 0);
    grid->addLayout(lengthRow, 0, 1);
    capitalizationSwitch = new Switch(settingsBox);
    digitsSwitch = new Switch(settingsBox);
    symbolsSwitch = new Switch(settingsBox);
    addSwitchRow(grid, 1, ui::text("PASSWORD_GENERATOR_VC_CAPITALS"), capitalizationSwitch);
    addSwitchRow(grid, 2, ui::text("PASSWORD_GENERATOR_VC_DIGITS"), digitsSwitch);
    addSwitchRow(grid, 3, ui::text("PASSWORD_GENERATOR_VC_SYMBOLS"), symbolsSwitch);
    // The length slider takes the room; the switches stay on the right.
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 1);
    content()->addWidget(settingsBox);

    copiedTextField = new QLabel(ui::text("PASSWORD_GENERATOR_VC_COPIED"), pageBox);
    copiedTextField->setProperty("role", "hint");
    copiedTextField->setWordWrap(true);
    copiedTextField->hide();
    content()->addWidget(copiedTextField);
    closeButton =
        new PressButton(ui::text("BUTTON_CLOSE"), pageBox, PressButton::Role::Secondary);
    content()->addLayout(buttonRow({closeButton}));

    lengthSlider->setValue(logic_.length());
    capitalizationSwitch->setChecked(logic_.useCapitalization());
    digitsSwitch->setChecked(logic_.useDigits());
    symbolsSwitch->setChecked(logic_.useSymbols());

    connect(lengthSlider, &QSlider::valueChanged, this, [this](int v) { actionLengthSlider(v); });
    connect(capitalizationSwitch, &QAbstractButton::clicked, this,
            [this] { actionCapitalizationSwitch(); });
    connect(digitsSwitch, &QAbstractButton::clicked, this, [this] { actionDigitsSwitch(); });
    connect(symbolsSwitch, &QAbstractButton::clicked, this, [this] { actionSymbolsSwitch(); });
    connect(passwordRefreshButton, &QPushButton::clicked, this, [this] { actionPasswordButton(); });
    connect(passwordCopyButton, &QPushButton::clicked, this, [this] { actionCopyButton(); });
    connect(closeButton, &QPushButton::clicked, this, [this] { closePage(); });
    // The strength follows what the user types.
    connect(passwordTextField, &QLineEdit::textEdited, this, [this] { showStrength(); });
    updateControls();
}

void PasswordGeneratorPage::actionPasswordButton() {
    updateControls();
}

void PasswordGeneratorPage::actionCopyButton() {
    const std::string password = passwordTextField->text().toStdString();
    auto pasteboard = ui::environment().pasteboard;
    if (password.empty() || !pasteboard || !pasteboard->setString(password, kClipboardSeconds)) {
        return;
    }
    copiedTextField->show();
    if (const auto& notify = ui::environment().notifyPasswordCopied) notify();
}

void PasswordGeneratorPage::actionLengthSlider(int value) {
    logic_.setLength(value);
    saveAndRefresh();
}

void PasswordGeneratorPage::actionCapitalizationSwitch() {
    logic_.setUseCapitalization(capitalizationSwitch->isChecked());
    saveAndRefresh();
}

void PasswordGeneratorPage::actionDigitsSwitch() {
    logic_.setUseDigits(digitsSwitch->isChecked());
    saveAndRefresh();
}

void PasswordGeneratorPage::actionSymbolsSwitch() {
    logic_.setUseSymbols(symbolsSwitch->isChecked());
    saveAndRefresh();
}

void PasswordGeneratorPage::saveAndRefresh() {
    logic_.save();
    updateControls();
}

void PasswordGeneratorPage::updateControls() {
    lengthValueTextField->setText(QString::number(logic_.length()));
    passwordTextField->setText(QString::fromStdString(logic_.generate()));
    copiedTextField->hide();
    showStrength();
}

void PasswordGeneratorPage::showStrength() {
    const unsigned strength = GeneratorLogic::strength(passwordTextField->text().toStdString());
    const char* key = GeneratorLogic::strengthKey(strength);
    if (!key) return;
    const QColor colour = strength <= 1   ? UiTheme::redColor()
                          : strength == 2 ? UiTheme::yellowColor()
                                          : UiTheme::greenColor();
    strengthPasswordTextField->setText(ui::text(key));
    strengthPasswordTextField->setStyleSheet(QString("color: %1;").arg(UiTheme::css(colour)));
}

// ---- Second password generator --------------------------------------------------------

PasswordGeneratorV2Page::PasswordGeneratorV2Page(
    QWidget* parent)
    : FadingPage(parent), logic_(settings()) {
    content()->addWidget(ui::titleLabel(ui::text("PASSWORD_GENERATOR_VC_TITLE"), pageBox));
    passwordTextField = passwordField(pageBox);
    content()->addWidget(passwordTextField);
    auto* actions = new QHBoxLayout;
    passwordRefreshButton = new PressButton(ui::text("PASSWORD_GENERATOR_VC_NEW_BUTTON"),
                                               pageBox, PressButton::Role::Secondary);
    passwordCopyButton = new PressButton(ui::text("PASSWORD_GENERATOR_VC_COPY_BUTTON"), pageBox);
    actions->addStretch(1);
    actions->addWidget(passwordRefreshButton);
    actions->addWidget(passwordCopyButton);
    content()->addLayout(actions);

    auto* generalBox = box(pageBox);
    auto* general = new QGridLayout(generalBox);
    general->setContentsMargins(12, 10, 12, 10);
    generalSlider = slider(generalBox, 0, GeneratorLogic::kLastProfile + 1);
    highAndCustomTextField = valueLabel(generalBox);
    highAndCustomTextField->setMinimumWidth(60);
    general->addWidget(ui::messageLabel(ui::text("PASSWORD_GENERATOR_VC_PROFILE")), 0, 0);
    general->addWidget(generalSlider, 0, 1);
    general->addWidget(highAndCustomTextField, 0, 2);
    content()->addWidget(generalBox);

    customBox = box(pageBox);
    auto* grid = new QGridLayout(customBox);
    grid->setContentsMargins(12, 10, 12, 10);
    struct Row {
        const char* key;
        QSlider** slider;
        QLabel** value;
        int min, max;
    };
    const Row rows[] = {
        {"PASSWORD_GENERATOR_VC_LENGTH", &lengthSlider, &lengthValueTextField,
         GeneratorLogic::kMinLength, GeneratorLogic::kMaxLength},
        {"PASSWORD_GENERATOR_VC_CAPITALS", &capitalizationSlider, &capitalizationValueTextField, 0,
         100},
        {"PASSWORD_GENERATOR_VC_DIGITS", &digitsSlider, &digitsValueTextField, 0, 100},
        {"PASSWORD_GENERATOR_VC_SYMBOLS", &symbolsSlider, &symbolsValueTextField, 0, 100},
    };
    int r = 0;
    for (const Row& row : rows) {
        *row.slider = slider(customBox, row.min, row.max);
        *row.value = valueLabel(customBox);
        grid->addWidget(ui::messageLabel(ui::text(row.key)), r, 0);
        grid->addWidget(*row.slider, r, 1);
        grid->addWidget(*row.value, r, 2);
        ++r;
    }
    content()->addWidget(customBox);

    saveButton = new PressButton(ui::text("PASSWORD_GENERATOR_VC_SAVE_BUTTON"), pageBox);
    closeButton =
        new PressButton(ui::text("BUTTON_CLOSE"), pageBox, PressButton::Role::Secondary);
    content()->addLayout(buttonRow({closeButton, saveButton}));

    // The sliders set the shares; a share above 0 turns its characters on.
    logic_.linkFlagsToPercentages();
    generalSlider->setValue(logic_.generalPosition());
    showConfig();
    connect(generalSlider, &QSlider::valueChanged, this, [this](int v) { actionGeneralSlider(v); });
    connect(lengthSlider, &QSlider::valueChanged, this, [this](int v) { actionLengthSlider(v); });
    connect(capitalizationSlider, &QSlider::valueChanged, this,
            [this](int v) { actionCapitalizationSlider(v); });
    connect(digitsSlider, &QSlider::valueChanged, this, [this](int v) { actionDigitsSlider(v); });
    connect(symbolsSlider, &QSlider::valueChanged, this, [this](int v) { actionSymbolsSlider(v); });
    connect(saveButton, &QPushButton::clicked, this, [this] { actionSaveButton(); });
    connect(passwordRefreshButton, &QPushButton::clicked, this,
            [this] { passwordTextField->setText(QString::fromStdString(logic_.generate())); });
    connect(passwordCopyButton, &QPushButton::clicked, this, [this] { actionCopyButton(); });
    connect(closeButton, &QPushButton::clicked, this, [this] { closePage(); });
    updateControls();
}

void PasswordGeneratorV2Page::showConfig() {
    const QSignalBlocker b1(lengthSlider), b2(capitalizationSlider), b3(digitsSlider),
        b4(symbolsSlider);
    lengthSlider->setValue(logic_.length());
    capitalizationSlider->setValue(logic_.capitalization());
    digitsSlider->setValue(logic_.digits());
    symbolsSlider->setValue(logic_.symbols());
}

void PasswordGeneratorV2Page::actionGeneralSlider(int value) {
    logic_.setGeneralPosition(value);
    showConfig();
    updateControls();
}

void PasswordGeneratorV2Page::actionLengthSlider(int value) {
    logic_.setLength(value);
    updateControls();
}

void PasswordGeneratorV2Page::actionCapitalizationSlider(int value) {
    logic_.setCapitalization(value);
    updateControls();
}

void PasswordGeneratorV2Page::actionDigitsSlider(int value) {
    logic_.setDigits(value);
    showConfig();
    updateControls();
}

void PasswordGeneratorV2Page::actionSymbolsSlider(int value) {
    logic_.setSymbols(value);
    showConfig();
    updateControls();
}

void PasswordGeneratorV2Page::actionSaveButton() {
    logic_.save();
    if (SettingsStore* s = settings()) s->waitForPendingSaves();
    updateControls();
}

void PasswordGeneratorV2Page::actionCopyButton() {
    auto pasteboard = ui::environment().pasteboard;
    const std::string password = passwordTextField->text().toStdString();
    if (pasteboard && !password.empty()) {
        pasteboard->setString(password,
                              PasswordGeneratorPage::kClipboardSeconds);
    }
}

void PasswordGeneratorV2Page::updateControls() {
    const bool custom = generalSlider->value() == generalSlider->maximum();
    highAndCustomTextField->setText(
        ui::text(custom ? "PASSWORD_GENERATOR_VC_CUSTOM" : "PASSWORD_GENERATOR_VC_HIGH"));
    customBox->setVisible(custom);
    lengthValueTextField->setText(QString::number(logic_.length()));
    capitalizationValueTextField->setText(QString("%1%").arg(logic_.capitalization()));
    digitsValueTextField->setText(QString("%1%").arg(logic_.digits()));
    symbolsValueTextField->setText(QString("%1%").arg(logic_.symbols()));
    saveButton->setVisible(logic_.differsFromStored());
    passwordTextField->setText(QString::fromStdString(logic_.generate()));
}

}  // namespace lumvane
