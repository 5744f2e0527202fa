#pragma once
// The two password generator pages. Main (GUI) thread only.
#include <QFrame>
#include <QLabel>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/service/TBNUIService.h"
#include "ui/Controls.h"
#include "ui/GeneratorLogic.h"
#include "ui/PageSupport.h"
#include "ui/PageWidgets.h"
#include "ui/TBNPopoverViewController.h"

class QSlider;

namespace lumvane {

// The password generator: length and three switches, stored at once; the strength of
// the password shown, also as the user edits it.
class TBNPasswordGeneratorPopoverViewController : public TBNFadingPage {
    Q_OBJECT
  public:
    static constexpr double kClipboardSeconds = 90;
    explicit TBNPasswordGeneratorPopoverViewController(QWidget* parent = nullptr);
    QString identifier() const override { return "TBNPasswordGeneratorPopoverViewController"; }

    void actionPasswordButton();
    void actionCopyButton();
    void actionLenghtSlider(int value);
    void actionCapitalizationSwitch();
    void actionDigitsSwitch();
    void actionSymbolsSwitch();
    const TBNGeneratorLogic& logic() const { return logic_; }

    QLineEdit* passwordTextField = nullptr;
    QLabel* strengthPasswordTextField = nullptr;
    QLabel* lenghtValueTextField = nullptr;
    QSlider* lenghtSlider = nullptr;
    TBNSwitch* capitalizationSwitch = nullptr;
    TBNSwitch* digitsSwitch = nullptr;
    TBNSwitch* symbolsSwitch = nullptr;
    TBNPressButton* passwordRefreshButton = nullptr;
    TBNPressButton* passwordCopyButton = nullptr;
    TBNPressButton* closeButton = nullptr;
    QLabel* copiedTextField = nullptr;

  private:
    void saveAndRefresh();
    void updateConrols();
    void showStrength();

    TBNGeneratorLogic logic_;
};

// The second design: a profile slider whose last position opens four custom sliders;
// changes are stored only by Save, shown while they differ from the stored settings.
class TBNPasswordGeneratorV2PopoverViewController : public TBNFadingPage {
    Q_OBJECT
  public:
    explicit TBNPasswordGeneratorV2PopoverViewController(QWidget* parent = nullptr);
    QString identifier() const override { return "TBNPasswordGeneratorV2PopoverViewController"; }

    void actionGeneralSlider(int value);
    void actionLenghtSlider(int value);
    void actionCapitalizationSlider(int value);
    void actionDigitsSlider(int value);
    void actionSymbolsSlider(int value);
    void actionSaveButton();
    void actionCopyButton();
    const TBNGeneratorLogic& logic() const { return logic_; }

    QLineEdit* passwordTextField = nullptr;
    QLabel* highAndCustomTextField = nullptr;
    QFrame* customBox = nullptr;
    QSlider* generalSlider = nullptr;
    QSlider* lenghtSlider = nullptr;
    QSlider* capitalizationSlider = nullptr;
    QSlider* digitsSlider = nullptr;
    QSlider* symbolsSlider = nullptr;
    QLabel* lenghtValueTextField = nullptr;
    QLabel* capitalizationValueTextField = nullptr;
    QLabel* digitsValueTextField = nullptr;
    QLabel* symbolsValueTextField = nullptr;
    TBNPressButton* passwordRefreshButton = nullptr;
    TBNPressButton* passwordCopyButton = nullptr;
    TBNPressButton* saveButton = nullptr;
    TBNPressButton* closeButton = nullptr;

  private:
    void showConfig();
    void updateConrols();

    TBNGeneratorLogic logic_;
};

}  // namespace lumvane
