// Dispatch of fatal run-time errors to the installed handler.
#include "base/fatal.h"

#include <atomic>
#include <cstdlib>
#include <exception>

namespace ob {
namespace {
std::atomic<FatalErrorHandler> g_handler{nullptr};
}

FatalErrorHandler SetFatalErrorHandler(FatalErrorHandler handler) noexcept {
    return g_handler.exchange(handler);
}

void RaiseFatalError(int code, std::string_view message) {
    if (FatalErrorHandler h = g_handler.load()) {
        h(code, message);
    }
    std::_Exit(-1);
}

std::string CurrentExceptionMessage() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "未知错误";
    }
}

}  // namespace ob
