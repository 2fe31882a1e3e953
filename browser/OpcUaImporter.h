// The importer the engineering system creates in the browser program: it
// aggregates the engineering system's importer wrapper blindly (every
// interface but IUnknown is the wrapper's) and registers the tag reader's
// factory with it once.
#pragma once

#include "platform/host/ImporterWrapper.h"
#include "platform/atl/Atl.h"

namespace QvUaBrowser {

// The importer class.
inline constexpr CLSID CLSID_OpcUaImporter = {
    0xDC7312B3, 0xC95E, 0x4124, {0x8F, 0x3F, 0xBC, 0x46, 0xAD, 0xED, 0x3E, 0xEA}};

class COpcUaImporter : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                       public ATL::CComCoClass<COpcUaImporter, &CLSID_OpcUaImporter>,
                       public IUnknown {
public:
    COpcUaImporter();
    ~COpcUaImporter();

    DECLARE_REGISTRY_RESOURCEID(103)
    DECLARE_AGGREGATABLE(COpcUaImporter)
    DECLARE_GET_CONTROLLING_UNKNOWN()

    BEGIN_COM_MAP(COpcUaImporter)
    COM_INTERFACE_ENTRY(IUnknown)
    COM_INTERFACE_ENTRY_AGGREGATE_BLIND(m_pInnerUnknown)
    END_COM_MAP()

    HRESULT FinalConstruct();
    void FinalRelease();

private:
    // The wrapper's own unknown; released once in the final release.
    IUnknown* m_pInnerUnknown = nullptr;
};

}  // namespace QvUaBrowser
