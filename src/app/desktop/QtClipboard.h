#pragma once
// The desktop clipboard (QClipboard) behind the core's Clipboard. Any thread: calls from
// other threads are carried out on the GUI thread and waited for. A text written here is
// marked as a secret (x-kde-passwordManagerHint), so clipboard managers that honour the
// mark do not keep it in their history.
#include <memory>
#include <optional>
#include <string>

#include "core/clipboard/Clipboard.h"

class QObject;

namespace lumvane {

class QtClipboard : public Clipboard {
  public:
    static constexpr const char* kPasswordHintType = "x-kde-passwordManagerHint";
    static constexpr const char* kPasswordHintValue = "secret";

    // Needs a QGuiApplication.
    QtClipboard();
    ~QtClipboard() override;

    bool setString(const std::string& text) override;
    std::optional<std::string> string() const override;
    bool belongsToMainThread() const override { return true; }

  private:
    QObject* context_;
};

}  // namespace lumvane
