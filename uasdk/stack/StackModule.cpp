/*
 * Starts, reconfigures and stops the OPC UA stack, and connects the SDK's types, status codes and
 * trace to it. Initialize and Uninitialize count their calls, so the first starts the stack and
 * the last stops it; a repeated Initialize at most passes on new settings. Settings go through
 * FillConfiguration into one record that is handed to the stack. RegisterEncodeableTypes then adds
 * type tables and namespaces, and fills the response types that the process-wide service table
 * lacks until then. The object mutex guards a module's state and must be recursive, since the
 * public methods call each other.
 */
#include "uasdk/stack/StackModule.h"

#include <algorithm>
#include <deque>
#include <limits>

#include "framework/Application.h"
#include "framework/ITraceSrv.h"
#include "framework/Trace.h"
#include "platform/uastack/opcua_platform.h"
#include "platform/uastack/opcua_trace.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/StatusCodeTable.h"
#include "uasdk/base/TextConversion.h"
#include "uasdk/encoding/EncodeableType.h"
#include "uasdk/encoding/generated/TypeTables.h"
#include "uasdk/stack/ServiceTable.h"
#include "uasdk/stack/StackConfiguration.h"
#include "uasdk/stack/UaApplication.h"
#include "uasdk/stack/UaConfigMgt.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {
namespace {

constexpr const wchar_t* kStackTag = L"AnsiC Stack ";

struct StatusCodeExtra {
    uint32_t code;
    const wchar_t* name;
    const wchar_t* text;
};

constexpr StatusCodeExtra kStatusCodeExtras[] = {
    {0x81010000u, L"BadSignatureInvalid", L"The message signature is invalid."},
    {0x81040000u, L"BadExtensibleParameterInvalid",
     L"The extensible parameter provided is not a valid for the service."},
    {0x81050000u, L"BadExtensibleParameterUnsupported",
     L"The extensible parameter provided is valid but the server does not support it."},
    {0x81060000u, L"BadHostUnknown", L"The hostname could not be resolved."},
    {0x81070000u, L"BadTooManyPosts", L"Too many posts were made to a semaphore."},
    {0x81080000u, L"BadSecurityConfig", L"The security configuration is not valid."},
    {0x81090000u, L"BadFileNotFound", L"Invalid file name specified."},
    {0x810A0000u, L"BadContinue", L"Accept bad result and continue anyway."},
    {0x810B0000u, L"BadHttpMethodNotAllowed", L"Accept bad result and continue anyway."},
    {0x810C0000u, L"BadFileExists", L"File exists."},
};

// Separate from the object mutex because the counter is shared by all modules. Initialize and
// Uninitialize take it while holding the object mutex, so code under this lock must not call back
// into a module.
std::mutex g_extrasMutex;
int32_t g_extrasCount = 0;

// The SDK-shaped copies the stack's known-type list points at while it runs.
// A deque never moves its elements as it grows.
std::deque<EncodeableTypeDescriptor> g_knownTypeStore;

}  // namespace

void StackTraceHook(const char* text) {
    // The stack calls this from its own threads with no way to handle a
    // failure: whatever goes wrong, the line is dropped.
    try {
        // Checked before the conversion, so a disabled trace costs no string work.
        const std::shared_ptr<utils::ITraceSrv> service = utils::trace_service();
        if (!service || !service->is_enabled() || text == nullptr)
            return;
        std::wstring line = Utf8ToWide(text);
        // A line with "50%" is traced as "50_", so no percent sign can act as a format specifier
        // further on.
        std::replace(line.begin(), line.end(), L'%', L'_');
        service->trace(0, kStackTag, line.c_str());
    } catch (...) {
    }
}

// The counter works as a flag: it goes from 0 to 1 here, and further calls change nothing until
// ReleaseStatusCodeExtras lowers it again.
void RegisterStatusCodeExtras() {
    const std::lock_guard<std::mutex> lock(g_extrasMutex);
    if (g_extrasCount <= 0) {
        GetStatusCodeName(StatusCodes::BadUnexpectedError);
        // The text is passed before the name, the reverse of the field order above; both are wide
        // strings, so a swap would still compile.
        for (const StatusCodeExtra& extra : kStatusCodeExtras)
            AddStatusCode(extra.code, extra.text, extra.name);
        ++g_extrasCount;
    }
}

// Only the counter goes down. The codes are not taken out of the table, and the next start adds
// them again.
void ReleaseStatusCodeExtras() {
    const std::lock_guard<std::mutex> lock(g_extrasMutex);
    if (g_extrasCount > 0)
        --g_extrasCount;
}

// Replaces each entry of the stack's null-terminated known-type list with an SDK-shaped copy, so
// that code reading Create through such an entry stays inside a real descriptor.
void MergeKnownEncodeableTypes() {
    // The entries may still point at the previous copies (a start that
    // failed before the stack put its own records back): copy first, then
    // replace the store.
    std::deque<EncodeableTypeDescriptor> copies;
    for (OpcUa_EncodeableType** entry = OpcUa_KnownEncodeableTypes; *entry != nullptr; ++entry) {
        const OpcUa_EncodeableType& record = **entry;
        // No factory is copied from the stack's record; BeginInvokeService turns away requests
        // whose type has a null Create.
        copies.push_back(EncodeableTypeDescriptor{record.TypeName, record.TypeId, record.BinaryEncodingTypeId,
                                                  record.XmlEncodingTypeId, record.NamespaceUri, record.AllocationSize,
                                                  record.Initialize, record.Clear, record.GetSize, record.Encode,
                                                  record.Decode, nullptr, nullptr, nullptr});
    }
    // After the swap the local deque holds the previous copies. They must live until the loop
    // below has redirected each entry, and they are freed when the function returns.
    g_knownTypeStore.swap(copies);
    size_t index = 0;
    // The cast holds only while EncodeableTypeDescriptor starts with the same fields in the same
    // layout as OpcUa_EncodeableType.
    for (OpcUa_EncodeableType** entry = OpcUa_KnownEncodeableTypes; *entry != nullptr; ++entry, ++index)
        *entry = reinterpret_cast<OpcUa_EncodeableType*>(&g_knownTypeStore[index]);
}

// Callers share this one instance, so changing a field through the returned pointer changes the
// defaults for the whole process.
std::shared_ptr<CStackConfiguration> DefaultStackConfiguration() {
    static const std::shared_ptr<CStackConfiguration> configuration = std::make_shared<CStackConfiguration>();
    return configuration;
}

// Maps each response type id to the slot in the service record that is waiting for it, for example
// 632 to the ResponseType of the Read record. The slots belong to the process-wide table, not to
// this module.
CStackModule::CStackModule() {
    const ServiceTableEntry* table = GetServiceTable();
    for (int i = 0; i < ServiceTableSize; ++i)
        m_responseTypes.emplace(table[i].responseTypeId, &table[i].record->ResponseType);
}

// Cleans up whatever the initialize count says, which also covers a start that failed halfway.
// After a normal Uninitialize the platform handle is null and the stack is not touched again.
CStackModule::~CStackModule() {
    try {
        Cleanup();
    } catch (...) {
        TraceException("CStackModule: cleanup failed");
    }
}

// A missing application or configuration manager leaves the pointer null, which the other overload
// replaces with the defaults.
void CStackModule::Initialize(const std::shared_ptr<Sdk::IUaApplication>& application) {
    std::shared_ptr<CStackConfiguration> configuration;
    if (application) {
        if (std::shared_ptr<Sdk::IUaConfigMgt> config = application->GetUaConfigMgt())
            configuration = config->get_StackConfiguration();
    }
    Initialize(configuration);
}

// Both callers hold the object mutex, which this method needs but does not take.
void CStackModule::FillConfiguration(const CStackConfiguration& c) {
    OpcUa_ProxyStubConfiguration& r = m_proxyStubConfiguration;
    // Tracing needs both the switch and a positive level; otherwise the level is forced to 0, so
    // that switching off also counts as a level change in ReInitialize.
    r.bProxyStub_Trace_Enabled = c.TraceEnable && c.TraceLevel > 0;
    r.uProxyStub_Trace_Level = r.bProxyStub_Trace_Enabled ? static_cast<OpcUa_UInt32>(c.TraceLevel) : 0u;
    r.iSerializer_MaxAlloc = c.Serializer_MaxAlloc;
    r.iSerializer_MaxStringLength = c.Serializer_MaxStringLength;
    r.iSerializer_MaxByteStringLength = c.Serializer_MaxByteStringLength;
    r.iSerializer_MaxArrayLength = c.Serializer_MaxArrayLength;
    r.iSerializer_MaxMessageSize = c.Serializer_MaxMessageSize;
    r.iSerializer_MaxRecursionDepth = c.Serializer_MaxRecursionDepth;
    r.bSecureListener_ThreadPool_Enabled = c.SecureListener_ThreadPool_Enabled;
    r.iSecureListener_ThreadPool_MinThreads = c.SecureListener_ThreadPool_MinThreads;
    r.iSecureListener_ThreadPool_MaxThreads = c.SecureListener_ThreadPool_MaxThreads;
    r.iSecureListener_ThreadPool_MaxJobs = c.SecureListener_ThreadPool_MaxJobs;
    r.bSecureListener_ThreadPool_BlockOnAdd = c.SecureListener_ThreadPool_BlockOnAdd;
    // The default of -1 turns into 4294967295, the largest unsigned 32-bit value.
    r.uSecureListener_ThreadPool_Timeout = static_cast<OpcUa_UInt32>(c.SecureListener_ThreadPool_Timeout);
    r.bTcpListener_ClientThreadsEnabled = c.TcpListener_ClientThreadsEnabled;
    r.iTcpListener_DefaultChunkSize = c.TcpListener_DefaultChunkSize;
    r.iTcpConnection_DefaultChunkSize = c.TcpConnection_DefaultChunkSize;
    r.iTcpTransport_MaxMessageLength = c.TcpTransport_MaxMessageLength;
    r.iTcpTransport_MaxChunkCount = c.TcpTransport_MaxChunkCount;
    r.bTcpStream_ExpectWriteToBlock = c.TcpStream_ExpectWriteToBlock;
    // Zero and negative values both become 0; a plain cast would turn -1 ms into about 49 days.
    r.uTcpConnection_ConnectTimeout =
        c.TcpConnection_ConnectTimeout > 0 ? static_cast<OpcUa_UInt32>(c.TcpConnection_ConnectTimeout) : 0u;
    // Clamped in the same way, with 0 telling the stack to keep its own default.
    r.uTcpConnection_MaxConsecutiveTimeouts = c.TcpConnection_MaxConsecutiveTimeouts > 0
                                                  ? static_cast<OpcUa_UInt32>(c.TcpConnection_MaxConsecutiveTimeouts)
                                                  : 0u;
}

void CStackModule::Initialize(const std::shared_ptr<CStackConfiguration>& configuration) {
    utils::TraceScope scope(L"CStackModule::Initialize", utils::TraceTagSdk);
    // Set before the stack starts, so lines it writes during its own start already reach the trace
    // service.
    g_OpcUa_P_TraceHook = &StackTraceHook;
    const std::shared_ptr<CStackConfiguration> settings = configuration ? configuration : DefaultStackConfiguration();

    std::lock_guard<std::recursive_mutex> lock(object_mutex());
    // A second call finds a count of 2 and does not start the stack again. It applies settings
    // only if some were passed, so a null configuration cannot reset a running stack to the
    // defaults.
    if (++m_initializeCount > 1) {
        utils::TraceScope again(L"CStackModule::Initialize", utils::TraceTagSdk);
        if (configuration)
            ReInitialize(configuration);
        return;
    }

    RegisterStatusCodeExtras();
    MergeKnownEncodeableTypes();

    m_platformHandle = nullptr;
    scope.call(L"OpcUa_P_Initialize\n");
    OpcUa_StatusCode status = OpcUa_P_Initialize(&m_platformHandle);
    scope.ret(L"OpcUa_P_Initialize %X\n", status);
    ThrowIfBadStatus(status, "Could not initialize platform layer.");

    FillConfiguration(*settings);

    scope.call(L"OpcUa_ProxyStub_Initialize\n");
    // Needs the platform handle from the step before. If this fails, the handle is already set,
    // and Cleanup uses it to release the platform layer.
    status = OpcUa_ProxyStub_Initialize(m_platformHandle, &m_proxyStubConfiguration);
    scope.ret(L"OpcUa_ProxyStub_Initialize %X\n", status);
    ThrowIfBadStatus(status, "Could not initialize proxy/stubs.");

    AddTypesToStack(StackDataTypeTable);
    AddTypesToStack(StackMessageTypeTable);
}

// Stores the settings under the lock but calls the stack with a local copy after this method has
// released it, so those calls do not depend on the member staying unchanged.
void CStackModule::ReInitialize(const std::shared_ptr<CStackConfiguration>& configuration) {
    utils::TraceScope scope(L"CStackModule::ReInitialize", utils::TraceTagSdk);
    if (!configuration)
        ThrowInvalidArgument("missing stack configuration");
    OpcUa_ProxyStubConfiguration record;
    bool levelChanged = false;
    {
        std::lock_guard<std::recursive_mutex> lock(object_mutex());
        const OpcUa_UInt32 oldLevel = m_proxyStubConfiguration.uProxyStub_Trace_Level;
        FillConfiguration(*configuration);
        levelChanged = oldLevel != m_proxyStubConfiguration.uProxyStub_Trace_Level;
        record = m_proxyStubConfiguration;
    }
    // The level has its own call, made only on a real change: going from 8 to a disabled trace
    // gives 0 and calls it, while 8 to 8 does not.
    if (levelChanged)
        OpcUa_Trace_ChangeTraceLevel(record.uProxyStub_Trace_Level);
    const OpcUa_StatusCode status = OpcUa_ProxyStub_ReInitialize(&record);
    // This one status is accepted without an exception; the new values are already kept in the
    // member record by then.
    if (status != OpcUa_BadInvalidState)
        ThrowIfBadStatus(status, "Could'nt ReInitialize proxy/stubs.");
}

void CStackModule::RegisterEncodeableTypes(const std::wstring& namespaceUri,
                                           const EncodeableTypeDescriptor* const* typeTable, const void* enumTable) {
    std::string uri = WideToUtf8(namespaceUri);
    std::lock_guard<std::recursive_mutex> lock(object_mutex());
    // A namespace is registered once. A second call with the same URI returns without effect, even
    // if it brings other tables.
    for (const Registration& registration : m_registrations) {
        if (registration.namespaceUri == uri)
            return;
    }
    // Only the first registration can fill the response slots, so it must be the one whose table
    // holds the service responses.
    if (m_registrations.empty() && typeTable != nullptr) {
        for (const EncodeableTypeDescriptor* const* record = typeTable; *record != nullptr; ++record) {
            const auto found = m_responseTypes.find((*record)->TypeId);
            // Writes through the stored address into the shared service record. The record keeps
            // this pointer, so the type table must live as long as the process.
            if (found != m_responseTypes.end())
                *found->second =
                    reinterpret_cast<OpcUa_EncodeableType*>(const_cast<EncodeableTypeDescriptor*>(*record));
        }
    }
    m_registrations.push_back(Registration{std::move(uri), typeTable, enumTable});
    if (typeTable != nullptr)
        AddTypesToStack(typeTable);

    // Rebuilt from scratch because adding a registration may move the strings, and a short string
    // keeps its characters inside the object itself, so the old pointers would dangle.
    m_namespaceUris.clear();
    for (Registration& registration : m_registrations)
        m_namespaceUris.push_back(registration.namespaceUri.data());
    // The array is passed without a length, so a null pointer marks its end.
    m_namespaceUris.push_back(nullptr);
    ThrowIfBadStatus(OpcUa_ProxyStub_SetNamespaceUris(m_namespaceUris.data()));
}

// Appends to the vector without clearing it, so pass an empty one: an earlier terminator would end
// the list too soon. A mask of 0x21 has bits 0 and 5 set and yields FindServers, CreateSession and
// the null. Bits without a table entry, such as 3 and 4, are ignored.
void CStackModule::InitializeServices(uint64_t serviceMask, std::vector<OpcUa_ServiceType*>& services) const {
    const ServiceTableEntry* table = GetServiceTable();
    for (int i = 0; i < ServiceTableSize; ++i) {
        if ((serviceMask & (uint64_t{1} << table[i].serviceNumber)) != 0)
            services.push_back(table[i].record);
    }
    services.push_back(nullptr);
}

void CStackModule::Uninitialize() {
    utils::TraceScope scope(L"CStackModule::Uninitialize", utils::TraceTagSdk);
    std::lock_guard<std::recursive_mutex> lock(object_mutex());
    // Surplus calls do nothing, so the count cannot fall below zero.
    if (m_initializeCount <= 0)
        return;
    // After two Initialize calls the first Uninitialize leaves the count at 1 and the stack
    // running.
    if (--m_initializeCount == 0) {
        Cleanup();
        ReleaseStatusCodeExtras();
    }
}

void CStackModule::Cleanup() {
    std::lock_guard<std::recursive_mutex> lock(object_mutex());
    // These pointers refer to strings inside the registrations, so they go first.
    m_namespaceUris.clear();
    m_registrations.clear();
    utils::TraceScope scope(L"CStackModule::Cleanup", utils::TraceTagSdk);
    // The handle doubles as the sign that there is something to stop. The layers go down in the
    // reverse order of their start, and the handle is then nulled so that a second Cleanup skips
    // this block.
    if (m_platformHandle != nullptr) {
        OpcUa_ProxyStub_Clear();
        OpcUa_P_Clean(&m_platformHandle);
        m_platformHandle = nullptr;
    }
    m_proxyStubConfiguration = OpcUa_ProxyStubConfiguration{};
}

int32_t CStackModule::GetInitializeCount() const {
    std::lock_guard<std::recursive_mutex> lock(object_mutex());
    return m_initializeCount;
}

// Goes by the handle and not by the count, so it tells whether the platform layer is up, not how
// many users there are.
bool CStackModule::IsRunning() const {
    std::lock_guard<std::recursive_mutex> lock(object_mutex());
    return m_platformHandle != nullptr;
}

// Returns a copy taken under the lock, so later changes do not show in it.
OpcUa_ProxyStubConfiguration CStackModule::GetProxyStubConfiguration() const {
    std::lock_guard<std::recursive_mutex> lock(object_mutex());
    return m_proxyStubConfiguration;
}

size_t CStackModule::GetRegistrationCount() const {
    std::lock_guard<std::recursive_mutex> lock(object_mutex());
    return m_registrations.size();
}

}  // namespace Opc::Ua
