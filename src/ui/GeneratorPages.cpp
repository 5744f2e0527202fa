#include "ui/GeneratorPages.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QSlider>
#include <QVBoxLayout>

#include "core/pasteboard/Pasteboard.h"
#include "idl/settings.h"
#include "runtime/TBNUtil.h"
#include "settings/TBNSettings.h"
#include "ui/PageEnvironment.h"
#include "ui/TBNUIHelper.h"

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

TBNPasswordGeneratorPopoverViewController::TBNPasswordGeneratorPopoverViewController(
    QWidget* parent)
    : TBNFadingPage(parent), logic_(settings()) {
    content()->addWidget(ui::titleLabel(ui::text("PASSWORD_GENERATOR_VC_TITLE"), pageBox));
    passwordTextField = passwordField(pageBox);
    content()->addWidget(passwordTextField);
    auto* strengthRow = new QHBoxLayout;
    strengthPasswordTextField = new QLabel(pageBox);
    strengthPasswordTextField->setFont(TBNUIHelper::mediumFontWithSize(10.5));
    passwordRefreshButton = new TBNPressButton(ui::text("PASSWORD_GENERATOR_VC_NEW_BUTTON"),
                                               pageBox, TBNPressButton::Role::Secondary);
    passwordCopyButton = new TBNPressButton(ui::text("PASSWORD_GENERATOR_VC_COPY_BUTTON"), pageBox);
    strengthRow->addWidget(strengthPasswordTextField, 1);
    strengthRow->addWidget(passwordRefreshButton);
    strengthRow->addWidget(passwordCopyButton);
    content()->addLayout(strengthRow);

    auto* settingsBox = box(pageBox);
    auto* grid = new QGridLayout(settingsBox);
    grid->setContentsMargins(12, 10, 12, 10);
    grid->setVerticalSpacing(8);
    auto* lengthRow = new QHBoxLayout;
    lenghtSlider =
        slider(settingsBox, TBNGeneratorLogic::kMinLength, TBNGeneratorLogic::kMaxLength);
    lenghtValueTextField = valueLabel(settingsBox);
    lengthRow->addWidget(lenghtSlider, 1);
    lengthRow->addWidget(lenghtValueTextField);
    grid->addWidget(ui::messageLabel(ui::text("PASSWORD_GENERATOR_VC_LENGTH")), 0, 0);
    grid->addLayout(lengthRow, 0, 1);
    capitalizationSwitch = new TBNSwitch(settingsBox);
    digitsSwitch = new TBNSwitch(settingsBox);
    symbolsSwitch = new TBNSwitch(settingsBox);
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
        new TBNPressButton(ui::text("BUTTON_CLOSE"), pageBox, TBNPressButton::Role::Secondary);
    content()->addLayout(buttonRow({closeButton}));

    lenghtSlider->setValue(logic_.length());
    capitalizationSwitch->setChecked(logic_.useCapitalization());
    digitsSwitch->setChecked(logic_.useDigits());
    symbolsSwitch->setChecked(logic_.useSymbols());

    connect(lenghtSlider, &QSlider::valueChanged, this, [this](int v) { actionLenghtSlider(v); });
    connect(capitalizationSwitch, &QAbstractButton::clicked, this,
            [this] { actionCapitalizationSwitch(); });
    connect(digitsSwitch, &QAbstractButton::clicked, this, [this] { actionDigitsSwitch(); });
    connect(symbolsSwitch, &QAbstractButton::clicked, this, [this] { actionSymbolsSwitch(); });
    connect(passwordRefreshButton, &QPushButton::clicked, this, [this] { actionPasswordButton(); });
    connect(passwordCopyButton, &QPushButton::clicked, this, [this] { actionCopyButton(); });
    connect(closeButton, &QPushButton::clicked, this, [this] { closePage(); });
    // The strength follows what the user types.
    connect(passwordTextField, &QLineEdit::textEdited, this, [this] { showStrength(); });
    updateConrols();
}

void TBNPasswordGeneratorPopoverViewController::actionPasswordButton() {
    updateConrols();
}

void TBNPasswordGeneratorPopoverViewController::actionCopyButton() {
    const std::string password = passwordTextField->text().toStdString();
    auto pasteboard = ui::environment().pasteboard;
    if (password.empty() || !pasteboard || !pasteboard->setString(password, kClipboardSeconds)) {
        return;
    }
    copiedTextField->show();
    if (const auto& notify = ui::environment().notifyPasswordCopied) notify();
}

void TBNPasswordGeneratorPopoverViewController::actionLenghtSlider(int value) {
    logic_.setLength(value);
    saveAndRefresh();
}

void TBNPasswordGeneratorPopoverViewController::actionCapitalizationSwitch() {
    logic_.setUseCapitalization(capitalizationSwitch->isChecked());
    saveAndRefresh();
}

void TBNPasswordGeneratorPopoverViewController::actionDigitsSwitch() {
    logic_.setUseDigits(digitsSwitch->isChecked());
    saveAndRefresh();
}

void TBNPasswordGeneratorPopoverViewController::actionSymbolsSwitch() {
    logic_.setUseSymbols(symbolsSwitch->isChecked());
    saveAndRefresh();
}

void TBNPasswordGeneratorPopoverViewController::saveAndRefresh() {
    logic_.save();
    updateConrols();
}

void TBNPasswordGeneratorPopoverViewController::updateConrols() {
    lenghtValueTextField->setText(QString::number(logic_.length()));
    passwordTextField->setText(QString::fromStdString(logic_.generate()));
    copiedTextField->hide();
    showStrength();
}

void TBNPasswordGeneratorPopoverViewController::showStrength() {
    const unsigned strength = TBNGeneratorLogic::strength(passwordTextField->text().toStdString());
    const char* key = TBNGeneratorLogic::strengthKey(strength);
    if (!key) return;
    const QColor colour = strength <= 1   ? TBNUIHelper::redColor()
                          : strength == 2 ? TBNUIHelper::yellowColor()
                                          : TBNUIHelper::greenColor();
    strengthPasswordTextField->setText(ui::text(key));
    strengthPasswordTextField->setStyleSheet(QString("color: %1;").arg(TBNUIHelper::css(colour)));
}

// ---- Second password generator --------------------------------------------------------

TBNPasswordGeneratorV2PopoverViewController::TBNPasswordGeneratorV2PopoverViewController(
    QWidget* parent)
    : TBNFadingPage(parent), logic_(settings()) {
    content()->addWidget(ui::titleLabel(ui::text("PASSWORD_GENERATOR_VC_TITLE"), pageBox));
    passwordTextField = passwordField(pageBox);
    content()->addWidget(passwordTextField);
    auto* actions = new QHBoxLayout;
    passwordRefreshButton = new TBNPressButton(ui::text("PASSWORD_GENERATOR_VC_NEW_BUTTON"),
                                               pageBox, TBNPressButton::Role::Secondary);
    passwordCopyButton = new TBNPressButton(ui::text("PASSWORD_GENERATOR_VC_COPY_BUTTON"), pageBox);
    actions->addStretch(1);
    actions->addWidget(passwordRefreshButton);
    actions->addWidget(passwordCopyButton);
    content()->addLayout(actions);

    auto* generalBox = box(pageBox);
    auto* general = new QGridLayout(generalBox);
    general->setContentsMargins(12, 10, 12, 10);
    generalSlider = slider(generalBox, 0, TBNGeneratorLogic::kLastProfile + 1);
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
        {"PASSWORD_GENERATOR_VC_LENGTH", &lenghtSlider, &lenghtValueTextField,
         TBNGeneratorLogic::kMinLength, TBNGeneratorLogic::kMaxLength},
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

    saveButton = new TBNPressButton(ui::text("PASSWORD_GENERATOR_VC_SAVE_BUTTON"), pageBox);
    closeButton =
        new TBNPressButton(ui::text("BUTTON_CLOSE"), pageBox, TBNPressButton::Role::Secondary);
    content()->addLayout(buttonRow({closeButton, saveButton}));

    // The sliders set the shares; a share above 0 turns its characters on.
    logic_.linkFlagsToPercentages();
    generalSlider->setValue(logic_.generalPosition());
    showConfig();
    connect(generalSlider, &QSlider::valueChanged, this, [this](int v) { actionGeneralSlider(v); });
    connect(lenghtSlider, &QSlider::valueChanged, this, [this](int v) { actionLenghtSlider(v); });
    connect(capitalizationSlider, &QSlider::valueChanged, this,
            [this](int v) { actionCapitalizationSlider(v); });
    connect(digitsSlider, &QSlider::valueChanged, this, [this](int v) { actionDigitsSlider(v); });
    connect(symbolsSlider, &QSlider::valueChanged, this, [this](int v) { actionSymbolsSlider(v); });
    connect(saveButton, &QPushButton::clicked, this, [this] { actionSaveButton(); });
    connect(passwordRefreshButton, &QPushButton::clicked, this,
            [this] { passwordTextField->setText(QString::fromStdString(logic_.generate())); });
    connect(passwordCopyButton, &QPushButton::clicked, this, [this] { actionCopyButton(); });
    connect(closeButton, &QPushButton::clicked, this, [this] { closePage(); });
    updateConrols();
}

void TBNPasswordGeneratorV2PopoverViewController::showConfig() {
    const QSignalBlocker b1(lenghtSlider), b2(capitalizationSlider), b3(digitsSlider),
        b4(symbolsSlider);
    lenghtSlider->setValue(logic_.length());
    capitalizationSlider->setValue(logic_.capitalization());
    digitsSlider->setValue(logic_.digits());
    symbolsSlider->setValue(logic_.symbols());
}

void TBNPasswordGeneratorV2PopoverViewController::actionGeneralSlider(int value) {
    logic_.setGeneralPosition(value);
    showConfig();
    updateConrols();
}

void TBNPasswordGeneratorV2PopoverViewController::actionLenghtSlider(int value) {
    logic_.setLength(value);
    updateConrols();
}

void TBNPasswordGeneratorV2PopoverViewController::actionCapitalizationSlider(int value) {
    logic_.setCapitalization(value);
    updateConrols();
}

void TBNPasswordGeneratorV2PopoverViewController::actionDigitsSlider(int value) {
    logic_.setDigits(value);
    showConfig();
    updateConrols();
}

void TBNPasswordGeneratorV2PopoverViewController::actionSymbolsSlider(int value) {
    logic_.setSymbols(value);
    showConfig();
    updateConrols();
}

void TBNPasswordGeneratorV2PopoverViewController::actionSaveButton() {
    logic_.save();
    if (TBNSettings* s = settings()) s->waitForPendingSaves();
    updateConrols();
}

void TBNPasswordGeneratorV2PopoverViewController::actionCopyButton() {
    auto pasteboard = ui::environment().pasteboard;
    const std::string password = passwordTextField->text().toStdString();
    if (pasteboard && !password.empty()) {
        pasteboard->setString(password,
                              TBNPasswordGeneratorPopoverViewController::kClipboardSeconds);
    }
}

void TBNPasswordGeneratorV2PopoverViewController::updateConrols() {
    const bool custom = generalSlider->value() == generalSlider->maximum();
    highAndCustomTextField->setText(
        ui::text(custom ? "PASSWORD_GENERATOR_VC_CUSTOM" : "PASSWORD_GENERATOR_VC_HIGH"));
    customBox->setVisible(custom);
    lenghtValueTextField->setText(QString::number(logic_.length()));
    capitalizationValueTextField->setText(QString("%1%").arg(logic_.capitalization()));
    digitsValueTextField->setText(QString("%1%").arg(logic_.digits()));
    symbolsValueTextField->setText(QString("%1%").arg(logic_.symbols()));
    saveButton->setVisible(logic_.differsFromStored());
    passwordTextField->setText(QString::fromStdString(logic_.generate()));
}

}  // namespace lumvane
