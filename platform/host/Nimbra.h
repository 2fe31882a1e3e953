// The engineering system's reader interfaces, as the tag reader and the
// property-value objects implement them and as the engineering system calls
// them inside this process: plain C++ interfaces with member calls, owned
// through shared pointers, results in the engineering system's 32-bit
// convention (0 success, 0x8000000x failures).
//
// The connection and progress objects are the engineering system's own;
// only the operations declared here are called on them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/winapi/WinTypes.h"

namespace Nimbra {

class IPropertyType {
public:
    virtual HRESULT GetNumber(int32_t& number) = 0;
    virtual HRESULT GetKey(std::wstring& key) = 0;
    virtual HRESULT GetDisplayText(std::wstring& text) = 0;
    virtual HRESULT GetGroup(int32_t& value, std::wstring& text, std::wstring& description) = 0;
    virtual HRESULT GetSecond(int32_t& number, std::wstring& text, std::wstring& description) = 0;
    virtual HRESULT GetFlag(bool& flag) = 0;
    virtual HRESULT GetValueKind(int32_t& kind) = 0;
    virtual HRESULT GetLimit(int32_t& value) = 0;

protected:
    ~IPropertyType() = default;
};

class IPropertyValues2 {
public:
    virtual HRESULT GetValue(int32_t number, std::wstring& value) = 0;
    virtual HRESULT GetChildren(std::vector<std::shared_ptr<IPropertyValues2>>& children) = 0;
    virtual HRESULT GetObjectName(std::wstring& name) = 0;
    virtual HRESULT QueryState(int32_t what, void* state) = 0;
    virtual HRESULT HasChildren(bool& hasChildren) = 0;

protected:
    ~IPropertyValues2() = default;
};

// The engineering system's connection: slot 0 fills one connection property.
class IPlcConnection {
public:
    virtual HRESULT GetConnectionProperty(uint32_t number, std::wstring& value) = 0;

protected:
    ~IPlcConnection() = default;
};

// The engineering system's progress display of a running load.
class IProgress {
public:
    virtual HRESULT SetCount(uint32_t count) = 0;
    virtual HRESULT SetStatusText(const std::wstring& text) = 0;
    virtual HRESULT IsCancelled(bool& cancelled) = 0;

protected:
    ~IProgress() = default;
};

using PropertyTypeList = std::vector<std::shared_ptr<IPropertyType>>;
using PropertyValuesList = std::vector<std::shared_ptr<IPropertyValues2>>;

class IPlcReader {
public:
    virtual HRESULT IsObjectTypeSupported(uint32_t objectType, bool* wholeFetch, bool* folderFetch, bool* answered,
                                          PropertyTypeList& propertyTypes) = 0;
    virtual HRESULT LoaderProperties(void* first, void* second) = 0;
    virtual HRESULT SetConnection(const std::shared_ptr<IPlcConnection>& connection) = 0;
    virtual HRESULT QueryProperty(void* first, void* second, void* third, void* fourth) = 0;
    virtual HRESULT SetProperty(const std::wstring& key, const std::wstring& value) = 0;
    virtual HRESULT GetProperty(void* first, void* second) = 0;
    virtual HRESULT Load(uint32_t objectType, std::shared_ptr<IProgress> progress, std::wstring& errorText) = 0;
    virtual HRESULT GetObjects(uint32_t objectType, const std::wstring& folderId, PropertyValuesList* objects) = 0;
    virtual HRESULT GetAllObjects(uint32_t objectType, PropertyValuesList* objects) = 0;

protected:
    ~IPlcReader() = default;
};

}  // namespace Nimbra
