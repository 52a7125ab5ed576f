// Message box, input box and fatal-error box of the program, on top of the platform interface.
#include "platform/dialogs.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "store/backup.h"

namespace ob {

int ShowMessageBox(std::string_view text, std::uint32_t code, std::string_view caption,
                   WindowRef owner) {
    const std::uint32_t style = (code & kSystemModal) ? code : (code | kTaskModal);
    return ThePlatform().ShowMessage(text, caption, style, owner) - 1;
}

void TellBackupFailureOnce() {
    if (const std::optional<std::string> message = backup::TakeFailureToTell()) {
        ShowMessageBox(*message, kIconWarning);
    }
}

int InputBox(std::string_view prompt, std::string_view title, std::string_view initial,
             SecureString& var, int mode) {
    return ThePlatform().InputBox(prompt, title.empty() ? std::string_view("请输入：") : title,
                                  initial, var, mode);
}

Text FatalErrorText(int code, std::string_view message) {
    Text t = "运行时出错!\r\n\r\n";
    if (code != 0) {
        t += "错误代码：";
        t += std::to_string(code);
        t += "\r\n\r\n";
    }
    t += "错误信息：";
    t += message;
    t += "\r\n";
    return t;
}

void ShowFatalErrorBox(int code, std::string_view message) {
    ThePlatform().ShowMessage(FatalErrorText(code, message), "错误", kIconError | kTaskModal, 0);
}

void ShowFatalErrorAndExit(int code, std::string_view message) {
    ShowFatalErrorBox(code, message);
    ThePlatform().ExitProcess(-1);
    std::_Exit(-1);  // not reached: the platform ends the process
}

}  // namespace ob
