// A namespace with every generated model class made, in the order the type
// library makes them, and released subtypes first at the end.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/uasdk/model/generated/ModelClassTable.h"
#include "tests/uasdk/model/TypeTestSupport.h"

namespace Opc::Ua::test {

// The ids first to last, both included.
inline std::vector<uint32_t> Range(uint32_t first, uint32_t last) {
    std::vector<uint32_t> ids;
    for (uint32_t id = first; id <= last; ++id)
        ids.push_back(id);
    return ids;
}

class ModelClassesTest : public TypeTest {
protected:
    void TearDown() override {
        ReleaseAll();
        TypeTest::TearDown();
    }
    // As the namespace does: FolderType first, the types' folder members
    // are made through it.
    void MakeAll() {
        CFolderType::Instance(ns, true);
        for (const ModelClassRow& row : ModelClasses())
            row.instance(ns);
    }
    // Subtypes first.
    void ReleaseAll() {
        const auto& rows = ModelClasses();
        for (auto row = rows.rbegin(); row != rows.rend(); ++row)
            row->release(ns);
    }
};

}  // namespace Opc::Ua::test
