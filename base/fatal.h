// Fatal run-time errors: one routine that every layer calls, handled by whoever runs the program.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace ob {

// Receives a fatal run-time error. The program's handler shows the error box and ends the
// process with exit code -1; a test's handler may throw instead. It must not return normally.
using FatalErrorHandler = void (*)(int code, std::string_view message);

// Installs the handler and returns the previous one.
FatalErrorHandler SetFatalErrorHandler(FatalErrorHandler handler) noexcept;

// Raises a fatal run-time error (code 0 means "no code"). Never returns: if no handler is set,
// or the handler returns, the process ends with exit code -1.
[[noreturn]] void RaiseFatalError(int code, std::string_view message);

// The message of the exception being handled: what() of a std::exception, else "未知错误". Call
// it only inside a catch block.
std::string CurrentExceptionMessage();

// Calls fn; an exception that escapes it becomes a fatal run-time error (without code) with its
// message. For the outermost frame of a thread or of a callback that nothing above may see
// throw.
template <class F>
void CallOrRaiseFatal(F&& fn) {
    try {
        std::forward<F>(fn)();
    } catch (...) {
        RaiseFatalError(0, CurrentExceptionMessage());
    }
}

}  // namespace ob
