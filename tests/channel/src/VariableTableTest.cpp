// The connection's table of registered variables: lookups both ways, and
// unregistration taking the first entry of a variable (by its record or
// by its name) whatever order the host gives them in.

#include "channel/src/VariableTable.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace sarvel {
namespace {

struct Variables {
    static constexpr size_t kCount = 5;
    std::array<std::string, kCount> names{"A", "B", "C", "D", "B"};  // the last shares B's name
    std::array<VariableBinaryRecord, kCount> records{};
    std::array<VARIABLESTRUCT, kCount> variables{};
    Variables() {
        for (size_t i = 0; i < kCount; ++i) {
            variables[i].pszName = names[i].data();
            variables[i].pBinary = &records[i];
            records[i].pVariable = &variables[i];
        }
    }
};

std::vector<DWORD> Handles(const VariableTable& table) {
    std::vector<DWORD> handles;
    for (const auto& [handle, record] : table.Entries())
        handles.push_back(handle);
    return handles;
}

TEST(VariableTableTest, FindsRecordsByHandleAndHandlesByVariable) {
    Variables v;
    VariableTable table;
    // Registered out of address order; C again under a newer handle.
    for (const auto& [handle, index] : std::vector<std::pair<DWORD, size_t>>{{1, 2}, {2, 0}, {3, 3}, {4, 1}, {5, 2}})
        table.Add(handle, &v.variables[index], &v.records[index]);
    EXPECT_EQ(table.size(), 5u);
    EXPECT_EQ(Handles(table), (std::vector<DWORD>{1, 2, 3, 4, 5}));
    for (const auto& [handle, index] : std::vector<std::pair<DWORD, size_t>>{{1, 2}, {2, 0}, {3, 3}, {4, 1}, {5, 2}}) {
        ASSERT_NE(table.Find(handle), nullptr) << handle;
        EXPECT_EQ(*table.Find(handle), &v.records[index]) << handle;
    }
    EXPECT_EQ(table.Find(0), nullptr);
    EXPECT_EQ(table.Find(6), nullptr);
    EXPECT_EQ(table.HandleOf(&v.variables[0]), 2u);
    EXPECT_EQ(table.HandleOf(&v.variables[2]), 5u);  // the newest
    EXPECT_EQ(table.HandleOf(&v.variables[4]), 0u);
    EXPECT_EQ(table.HandleOf(nullptr), 0u);
    table.Clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.Find(2), nullptr);
    EXPECT_EQ(table.HandleOf(&v.variables[0]), 0u);
}

TEST(VariableTableTest, UnregistrationTakesEachVariablesFirstEntryByRecordOrName) {
    struct Case {
        const char* what;
        std::vector<size_t> gone;  // variables given, by index; 5: a null entry
        std::vector<DWORD> left;   // handles left of 1..4 (variables 0..3)
    };
    const Case cases[] = {
        {"in handle order", {0, 1, 2, 3}, {}},
        {"backwards", {3, 2, 1, 0}, {}},
        {"some, with a null", {2, 5, 0}, {2, 4}},
        {"twice the same", {1, 1}, {1, 3, 4}},
        // Variable 4 was never registered but shares B's name: it takes B's entry.
        {"by name", {4}, {1, 3, 4}},
    };
    for (const Case& c : cases) {
        Variables v;
        VariableTable table;
        for (size_t i = 0; i < 4; ++i)
            table.Add(static_cast<DWORD>(i + 1), &v.variables[i], &v.records[i]);
        std::vector<VARIABLESTRUCT*> given;
        for (size_t index : c.gone)
            given.push_back(index < Variables::kCount ? &v.variables[index] : nullptr);
        table.Unregister(given.data(), static_cast<DWORD>(given.size()));
        EXPECT_EQ(Handles(table), c.left) << c.what;
        for (size_t index : c.gone) {
            if (index < Variables::kCount) {
                EXPECT_EQ(table.HandleOf(&v.variables[index]), 0u) << c.what << " " << index;
            }
        }
        for (DWORD handle : c.left)
            EXPECT_EQ(table.HandleOf(&v.variables[handle - 1]), handle) << c.what;
    }
}

}  // namespace
}  // namespace sarvel
