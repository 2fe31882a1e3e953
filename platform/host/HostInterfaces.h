// The host's COM interfaces that this system calls: project manager,
// project storage, project data, data manager with its enumeration sink,
// and the text transmuter. Method positions are those the host's virtual
// tables have (IUnknown 0-2, IDispatch 3-6); positions the system never
// calls are held by placeholders that answer E_NOTIMPL.
#pragma once

#include "platform/com/Dispatch.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

#define PEXOL_HOST_UNUSED(n) \
    virtual HRESULT STDMETHODCALLTYPE Unused##n() { return E_NOTIMPL; }

// The project manager (a local server) and its projects.
inline constexpr CLSID CLSID_QVProjectOrg = {
    0x803F60A5, 0x2F4B, 0x11D1, {0x8D, 0xE0, 0x00, 0xA0, 0x24, 0x73, 0x05, 0xD1}};
PEXOL_DEFINE_IID(IQVProjectOrg, 0x803F60A4, 0x2F4B, 0x11D1, 0x8D, 0xE0, 0x00, 0xA0, 0x24, 0x73, 0x05, 0xD1)
struct IQVProjectOrg : IDispatch {
    PEXOL_HOST_UNUSED(7)
    PEXOL_HOST_UNUSED(8)
    PEXOL_HOST_UNUSED(9)
    PEXOL_HOST_UNUSED(10)
    PEXOL_HOST_UNUSED(11)
    PEXOL_HOST_UNUSED(12)
    PEXOL_HOST_UNUSED(13)
    PEXOL_HOST_UNUSED(14)
    PEXOL_HOST_UNUSED(15)
    PEXOL_HOST_UNUSED(16)
    STDMETHOD(put_EnumProjectType)(LONG type) = 0;  // 17
    PEXOL_HOST_UNUSED(18)
    PEXOL_HOST_UNUSED(19)
    PEXOL_HOST_UNUSED(20)
    PEXOL_HOST_UNUSED(21)
    PEXOL_HOST_UNUSED(22)
    PEXOL_HOST_UNUSED(23)
    // An object answering IEnumVARIANT; each item holds a project's IDispatch.
    STDMETHOD(get_EnumOpenProject)(IUnknown** projects) = 0;  // 24

protected:
    ~IQVProjectOrg() = default;
};

PEXOL_DEFINE_IID(IQVProjectStorage, 0xE6F873D8, 0xCEC3, 0x11D1, 0x84, 0x96, 0x00, 0x60, 0x8C, 0x33, 0xE6, 0x80)
struct IQVProjectStorage : IDispatch {
    PEXOL_HOST_UNUSED(7)
    PEXOL_HOST_UNUSED(8)
    STDMETHOD(get_ProjectFlag)(LONG* flag) = 0;                          // 9
    STDMETHOD(CreateProjectObject)(BSTR progId, IUnknown** object) = 0;  // 10
    PEXOL_HOST_UNUSED(11)
    PEXOL_HOST_UNUSED(12)
    PEXOL_HOST_UNUSED(13)
    PEXOL_HOST_UNUSED(14)
    PEXOL_HOST_UNUSED(15)
    PEXOL_HOST_UNUSED(16)
    PEXOL_HOST_UNUSED(17)
    PEXOL_HOST_UNUSED(18)
    STDMETHOD(get_Name)(BSTR* name) = 0;  // 19
    PEXOL_HOST_UNUSED(20)
    PEXOL_HOST_UNUSED(21)
    PEXOL_HOST_UNUSED(22)
    PEXOL_HOST_UNUSED(23)
    PEXOL_HOST_UNUSED(24)
    PEXOL_HOST_UNUSED(25)
    PEXOL_HOST_UNUSED(26)
    PEXOL_HOST_UNUSED(27)
    PEXOL_HOST_UNUSED(28)
    STDMETHOD(get_LocalPath)(BSTR* path) = 0;  // 29
    PEXOL_HOST_UNUSED(30)
    STDMETHOD(GetActivationState)(LONG* state) = 0;  // 31

protected:
    ~IQVProjectStorage() = default;
};

// The project-data object "Pexol.QVProjectMoxAso.1" and its read-write
// interface of one category.
inline constexpr wchar_t kProjectDataProgId[] = L"Pexol.QVProjectMoxAso.1";
inline constexpr CLSID CLSID_QVProjectMoxAso = {
    0x4C6B1E52, 0x7D0A, 0x4E59, {0x9A, 0x31, 0x5E, 0x02, 0x8B, 0x7C, 0x11, 0x01}};
PEXOL_DEFINE_IID(IQVProjectMoxAsoRw, 0x4C6B1E52, 0x7D0A, 0x4E59, 0x9A, 0x31, 0x5E, 0x02, 0x8B, 0x7C, 0x11, 0x02)
struct IQVProjectMoxAsoRw : IDispatch {
    // values: an array of VARIANTs, [0] the item name, [1] the text.
    STDMETHOD(Write)(VARIANT values, LONG reserved1, LONG reserved2, VARIANT* answer) = 0;  // 7
    PEXOL_HOST_UNUSED(8)
    // request: category 5 an array of 4 VARIANTs, [0] the name; others the
    // name as BSTR. values: category 5 an array of 4 VARIANTs (name, integer,
    // real, text); others the text.
    STDMETHOD(Read)(VARIANT request, LONG processId, VARIANT* values, VARIANT* extra) = 0;  // 9

protected:
    ~IQVProjectMoxAsoRw() = default;
};

PEXOL_DEFINE_IID(IQVProjectMoxAso, 0xD181D37C, 0xA1E2, 0x43BD, 0xBD, 0xFB, 0xB4, 0x9A, 0x87, 0x96, 0x6F, 0xEB)
struct IQVProjectMoxAso : IDispatch {
    STDMETHOD(GetProjectAsoRw)(LONG category, IQVProjectMoxAsoRw** rw) = 0;  // 7

protected:
    ~IQVProjectMoxAso() = default;
};

// The proxy/stub class of the host interface library.
inline constexpr CLSID CLSID_QVHostProxyStub = {
    0x4C6B1E52, 0x7D0A, 0x4E59, {0x9A, 0x31, 0x5E, 0x02, 0x8B, 0x7C, 0x11, 0x00}};

// ---- The data manager (in-process) --------------------------------------------------

inline constexpr CLSID CLSID_QVDataManager = {
    0x798A8149, 0x9C8A, 0x11D1, {0xA5, 0x61, 0x00, 0x60, 0x97, 0x3B, 0xD5, 0xCE}};
inline constexpr LONG kDmObjectKind = 8;  // the objects the enumeration reports

// One runtime object of the data manager (a connection here), or a query.
PEXOL_DEFINE_IID(IQVDmObject, 0xCB731031, 0xC921, 0x11D1, 0x88, 0x2E, 0x00, 0x60, 0x08, 0x7B, 0x33, 0xB4)
struct IQVDmObject : IDispatch {
    PEXOL_HOST_UNUSED(7)
    PEXOL_HOST_UNUSED(8)
    PEXOL_HOST_UNUSED(9)
    PEXOL_HOST_UNUSED(10)
    STDMETHOD(put_Name)(BSTR name) = 0;       // 11
    STDMETHOD(get_Number)(LONG* number) = 0;  // 12
    PEXOL_HOST_UNUSED(13)
    PEXOL_HOST_UNUSED(14)
    PEXOL_HOST_UNUSED(15)
    STDMETHOD(get_Text)(BSTR* text) = 0;  // 16
    PEXOL_HOST_UNUSED(17)
    STDMETHOD(get_ShortNumber)(USHORT* number) = 0;  // 18
    STDMETHOD(put_ShortNumber)(USHORT number) = 0;   // 19

protected:
    ~IQVDmObject() = default;
};

PEXOL_DEFINE_IID(IQVDmGDOEnumSink, 0xAC2A2700, 0xDF4C, 0x11D1, 0x88, 0x80, 0x00, 0x60, 0x08, 0x7B, 0x33, 0xB4)
struct IQVDmGDOEnumSink : IDispatch {
    STDMETHOD(OnEnumObject)(LONG kind, IUnknown* object) = 0;  // 7

protected:
    ~IQVDmGDOEnumSink() = default;
};

PEXOL_DEFINE_IID(IQVDataManager, 0x798A8146, 0x9C8A, 0x11D1, 0xA5, 0x61, 0x00, 0x60, 0x97, 0x3B, 0xD5, 0xCE)
struct IQVDataManager : IDispatch {
    PEXOL_HOST_UNUSED(7)
    PEXOL_HOST_UNUSED(8)
    STDMETHOD(BindProject)(BSTR projectName) = 0;  // 9
    PEXOL_HOST_UNUSED(10)
    STDMETHOD(CreateObject)(LONG kind, IUnknown** object) = 0;  // 11
    PEXOL_HOST_UNUSED(12)
    PEXOL_HOST_UNUSED(13)
    PEXOL_HOST_UNUSED(14)
    PEXOL_HOST_UNUSED(15)
    STDMETHOD(put_Setting)(LONG value) = 0;  // 16
    // Calls sink->OnEnumObject for every object the query matches (by name,
    // else by short number), before it returns.
    STDMETHOD(Enumerate)(IUnknown* query, IQVDmGDOEnumSink* sink) = 0;  // 17

protected:
    ~IQVDataManager() = default;
};

// ---- The text transmuter (in-process) -----------------------------------------------

inline constexpr CLSID CLSID_QVTransmuterFactory = {
    0x67AD8914, 0x226B, 0x4353, {0x82, 0x73, 0xC4, 0x4C, 0xEF, 0x3C, 0xEE, 0xE7}};
inline constexpr wchar_t kTransmuterProgId[] = L"Pexol.QVTransmuterMoxAso.1";
// Text n of either language is the URI of host namespace n: the service asks
// the first for its tags' namespaces and the second for its alarm notifiers'.
inline constexpr LONG kNamespaceTextLanguage = 2;
inline constexpr LONG kNotifierNamespaceTextLanguage = 3;

PEXOL_DEFINE_IID(IQVTransmuter, 0x4C6B1E52, 0x7D0A, 0x4E59, 0x9A, 0x31, 0x5E, 0x02, 0x8B, 0x7C, 0x11, 0x03)
struct IQVTransmuter : IDispatch {
    PEXOL_HOST_UNUSED(7)
    PEXOL_HOST_UNUSED(8)
    // request: an array of 3 VARIANTs (text id, 0, language); answer: an
    // array of VARIANTs whose element 4 holds the text (empty when none).
    STDMETHOD(Query)(VARIANT request, LONG reserved, VARIANT* answer, VARIANT* extra) = 0;  // 9

protected:
    ~IQVTransmuter() = default;
};

PEXOL_DEFINE_IID(IQVTransmuterConnector, 0xC8B33688, 0x205C, 0x4E42, 0xA3, 0x18, 0xA5, 0xE8, 0x4B, 0xC9, 0x23, 0x54)
struct IQVTransmuterConnector : IDispatch {
    PEXOL_HOST_UNUSED(7)
    PEXOL_HOST_UNUSED(8)
    PEXOL_HOST_UNUSED(9)
    STDMETHOD(OpenTransmuter)(LONG mode, BSTR client, IQVTransmuter** transmuter) = 0;  // 10

protected:
    ~IQVTransmuterConnector() = default;
};

PEXOL_DEFINE_IID(IQVTransmuterFactory, 0xB35A03E3, 0xA339, 0x4964, 0xA2, 0x48, 0x92, 0x5A, 0xB4, 0x2E, 0x8D, 0x72)
struct IQVTransmuterFactory : IDispatch {
    STDMETHOD(CreateObject)(BSTR progId, BSTR a, BSTR b, LONG flags, IUnknown** object) = 0;  // 7
    PEXOL_HOST_UNUSED(8)
    PEXOL_HOST_UNUSED(9)
    STDMETHOD(put_Setting)(LONG value) = 0;  // 10

protected:
    ~IQVTransmuterFactory() = default;
};
