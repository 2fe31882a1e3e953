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
inline constexpr CLSID CLSID_QVProjectOrg = {0x803F60A5, 0x2F4B, 0x11D1, {0x8D, 0xE0, 0x00, 0xA0, 0x24, 0x73, 0x05, 0xD1}};
PEXOL_DEFINE_IID(IQVProjectOrg, 0x803F60A4, 0x2F4B, 0x11D1, 0x8D, 0xE0, 0x00, 0xA0, 0x24, 0x73, 0x05, 0xD1)
struct IQVProjectOrg : IDispatch {
  PEXOL_HOST_UNUSED(7) PEXOL_HOST_UNUSED(8) PEXOL_HOST_UNUSED(9) PEXOL_HOST_UNUSED(10) PEXOL_HOST_UNUSED(11)
  PEXOL_HOST_UNUSED(12) PEXOL_HOST_UNUSED(13) PEXOL_HOST_UNUSED(14) PEXOL_HOST_UNUSED(15) PEXOL_HOST_UNUSED(16)
  STDMETHOD(put_EnumProjectType)(LONG type) = 0;  // 17
  PEXOL_HOST_UNUSED(18) PEXOL_HOST_UNUSED(19) PEXOL_HOST_UNUSED(20) PEXOL_HOST_UNUSED(21) PEXOL_HOST_UNUSED(22)
  PEXOL_HOST_UNUSED(23)
  // An object answering IEnumVARIANT; each item holds a project's IDispatch.
  STDMETHOD(get_EnumOpenProject)(IUnknown** projects) = 0;  // 24

 protected:
  ~IQVProjectOrg() = default;
};

PEXOL_DEFINE_IID(IQVProjectStorage, 0xE6F873D8, 0xCEC3, 0x11D1, 0x84, 0x96, 0x00, 0x60, 0x8C, 0x33, 0xE6, 0x80)
struct IQVProjectStorage : IDispatch {
  PEXOL_HOST_UNUSED(7) PEXOL_HOST_UNUSED(8)
  STDMETHOD(get_ProjectFlag)(LONG* flag) = 0;                         // 9
  STDMETHOD(CreateProjectObject)(BSTR progId, IUnknown** object) = 0;  // 10
  PEXOL_HOST_UNUSED(11) PEXOL_HOST_UNUSED(12) PEXOL_HOST_UNUSED(13) PEXOL_HOST_UNUSED(14) PEXOL_HOST_UNUSED(15)
  PEXOL_HOST_UNUSED(16) PEXOL_HOST_UNUSED(17) PEXOL_HOST_UNUSED(18)
  STDMETHOD(get_Name)(BSTR* name) = 0;  // 19
  PEXOL_HOST_UNUSED(20) PEXOL_HOST_UNUSED(21) PEXOL_HOST_UNUSED(22) PEXOL_HOST_UNUSED(23) PEXOL_HOST_UNUSED(24)
  PEXOL_HOST_UNUSED(25) PEXOL_HOST_UNUSED(26) PEXOL_HOST_UNUSED(27) PEXOL_HOST_UNUSED(28)
  STDMETHOD(get_LocalPath)(BSTR* path) = 0;  // 29
  PEXOL_HOST_UNUSED(30)
  STDMETHOD(GetActivationState)(LONG* state) = 0;  // 31

 protected:
  ~IQVProjectStorage() = default;
};

// The project-data object "Pexol.QVProjectMoxAso.1" and its read-write
// interface of one category.
inline constexpr wchar_t kProjectDataProgId[] = L"Pexol.QVProjectMoxAso.1";
inline constexpr CLSID CLSID_QVProjectMoxAso = {0x4C6B1E52, 0x7D0A, 0x4E59, {0x9A, 0x31, 0x5E, 0x02, 0x8B, 0x7C, 0x11, 0x01}};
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
inline constexpr CLSID CLSID_QVHostProxyStub = {0x4C6B1E52, 0x7D0A, 0x4E59, {0x9A, 0x31, 0x5E, 0x02, 0x8B, 0x7C, 0x11, 0x00}};
