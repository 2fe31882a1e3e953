// The sink the host's data manager reports its objects to: in mode 1 it
// keeps the numbers of the (last) object found, in mode 2 it collects the
// first comma field of every object's text.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "platform/atl/Atl.h"
#include "platform/host/HostInterfaces.h"

namespace utils {

class CDmGDOEnumSink : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IQVDmGDOEnumSink> {
public:
    BEGIN_COM_MAP(CDmGDOEnumSink)
    COM_INTERFACE_ENTRY(IQVDmGDOEnumSink)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    void SetMode(int32_t mode) { m_mode = mode; }
    STDMETHODIMP OnEnumObject(LONG kind, IUnknown* object) override;
    int32_t GetNumber() const { return m_number; }
    uint16_t GetShortNumber() const { return m_shortNumber; }
    // Leaves texts untouched when nothing was collected.
    void GetTexts(std::list<std::wstring>& texts) const;

private:
    int32_t m_number = 0;
    uint16_t m_shortNumber = 0;
    int32_t m_mode = 0;
    std::list<std::wstring> m_texts;
};

// The host's text transmuter: texts by identifier and language.
class CTransmuterAso {
public:
    CTransmuterAso() = default;
    CTransmuterAso(const CTransmuterAso&) = delete;
    CTransmuterAso& operator=(const CTransmuterAso&) = delete;

    ULONG AddRef();
    ULONG Release();

    HRESULT Create();
    HRESULT GetText(uint16_t id, BSTR* text, LONG language);
    HRESULT Close();

private:
    ~CTransmuterAso() = default;
    std::atomic<ULONG> m_references{1};
    ATL::CComPtr<IQVTransmuter> m_transmuter;
};

}  // namespace utils
