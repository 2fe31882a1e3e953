/*
 * Joins a configuration interface to the class that does the work and hands the result out as a
 * shared pointer. A virtual call made through the interface lands in the forwarding layer, which
 * passes its arguments to the implementation base of the same object and returns that base's
 * answer. The layer holds no data, so whatever state lies behind the answers belongs to the
 * implementation. The client template extends the general one by two getters, and the factory at
 * the end creates such an object under its implementation's reference count.
 */
#pragma once

#include "uasdk/stack/UaClientConfigMgtImpl.h"
#include "uasdk/stack/UaConfigMgt.h"
#include "uasdk/stack/UaConfigMgtImpl.h"

#include <memory>
#include <utility>

namespace Opc::Ua::Sdk {

// Joins a configuration interface I to an implementation Impl: every
// operation of I is Impl's of the same role ("load" reads the file).
template <class I, class Impl>
class tUaConfigMgt : public I, public Impl {
public:
    using interface_type = I;

    // The Impl:: qualifier matters in each of these forwarders. Without it the name would find
    // this override again, and the call would recurse without end.
    void initialize(const utils::application_ref& application) override { Impl::initialize(application); }
    void uninitialize(const utils::application_ref& application) override { Impl::uninitialize(application); }
    int32_t get_state() override { return Impl::get_state(); }
    // The two sides use different names here, so an implementation has to offer ReadConfiguration
    // rather than load.
    void load(const std::wstring& path) override { Impl::ReadConfiguration(path); }
    // The caller's variable is passed on by reference, so the implementation writes straight into
    // it and the bool goes back unchanged. The typed getters below work the same way.
    bool get_string(const std::wstring& key, std::wstring& value) override { return Impl::get_string(key, value); }
    bool get_bool(const std::wstring& key, bool& value) override { return Impl::get_bool(key, value); }
    bool get_float(const std::wstring& key, float& value) override { return Impl::get_float(key, value); }
    bool get_int(const std::wstring& key, int32_t& value) override { return Impl::get_int(key, value); }
    bool get_string_list(const std::wstring& key, std::vector<std::wstring>& values) override {
        return Impl::get_string_list(key, values);
    }
    bool get_bytes(const std::wstring& key, std::vector<uint8_t>& value) override {
        return Impl::get_bytes(key, value);
    }
    bool get_bool_list(const std::wstring& key, std::vector<bool>& values) override {
        return Impl::get_bool_list(key, values);
    }
    bool get_float_list(const std::wstring& key, std::vector<float>& values) override {
        return Impl::get_float_list(key, values);
    }
    bool get_int_list(const std::wstring& key, std::vector<int32_t>& values) override {
        return Impl::get_int_list(key, values);
    }
    bool get_node_count(const std::wstring& key, int32_t& count) override { return Impl::get_node_count(key, count); }
    void reserved_1() override { Impl::reserved_1(); }
    bool reserved_2(const std::wstring& name, std::wstring& value) override { return Impl::reserved_2(name, value); }
    void reserved_3() override { Impl::reserved_3(); }
    void reserved_4() override { Impl::reserved_4(); }
    std::shared_ptr<utils::ITraceCfg> get_trace_config() override { return Impl::get_trace_config(); }

    // The result travels as int32_t beside a name table because a virtual function cannot be a
    // template, so one signature has to serve different enum types.
    bool get_enum(const std::wstring& key, const EnumNameTable& table, int32_t& value) override {
        return Impl::get_enum(key, table, value);
    }
    bool get_enum_list(const std::wstring& key, const EnumNameTable& table, std::vector<int32_t>& values) override {
        return Impl::get_enum_list(key, table, values);
    }
    std::shared_ptr<CSecuredApplication> get_SecuredApplication() override { return Impl::get_SecuredApplication(); }
    std::shared_ptr<CApplicationDescription> get_ApplicationDescription() override {
        return Impl::get_ApplicationDescription();
    }
    std::shared_ptr<CApplicationConfiguration> get_ApplicationConfiguration() override {
        return Impl::get_ApplicationConfiguration();
    }
    std::shared_ptr<CStackConfiguration> get_StackConfiguration() override { return Impl::get_StackConfiguration(); }
};

namespace Client {

template <class I, class Impl>
class tUaClientConfigMgt : public tUaConfigMgt<I, Impl> {
public:
    std::shared_ptr<CClientConfiguration> get_ClientConfiguration() override { return Impl::get_ClientConfiguration(); }
    std::shared_ptr<OperationLimits> get_OperationLimits() override { return Impl::get_OperationLimits(); }
};

// The client configuration management of a program without additions of
// its own (the browser).
class CUaClientConfigMgt : public tUaClientConfigMgt<IUaClientConfigMgt, CUaClientConfigMgtImpl> {};

}  // namespace Client

// Creates a configuration management T and hands it out as its interface
// I, sharing the object's own reference count.
template <class T, class I = typename T::interface_type, class... Args>
std::shared_ptr<I> CreateConfigMgt(Args&&... args) {
    T* object = new T(std::forward<Args>(args)...);
    // T must be an implementation whose SharedFromThis converts to this owner type. The pointer
    // obtained here carries the reference count that the returned one joins.
    std::shared_ptr<CUaConfigMgtImpl> owner = object->SharedFromThis();
    return std::shared_ptr<I>(owner, static_cast<I*>(object));
}

}  // namespace Opc::Ua::Sdk
