// Answers a caller brought about itself, kept out of the error trace.
#pragma once

#include <cstdint>
#include <functional>

namespace Opc::Ua {

// While one lives on a thread, a status-code exception made on that thread
// whose code one of the living scopes accepts writes no "EXCEPTION: " line:
// an answer the caller's own doing brought about (a request ended by its
// own orderly close) is no error. The exception is thrown as ever. Scopes
// nest and end in reverse order; `expected` is asked when the exception is
// made and must not throw.
class ExpectedStatusScope {
public:
    explicit ExpectedStatusScope(std::function<bool(uint32_t)> expected);
    ~ExpectedStatusScope();
    ExpectedStatusScope(const ExpectedStatusScope&) = delete;
    ExpectedStatusScope& operator=(const ExpectedStatusScope&) = delete;

    // Whether a scope living on this thread accepts `code`.
    static bool IsExpected(uint32_t code) noexcept;

private:
    std::function<bool(uint32_t)> m_expected;
    ExpectedStatusScope* m_outer;
};

}  // namespace Opc::Ua
