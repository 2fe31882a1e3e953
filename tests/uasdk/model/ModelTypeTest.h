// A fresh namespace with the standard type folders (TypeTest) whose test
// releases every generated model class it made, the last made first.
#pragma once

#include "tests/uasdk/model/ModelClassTable.h"
#include "tests/uasdk/model/TypeTestSupport.h"

namespace Opc::Ua::test {

class ModelTypeTest : public TypeTest {
protected:
    void TearDown() override {
        const auto& rows = ModelClasses();
        for (auto row = rows.rbegin(); row != rows.rend(); ++row)
            row->release(ns);
        TypeTest::TearDown();
    }
};

}  // namespace Opc::Ua::test
