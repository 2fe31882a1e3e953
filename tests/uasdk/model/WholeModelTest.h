// Namespace 0 of a test information model built once per test program with
// every type group and the instances, as the checks of the whole model see
// it: what the build traced as warnings or errors, and every node it
// registered, in NodeId order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/uasdk/base/RecordingTrace.h"
#include "tests/uasdk/server/NamespaceTestSupport.h"

namespace Opc::Ua::test {

class WholeModel : public ::testing::Test {
protected:
    static constexpr uint32_t FirstCounterId = 100000;

    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // <Type>_<browse name>_..._<browse name> of a declaration, by its parents
    // up to the type node; a note in front when the way up breaks.
    static std::wstring DeclarationPath(INode& node);

    static inline std::shared_ptr<TestInformationModel> model;
    static inline std::shared_ptr<Sdk::Server::CNamespace0> ns0;
    static inline std::unique_ptr<pexol::test::ScopedRecordingTrace> trace;
    static inline std::vector<std::wstring> problems;
    static inline std::vector<std::shared_ptr<INode>> nodes;
};

}  // namespace Opc::Ua::test
