/*
 * Creates the importer wrapper as an aggregated inner object and hands it create_plc_reader,
 * through which the wrapper can obtain readers. The instance count rises only after the wrapper
 * exists and falls only when there is a wrapper to release, so the two stay in step.
 */
#include "browser/OpcUaImporter.h"

#include "browser/BrowserTrace.h"
#include "browser/OpcUaReader.h"
#include "browser/QVOpcUaBrowser.h"
#include "framework/Trace.h"
#include "platform/com/Activation.h"

namespace QvUaBrowser {

COpcUaImporter::COpcUaImporter() { utils::TraceConstruction(L"COpcUaImporter::COpcUaImporter"); }

COpcUaImporter::~COpcUaImporter() { utils::TraceDestruction(L"COpcUaImporter::~COpcUaImporter"); }

HRESULT COpcUaImporter::FinalConstruct() {
    utils::TraceScope scope(L"COpcUaImporter::FinalConstruct", TraceTagBrowser);
    CLSID wrapper{};
    HRESULT hr = CLSIDFromProgID(Nimbra::kImporterWrapperProgId, &wrapper);
    if (FAILED(hr))
        return hr;
    // COM lets an aggregated object be created only with a request for IUnknown; the other
    // interfaces are queried afterwards.
    hr = CoCreateInstance(wrapper, GetControllingUnknown(), CLSCTX_ALL, IID_IUnknown,
                          reinterpret_cast<void**>(&m_pInnerUnknown));
    if (FAILED(hr))
        return hr;
    IPlcReaderFactoryRegistration* registration = nullptr;
    // A wrapper without this interface does not fail the construction, since hr still holds the
    // result of the creation.
    if (SUCCEEDED(m_pInnerUnknown->QueryInterface(__uuidof(IPlcReaderFactoryRegistration),
                                                  reinterpret_cast<void**>(&registration)))) {
        registration->RegisterReaderFactory(&create_plc_reader);
        registration->Release();
    }
    // While the engineering system holds the importer, the program stays.
    if (IInstanceCounter* counter = GetInstanceCounter())
        counter->IncrementInstanceCount();
    return hr;
}

void COpcUaImporter::FinalRelease() {
    utils::TraceScope scope(L"COpcUaImporter::FinalRelease", TraceTagBrowser);
    if (m_pInnerUnknown) {
        m_pInnerUnknown->Release();
        m_pInnerUnknown = nullptr;
        if (IInstanceCounter* counter = GetInstanceCounter())
            counter->DecrementInstanceCount();
    }
}

}  // namespace QvUaBrowser
