#pragma once

#include "framework/FwkComponent.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace utils {

struct ITraceCfg;

// The configuration component: typed answers to XPath keys (wide text).
// Every getter returns false when the key selects nothing or the value
// cannot be converted, and then leaves its output unchanged.
class IConfigMgt : public IFwkComponent {
public:
    virtual void load(const std::wstring& path) = 0;
    virtual bool get_string(const std::wstring& key, std::wstring& value) = 0;
    virtual bool get_bool(const std::wstring& key, bool& value) = 0;
    virtual bool get_float(const std::wstring& key, float& value) = 0;
    virtual bool get_int(const std::wstring& key, int32_t& value) = 0;
    virtual bool get_string_list(const std::wstring& key, std::vector<std::wstring>& values) = 0;
    virtual bool get_bytes(const std::wstring& key, std::vector<uint8_t>& value) = 0;
    virtual bool get_bool_list(const std::wstring& key, std::vector<bool>& values) = 0;
    virtual bool get_float_list(const std::wstring& key, std::vector<float>& values) = 0;
    virtual bool get_int_list(const std::wstring& key, std::vector<int32_t>& values) = 0;
    virtual bool get_node_count(const std::wstring& key, int32_t& count) = 0;

    // Four operations kept for derived configuration managers; the XML
    // reader gives them no effect.
    virtual void reserved_1() = 0;
    virtual bool reserved_2(const std::wstring& name, std::wstring& value) = 0;
    virtual void reserved_3() = 0;
    virtual void reserved_4() = 0;

    // The trace settings of the configuration; empty when the component
    // holds none.
    virtual std::shared_ptr<ITraceCfg> get_trace_config() = 0;
};

}  // namespace utils
