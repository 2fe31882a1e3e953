#pragma once

#include "framework/ConfigMgt.h"

#include <cstdint>
#include <string>
#include <vector>

// libxml2's document type, kept out of this header.
struct _xmlDoc;

namespace utils {

// Namespace URIs of the two schemas of this product. Configuration files
// bind their elements to these URIs; keys use the prefixes "s3" and "qv".
inline constexpr const char* ConfigNamespaceApplicationConfiguration =
    "http://pexol.example/opc/ua/sdk/ApplicationConfiguration.xsd";
inline constexpr const char* ConfigNamespaceUaChannel = "http://pexol.example/opc/ua/UaChannel.xsd";

// One XML configuration file held in memory and answered by XPath keys.
// The reader knows no key, only the namespace prefixes the keys use
// (xsi, ua, s1, s2, s3, qv). A key that selects nothing is not an error:
// the getter returns false and leaves the caller's variable alone.
// The reader has no lock; its owner serialises load() against the getters.
class CConfigMgtXml : public IConfigMgt {
public:
    CConfigMgtXml();
    ~CConfigMgtXml() override;
    CConfigMgtXml(const CConfigMgtXml&) = delete;
    CConfigMgtXml& operator=(const CConfigMgtXml&) = delete;

    void initialize(const application_ref& application) override;
    void uninitialize(const application_ref& application) override;
    int32_t get_state() override;

    // Reads the file and parses it. Throws std::runtime_error "invalid
    // argument" when there is nothing parseable: an unreadable file at the
    // first load, an empty file, malformed XML. After a successful load a
    // later failure keeps the previous content and document.
    void load(const std::wstring& path) override;

    bool get_string(const std::wstring& key, std::wstring& value) override;
    bool get_bool(const std::wstring& key, bool& value) override;
    bool get_float(const std::wstring& key, float& value) override;
    bool get_int(const std::wstring& key, int32_t& value) override;
    bool get_string_list(const std::wstring& key, std::vector<std::wstring>& values) override;
    bool get_bytes(const std::wstring& key, std::vector<uint8_t>& value) override;
    bool get_bool_list(const std::wstring& key, std::vector<bool>& values) override;
    bool get_float_list(const std::wstring& key, std::vector<float>& values) override;
    bool get_int_list(const std::wstring& key, std::vector<int32_t>& values) override;
    bool get_node_count(const std::wstring& key, int32_t& count) override;

    void reserved_1() override {}
    bool reserved_2(const std::wstring&, std::wstring&) override { return false; }
    void reserved_3() override {}
    void reserved_4() override {}

    std::shared_ptr<ITraceCfg> get_trace_config() override { return {}; }

    // Parses the held content anew (see load for the errors).
    virtual void parse();

    // The bytes of the file last loaded; empty before the first load.
    const std::string& content() const { return content_; }

private:
    bool lookup_single(const std::wstring& key, std::string& text);
    template <class T, class Convert>
    bool get_scalar(const std::wstring& key, T& value, Convert convert);

    template <class T, class Convert>
    bool get_list(const std::wstring& key, std::vector<T>& values, Convert convert);

    int32_t state_ = 0;
    std::string content_;
    _xmlDoc* document_ = nullptr;
};

}  // namespace utils
