#pragma once
// The two password generator pages. Main (GUI) thread only.
#include <QFrame>
#include <QLabel>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/service/UIService.h"
#include "ui/Controls.h"
#include "ui/GeneratorLogic.h"
#include "ui/PageSupport.h"
#include "ui/PageWidgets.h"
#include "ui/PopoverPage.h"

class QSlider;

namespace lumvane {

// The password generator: length and three switches, stored at once; the strength of
// the password shown, also as the user edits it.
class PasswordGeneratorPage : public FadingPage {
    Q_OBJECT
  public:
    static constexpr double kClipboardSeconds = 90;
    explicit PasswordGeneratorPage(QWidget* parent = nullptr);
    QString identifier() const override { return "TBNPasswordGeneratorPopoverViewController"; }

    void actionPasswordButton();
    void actionCopyButton();
    void actionLengthSlider(int value);
    void actionCapitalizationSwitch();
    void actionDigitsSwitch();
    void actionSymbolsSwitch();
    const GeneratorLogic& logic() const { return logic_; }

    QLineEdit* passwordTextField = nullptr;
    QLabel* strengthPasswordTextField = nullptr;
    QLabel* lengthValueTextField = nullptr;
    QSlider* lengthSlider = nullptr;
    Switch* capitalizationSwitch = nullptr;
    Switch* digitsSwitch = nullptr;
    Switch* symbolsSwitch = nullptr;
    PressButton* passwordRefreshButton = nullptr;
    PressButton* passwordCopyButton = nullptr;
    PressButton* closeButton = nullptr;
    QLabel* copiedTextField = nullptr;

  private:
    void saveAndRefresh();
    void updateControls();
    void showStrength();

    GeneratorLogic logic_;
};

// The second design: a profile slider whose last position opens four custom sliders;
// changes are stored only by Save, shown while they differ from the stored settings.
class PasswordGeneratorV2Page : public FadingPage {
    Q_OBJECT
  public:
    explicit PasswordGeneratorV2Page(QWidget* parent = nullptr);
    QString identifier() const override { return "TBNPasswordGeneratorV2PopoverViewController"; }

    void actionGeneralSlider(int value);
    void actionLengthSlider(int value);
    void actionCapitalizationSlider(int value);
    void actionDigitsSlider(int value);
    void actionSymbolsSlider(int value);
    void actionSaveButton();
    void actionCopyButton();
    const GeneratorLogic& logic() const { return logic_; }

    QLineEdit* passwordTextField = nullptr;
    QLabel* highAndCustomTextField = nullptr;
    QFrame* customBox = nullptr;
    QSlider* generalSlider = nullptr;
    QSlider* lengthSlider = nullptr;
    QSlider* capitalizationSlider = nullptr;
    QSlider* digitsSlider = nullptr;
    QSlider* symbolsSlider = nullptr;
    QLabel* lengthValueTextField = nullptr;
    QLabel* capitalizationValueTextField = nullptr;
    QLabel* digitsValueTextField = nullptr;
    QLabel* symbolsValueTextField = nullptr;
    PressButton* passwordRefreshButton = nullptr;
    PressButton* passwordCopyButton = nullptr;
    PressButton* saveButton = nullptr;
    PressButton* closeButton = nullptr;

  private:
    void showConfig();
    void updateControls();

    GeneratorLogic logic_;
};

}  // namespace lumvane
