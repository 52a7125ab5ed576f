// The outermost frame of a thread or callback: an exception escaping it becomes a fatal run-time
// error without code, with the exception's message or "未知错误".
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/fatal.h"

namespace ob {
namespace {

struct Raised {
    int code;
    std::string message;
};
[[noreturn]] void Throw(int code, std::string_view message) {
    throw Raised{code, std::string(message)};
}

TEST(FatalTest, AnExceptionEscapingTheCallBecomesAFatalErrorWithItsMessage) {
    const FatalErrorHandler previous = SetFatalErrorHandler(Throw);
    struct Case {
        const char* what;
        void (*fn)();
        std::string message;  // empty: no fatal error
    };
    const Case cases[] = {
        {"std::exception", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
        {"derived logic_error", [] { throw std::out_of_range("index"); }, "index"},
        {"not an exception class", [] { throw 42; }, "未知错误"},
        {"nothing thrown", [] {}, ""},
    };
    for (const Case& c : cases) {
        bool raised = false;
        try {
            CallOrRaiseFatal(c.fn);
        } catch (const Raised& r) {
            raised = true;
            EXPECT_EQ(r.code, 0) << c.what;
            EXPECT_EQ(r.message, c.message) << c.what;
        }
        EXPECT_EQ(raised, !c.message.empty()) << c.what;
    }
    SetFatalErrorHandler(previous);
}

}  // namespace
}  // namespace ob
