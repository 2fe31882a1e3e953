/*
 * Receives objects from the host's data manager and stores what the set mode asks for, and fetches
 * host texts through a transmuter. The sink's mode must be set before an enumeration starts, since
 * OnEnumObject reads it when an object arrives; the getters are read afterwards. CTransmuterAso
 * works in the order Create, GetText, Close: Create opens the transmuter that GetText queries, and
 * Close drops it.
 */
#include "framework/host/DmGDOEnumSink.h"

#include "platform/com/Activation.h"
#include "platform/com/SafeArray.h"

namespace utils {

STDMETHODIMP CDmGDOEnumSink::OnEnumObject(LONG kind, IUnknown* object) {
    // Objects of another kind are passed over with S_OK rather than reported as a failure.
    if (kind != kDmObjectKind)
        return S_OK;
    ATL::CComPtr<IQVDmObject> item;
    if (!object || FAILED(object->QueryInterface(IID_IQVDmObject, reinterpret_cast<void**>(&item))))
        return E_FAIL;
    if (m_mode == 1) {
        LONG number = 0;
        USHORT shortNumber = 0;
        item->get_Number(&number);
        item->get_ShortNumber(&shortNumber);
        m_number = number;
        m_shortNumber = shortNumber;
    } else if (m_mode == 2) {
        BSTR text = nullptr;
        item->get_Text(&text);
        if (text) {
            // The characters before the first comma, at most 255 of them.
            const std::wstring whole(text, SysStringLen(text));
            // "Pump,5" gives "Pump", and a text without a comma is taken whole because find then
            // returns npos. An empty field or one longer than 255 characters is left out, not cut.
            const std::wstring field = whole.substr(0, whole.find(L','));
            if (!field.empty() && field.size() <= 255)
                m_texts.push_back(field);
        }
        SysFreeString(text);
    }
    return S_OK;
}

void CDmGDOEnumSink::GetTexts(std::list<std::wstring>& texts) const {
    if (!m_texts.empty())
        texts = m_texts;
}

ULONG CTransmuterAso::AddRef() { return ++m_references; }

ULONG CTransmuterAso::Release() {
    // The count starts at 1 for the creator. The new value is kept in a local because the member
    // is gone after delete.
    const ULONG left = --m_references;
    if (left == 0)
        delete this;
    return left;
}

HRESULT CTransmuterAso::Create() {
    ATL::CComPtr<IQVTransmuterFactory> factory;
    HRESULT hr = factory.CoCreateInstance(CLSID_QVTransmuterFactory, nullptr, CLSCTX_INPROC_SERVER);
    if (FAILED(hr))
        return hr;
    factory->put_Setting(1);
    BSTR progId = SysAllocString(kTransmuterProgId);
    BSTR empty1 = SysAllocString(L"");
    BSTR empty2 = SysAllocString(L"");
    ATL::CComPtr<IUnknown> object;
    hr = progId && empty1 && empty2 ? factory->CreateObject(progId, empty1, empty2, 1, &object) : E_OUTOFMEMORY;
    SysFreeString(progId);
    SysFreeString(empty1);
    SysFreeString(empty2);
    if (FAILED(hr))
        return hr;
    ATL::CComPtr<IQVTransmuterConnector> connector;
    hr = object->QueryInterface(IID_IQVTransmuterConnector, reinterpret_cast<void**>(&connector));
    if (FAILED(hr))
        return hr;
    BSTR client = SysAllocString(L"QVDMGdo::CTransmuterAso");
    // CComPtr's address operator expects an empty pointer, so an earlier transmuter is released
    // before a new one is opened.
    m_transmuter.Release();
    hr = client ? connector->OpenTransmuter(4, client, &m_transmuter) : E_OUTOFMEMORY;
    SysFreeString(client);
    return hr;
}

HRESULT CTransmuterAso::GetText(uint16_t id, BSTR* text, LONG language) {
    if (!m_transmuter)
        return E_FAIL;
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 3);
    if (!array)
        return E_OUTOFMEMORY;
    const LONG values[3] = {id, 0, language};
    for (LONG i = 0; i < 3; ++i) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = values[i];
        SafeArrayPutElement(array, &i, &v);
    }
    VARIANT request, answer, extra;
    VariantInit(&request);
    VariantInit(&answer);
    VariantInit(&extra);
    request.vt = VT_ARRAY | VT_VARIANT;
    // The variant owns the array from here, and VariantClear frees both.
    request.parray = array;
    HRESULT hr = m_transmuter->Query(request, 0, &answer, &extra);
    if (SUCCEEDED(hr) && answer.vt == (VT_ARRAY | VT_VARIANT) && answer.parray) {
        VARIANT element;
        VariantInit(&element);
        LONG index = 4;
        hr = SafeArrayGetElement(answer.parray, &index, &element);
        // The string is copied because clearing element frees the original; the caller frees the
        // copy with SysFreeString.
        if (SUCCEEDED(hr) && text) {
            *text = element.vt == VT_BSTR ? SysAllocStringLen(element.bstrVal, SysStringLen(element.bstrVal))
                                          : SysAllocString(L"");
        }
        VariantClear(&element);
    }
    VariantClear(&request);
    VariantClear(&answer);
    VariantClear(&extra);
    return hr;
}

HRESULT CTransmuterAso::Close() {
    m_transmuter.Release();
    return S_OK;
}

}  // namespace utils
