// The OPC UA service calls behind the channel's one-time reads and writes.
// Elements of arrays go by index range; a server that refuses index ranges
// gets whole arrays read (and, where the connection text asks for it,
// patched and written back).
#include <algorithm>
#include <map>
#include <vector>

#include "framework/Trace.h"
#include "platform/com/SafeArray.h"
#include "platform/winapi/Format.h"
#include "service/core/ArrayValue.h"
#include "service/core/KorvexConnection.h"
#include "service/core/QvDASConfigMgt.h"
#include "framework/ServicePrint.h"
#include "service/core/NodeText.h"
#include "service/core/ValueConversion.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/TextOutput.h"
#include "uasdk/client/NodeMapper.h"
#include "uasdk/client/Session.h"
#include "uasdk/encoding/generated/CallMethodRequest.h"
#include "uasdk/encoding/generated/CallMethodResult.h"
#include "uasdk/encoding/generated/CallRequest.h"
#include "uasdk/encoding/generated/CallResponse.h"
#include "uasdk/encoding/generated/ReadRequest.h"
#include "uasdk/encoding/generated/ReadResponse.h"
#include "uasdk/encoding/generated/WriteRequest.h"
#include "uasdk/encoding/generated/WriteResponse.h"
#include "uasdk/base/generated/StatusCodes.h"

using namespace Opc::Ua;
using namespace Opc::Ua::Sdk::Client;

namespace QvDAS {
namespace {

constexpr int32_t kTimestampsBoth = 2;

constexpr uint32_t kMinimumCallTimeoutHint = 30000;

bool IsBad(uint32_t status) { return (status & 0x80000000u) != 0; }
bool IsGoodServiceResult(uint32_t status) { return status < 0x40000000u; }

// Every item failed until a service call says otherwise.
tagVARIABLERESULT* PrepareResults(const VariableList& variables) {
    tagVARIABLERESULT* results = AllocVariableResults(variables.size());
    for (size_t i = 0; i < variables.size(); ++i) {
        results[i].dwClientHandle = variables[i]->m_dwHandle;
        results[i].ErrorCode = E_FAIL;
    }
    return results;
}

// Frees the result array on every way out.
struct ResultsGuard {
    tagVARIABLERESULT* results;
    size_t count;
    ~ResultsGuard() { FreeResults(results, count); }
};

}  // namespace

namespace {

// Quality and time stamp of the value; false when the status is bad (the
// value then stays VT_EMPTY and the item carries no error of its own).
bool BeginResult(const CDataValue& value, tagVARIABLERESULT& result) {
    VariantClear(&result.vaData);
    const uint32_t status = value.StatusCode.GetCode();
    result.dwQuality = StatusCodeToQuality(status);
    result.ftTimeStamp = DateTimeToFILETIME(value.SourceTimestamp);
    // A bad status travels as the item's error, so the channel can name the
    // server's reason; its quality is the same either way.
    result.ErrorCode = IsBad(status) ? static_cast<HRESULT>(status) : S_OK;
    return !IsBad(status);
}

// Every element of an array or matrix (a matrix row by row, the last index
// fastest) as one SAFEARRAY: of the elements' common COM type where they
// have one, else of VARIANTs, each element in its own COM form (byte
// strings and structure bodies as byte arrays, variants of mixed types). A
// host array tag gets the server's elements, and a tag of one value takes
// the first of them. False when there is no element or an element has no
// COM form.
bool ElementsToVariant(const CVariant& value, VARIANT& out) {
    CVariant copy = value;
    const CUaArrayValue array(&copy);
    // The view copies a whole variant array for each of its elements: they
    // are taken from the array itself here.
    const auto* variants = value.GetBuiltInType() == BuiltInType_Variant
                               ? dynamic_cast<const BuiltInArray<CVariant>*>(&copy.GetContainer())
                               : nullptr;
    auto next = [&](uint32_t i, CVariant& element) {
        if (!variants)
            return array.GetElement(i, element);
        if (i >= variants->size())
            return false;
        element = (*variants)[i];
        return true;
    };
    std::vector<VARIANT> elements;
    VARTYPE type = VT_EMPTY;
    bool converted = true;
    CVariant element;
    for (uint32_t i = 0; converted && next(i, element); ++i) {
        VARIANT one;
        VariantInit(&one);
        converted = UaValueToVariant(element, one);
        if (elements.empty())
            type = one.vt;
        else if (one.vt != type)
            type = VT_VARIANT;
        elements.push_back(one);
    }
    // A scalar type shared by all; an element that is an array itself or
    // nothing at all goes into a VARIANT of its own.
    if (type == VT_EMPTY || (type & VT_ARRAY))
        type = VT_VARIANT;
    SAFEARRAY* made =
        converted && !elements.empty() ? SafeArrayCreateVector(type, 0, static_cast<ULONG>(elements.size())) : nullptr;
    for (LONG i = 0; made && i < static_cast<LONG>(elements.size()); ++i) {
        // A VARIANT goes in as the whole VARIANT and a BSTR as itself; any
        // other element by the address of its value. The value's address
        // for a VARIANT element made the copy read the value as a type and
        // fail, and the array fall back to its first element.
        void* from = type == VT_VARIANT ? static_cast<void*>(&elements[i])
                     : type == VT_BSTR  ? static_cast<void*>(elements[i].bstrVal)
                                        : static_cast<void*>(&elements[i].bVal);
        if (FAILED(SafeArrayPutElement(made, &i, from))) {
            SafeArrayDestroy(made);
            made = nullptr;
        }
    }
    for (VARIANT& e : elements)
        VariantClear(&e);
    if (!made)
        return false;
    VariantClear(&out);
    out.vt = static_cast<VARTYPE>(VT_ARRAY | type);
    out.parray = made;
    return true;
}

}  // namespace

void DataValueToResult(const CDataValue& value, tagVARIABLERESULT& result) {
    if (!BeginResult(value, result) || UaValueToVariant(value.Value, result.vaData))
        return;
    if (value.Value.GetArrayType() == 0) {
        result.ErrorCode = E_FAIL;
        return;
    }
    // Boolean, Guid, ByteString, Variant, ExtensionObject and DataValue
    // arrays and every matrix have no whole form of UaValueToVariant's:
    // their elements are given one by one.
    if (ElementsToVariant(value.Value, result.vaData))
        return;
    // An empty array has no element to give: BadIndexRangeNoData.
    CVariant copy = value.Value;
    CVariant first;
    result.ErrorCode =
        CUaArrayValue(&copy).GetElement(0, first) ? E_FAIL : static_cast<HRESULT>(StatusCodes::BadIndexRangeNoData);
}

void ElementResultAt(const CDataValue& value, uint32_t position, tagVARIABLERESULT& result) {
    if (!BeginResult(value, result))
        return;
    CVariant copy = value.Value;
    if (!CUaArrayValue(&copy).GetElementAsVariant(position, result.vaData))
        result.ErrorCode = E_FAIL;
}

void ElementResultByIndexList(const CDataValue& value, const std::vector<uint32_t>& indices,
                              tagVARIABLERESULT& result) {
    if (!BeginResult(value, result))
        return;
    CVariant copy = value.Value;
    if (!CUaArrayValue(&copy).GetElementAtAsVariant(indices, result.vaData))
        result.ErrorCode = E_FAIL;
}

void TraceVarResult(const CVariable& variable, size_t position, const tagVARIABLERESULT& result) {
    TracePrint(L"  . VarResult#%u: handle=%lu  quality=0x%lx  ErrorCode=0x%lx  Value=%ls  NodeId= %ls",
               static_cast<unsigned>(position), result.dwClientHandle, result.dwQuality, result.ErrorCode,
               VariantToText(result.vaData).c_str(), variable.ToString().c_str());
}

bool CConnection::MapNodeIdToServer(CNodeId& nodeId, uint32_t selector, std::wstring* why, bool* hostTableRead) {
    if (hostTableRead)
        *hostTableRead = true;
    if (!IsSessionActive())
        return false;
    // Namespace 0 is the OPC UA namespace in every numbering; the host's
    // tables need not name it.
    if (nodeId.GetNamespaceIndex() == 0)
        return true;
    const uint16_t hostIndex = nodeId.GetNamespaceIndex();
    std::shared_ptr<ISession> session;
    pid_t origin = 0;
    {
        const utils::ObjectLock lock(object_mutex());
        session = m_session;
        origin = m_origin;
    }
    std::wstring uri;
    try {
        HRESULT looked = E_FAIL;
        {
            // The host's numbers stand for the URIs of the project of the
            // host whose connection this is.
            const com::CallOriginScope scope(origin);
            looked = GetDASConfigMgt()->LookUpNameSpaceUri(hostIndex, selector, uri);
        }
        if (FAILED(looked)) {
            if (hostTableRead)
                *hostTableRead = false;
            if (why)
                *why = winapi::FormatW(L"the host's namespace table cannot be read (the host's namespace %u)",
                                       static_cast<unsigned>(hostIndex));
            return false;
        }
        if (uri.empty()) {
            if (why)
                *why = winapi::FormatW(L"the host's namespace table has no namespace %u",
                                       static_cast<unsigned>(hostIndex));
            return false;
        }
        session->get_NodeMapper()->MapToServer(nodeId, uri);
        return true;
    } catch (const CStatusCodeException&) {
        TraceErrorPrintf(L"MapNodeIdToServer: cannot map node Id to server's namespace. (NS:'%ls' Id: %ls)",
                         uri.c_str(), FormatNodeIdText(nodeId).c_str());
        if (why)
            *why = winapi::FormatW(L"the server has no namespace %ls (the host's namespace %u)", uri.c_str(),
                                   static_cast<unsigned>(hostIndex));
    } catch (const std::exception& e) {
        TraceErrorPrintf(L"MapNodeIdToServer: %hs", e.what());
    }
    return false;
}

bool CConnection::MapVariableNodeId(CVariable& variable) {
    // The telegram variable has no node id: its empty one has no namespace
    // to map, and trying traced an error on every connect.
    if (variable.m_bNamespaceResolved || variable.m_bTelegram)
        return true;
    CNodeId copy = variable.m_nodeId;
    std::wstring why;
    bool hostTableRead = true;
    if (MapNodeIdToServer(copy, 2, &why, &hostTableRead)) {
        variable.m_serverNamespaceIndex = copy.GetNamespaceIndex();
        variable.SetNamespaceReason(L"");
    } else {
        // Unmapped, the node stays in namespace 65535, which no server has:
        // the host's own number could name another node.
        variable.m_serverNamespaceIndex = 0xFFFF;
        variable.SetNamespaceReason(why);
    }
    // A host table that could not be read is asked again at the next use.
    variable.m_bNamespaceResolved = hostTableRead;
    return true;
}

namespace {

// A request's failure; once its connection or korvex ends, part of that end.
void TraceRequestFailure(const CRequestTask& request, const wchar_t* where) {
    if (request.m_bCutOff)
        TraceInfoPrintf(L"%ls: cut off by the end of its connection\n", where);
    else
        TraceErrorPrintf(L"%ls: an exception was caught!", where);
}

// The item error of a write that failed without the server's answer. The
// channel tells the user from it whether the write left: BadServerNotConnected
// and BadRequestInterrupted say it never did; a write that was on its way
// when its link ended carries the cause (BadTimeout, BadConnectionClosed …),
// as the server may have executed it. A status the server answered with
// stays as it is.
uint32_t UnansweredWriteStatus(bool sent, uint32_t status) {
    if (!sent)
        return StatusCodes::BadRequestInterrupted;
    // Both come before the request leaves: no channel, or none connected.
    if (status == StatusCodes::BadServerNotConnected || status == StatusCodes::BadInvalidState)
        return StatusCodes::BadServerNotConnected;
    return status;
}

void SetWriteFailure(tagVARIABLERESULT* results, size_t n, uint32_t status) {
    for (size_t i = 0; i < n; ++i) {
        results[i].ErrorCode = static_cast<HRESULT>(status);
        results[i].dwQuality = 0;
    }
}

}  // namespace

void CConnection::Read(CRequestTask& request) {
    const utils::TraceScope scope(L"CConnection::Read", L"Korvex    ");
    const VariableList& variables = request.m_variables;
    const size_t n = variables.size();
    const ResultsGuard guard{PrepareResults(variables), n};
    tagVARIABLERESULT* results = guard.results;
    try {
        if (IsSessionActive()) {
            CReadRequest request;
            request.RequestHeader.TimeoutHint = static_cast<uint32_t>(m_callTimeout);
            request.MaxAge = 0;
            request.TimestampsToReturn = kTimestampsBoth;
            for (const auto& variable : variables) {
                MapVariableNodeId(*variable);
                CReadValueId item;
                // An unmapped namespace stays 65535, which the server
                // refuses: the host's own index could name another node.
                item.NodeId = variable->ServerNodeId();
                item.AttributeId = AttributeIds::Value;
                item.IndexRange = variable->IndexRangeText();
                request.NodesToRead.push_back(item);
            }
            std::shared_ptr<CReadResponse> response = ServiceSetAttribute()->Read(request);
            if (response && IsGoodServiceResult(response->ResponseHeader.ServiceResult) &&
                response->Results.size() == n) {
                std::map<size_t, std::shared_ptr<CVariable>> wholeArrays;
                for (size_t i = 0; i < n; ++i) {
                    const CDataValue& value = response->Results[i];
                    const uint32_t status = value.StatusCode.GetCode();
                    if (variables[i]->m_indices.empty())
                        DataValueToResult(value, results[i]);
                    else if (status == StatusCodes::BadIndexRangeNoData || status == StatusCodes::BadNotSupported ||
                             status == StatusCodes::BadNotImplemented)
                        wholeArrays[i] = variables[i];
                    else
                        ElementResultAt(value, 0, results[i]);
                }
                if (!wholeArrays.empty())
                    ReadFromEntireArray(wholeArrays, results);
            }
        }
    } catch (...) {
        TraceRequestFailure(request, L"CConnection::Read");
    }
    for (size_t i = 0; i < n; ++i)
        AttachNamespaceReason(*variables[i], results[i]);
    try {
        if (request.Claim())
            Fire_OnReadComplete(request.m_dwTransactionId, static_cast<DWORD>(n), results);
    } catch (...) {
        TraceErrorPrintf(L"CConnection::Read: an exception was caught while firing callback!");
    }
}

namespace {

// One whole-value Read entry per node, however many elements of it are
// asked for; positions by node.
void CreateArrayReadRequest(const std::map<size_t, std::shared_ptr<CVariable>>& variables, int32_t callTimeout,
                            CReadRequest& request, std::map<CNodeId, size_t>& positions) {
    const utils::TraceScope scope(L"CConnection::CreateArrayReadRequest", L"Korvex    ");
    request.RequestHeader.TimeoutHint = static_cast<uint32_t>(callTimeout);
    request.MaxAge = 0;
    request.TimestampsToReturn = kTimestampsBoth;
    for (const auto& [position, variable] : variables) {
        const CNodeId id = variable->ServerNodeId();
        if (positions.count(id) != 0)
            continue;
        CReadValueId item;
        item.NodeId = id;
        item.AttributeId = AttributeIds::Value;
        positions[id] = request.NodesToRead.size();
        request.NodesToRead.push_back(item);
    }
}

}  // namespace

void CConnection::ReadFromEntireArray(const std::map<size_t, std::shared_ptr<CVariable>>& variables,
                                      tagVARIABLERESULT* results) {
    const ServiceTraceScope scope(L"CConnection::ReadFromEntireArray");
    try {
        CReadRequest request;
        std::map<CNodeId, size_t> positions;
        CreateArrayReadRequest(variables, m_callTimeout, request, positions);
        std::shared_ptr<CReadResponse> response = ServiceSetAttribute()->Read(request);
        if (response && IsGoodServiceResult(response->ResponseHeader.ServiceResult) &&
            response->Results.size() == static_cast<size_t>(request.NodesToRead.size())) {
            for (size_t i = 0; i < response->Results.size(); ++i)
                TracePrint(L"  Array#%lu: status=0x%lx  NodeId=%ls\n", static_cast<DWORD>(i),
                           response->Results[i].StatusCode.GetCode(),
                           FormatNodeIdText(request.NodesToRead[i].NodeId).c_str());
            for (const auto& [position, variable] : variables) {
                const CDataValue& value = response->Results[positions[variable->ServerNodeId()]];
                ElementResultByIndexList(value, variable->m_indices, results[position]);
                TraceVarResult(*variable, position, results[position]);
            }
        } else {
            TraceErrorPrintf(L"CConnection::ReadFromEntireArray: cannot read array value(s). (status=0x%lx)",
                             response ? response->ResponseHeader.ServiceResult : StatusCodes::BadUnexpectedError);
        }
    } catch (...) {
        TraceErrorPrintf(L"CConnection::ReadFromEntireArray: an exception was caught!");
    }
    TracePrint(L"  CConnection::ReadFromEntireArray: nVars=%u  \n", static_cast<unsigned>(variables.size()));
}

void CConnection::Write(CRequestTask& task) {
    const ServiceTraceScope scope(L"CConnection::Write");
    const VariableList& variables = task.m_variables;
    const std::vector<CDataValue>& values = task.m_values;
    const size_t n = variables.size();
    const ResultsGuard guard{PrepareResults(variables), n};
    tagVARIABLERESULT* results = guard.results;
    bool sent = false;
    try {
        if (!IsSessionActive() || values.size() != n) {
            SetWriteFailure(results, n, StatusCodes::BadServerNotConnected);
        } else {
            CWriteRequest request;
            request.RequestHeader.TimeoutHint = static_cast<uint32_t>(m_callTimeout);
            for (size_t i = 0; i < n; ++i) {
                const CVariable& variable = *variables[i];
                MapVariableNodeId(*variables[i]);
                CWriteValue item;
                item.NodeId = variable.ServerNodeId();
                item.AttributeId = AttributeIds::Value;
                item.IndexRange = variable.IndexRangeText();
                item.Value = values[i];
                if (!variable.m_indices.empty() &&
                    !ScalarToIndexRangeValue(static_cast<uint32_t>(variable.m_indices.size()), values[i].Value,
                                             item.Value.Value))
                    item.Value.Value.Clear();
                request.NodesToWrite.push_back(item);
            }
            const std::shared_ptr<ISvcSetAttribute> attributes = ServiceSetAttribute();
            // Marked before the answer is checked: a stop that answers the
            // request meanwhile then names its outcome unknown, and one that
            // answered it already keeps it from being sent.
            task.m_bSent = true;
            if (task.Answered())
                return;
            sent = true;
            std::shared_ptr<CWriteResponse> response = attributes->Write(request);
            if (response && IsGoodServiceResult(response->ResponseHeader.ServiceResult) &&
                response->Results.size() == n) {
                std::map<size_t, std::shared_ptr<CVariable>> wholeArrays;
                for (size_t i = 0; i < n; ++i) {
                    const uint32_t status = response->Results[i].GetCode();
                    results[i].dwQuality = StatusCodeToQuality(status);
                    // A refusal keeps the server's status for the channel.
                    results[i].ErrorCode = IsBad(status) ? static_cast<HRESULT>(status) : S_OK;
                    if (IsBad(status) && !variables[i]->m_indices.empty() &&
                        (status == StatusCodes::BadIndexRangeNoData || status == StatusCodes::BadIndexRangeInvalid ||
                         status == StatusCodes::BadNotSupported || status == StatusCodes::BadNotImplemented ||
                         status == StatusCodes::BadWriteNotSupported))
                        wholeArrays[i] = variables[i];
                }
                bool writeWithoutIndex = false;
                {
                    const utils::ObjectLock lock(object_mutex());
                    writeWithoutIndex = m_writeWithoutIndex;
                }
                if (!wholeArrays.empty() && writeWithoutIndex)
                    ReadAndUpdateEntireArray(wholeArrays, values, results);
            } else if (response && IsBad(response->ResponseHeader.ServiceResult)) {
                SetWriteFailure(results, n, response->ResponseHeader.ServiceResult);
            }
        }
    } catch (const CStatusCodeException& e) {
        TraceRequestFailure(task, L"  CConnection::Write");
        SetWriteFailure(results, n, UnansweredWriteStatus(sent, e.GetStatusCode()));
    } catch (...) {
        TraceRequestFailure(task, L"  CConnection::Write");
        SetWriteFailure(results, n, sent ? StatusCodes::BadCommunicationError : StatusCodes::BadRequestInterrupted);
    }
    try {
        if (task.Claim())
            Fire_OnWriteComplete(task.m_dwTransactionId, static_cast<DWORD>(n), results);
    } catch (...) {
        TraceErrorPrintf(L"CConnection::Write: an exception was caught while firing callback!");
    }
}

void CConnection::FailRequest(CRequestTask& request) {
    if (!request.Claim())
        return;
    const size_t n = request.m_variables.size();
    const ResultsGuard guard{PrepareResults(request.m_variables), n};
    try {
        if (request.m_write) {
            // Korvex stops: a write already on its way may still be executed.
            SetWriteFailure(guard.results, n,
                            request.m_bSent ? StatusCodes::BadShutdown : StatusCodes::BadRequestInterrupted);
            Fire_OnWriteComplete(request.m_dwTransactionId, static_cast<DWORD>(n), guard.results);
        } else {
            Fire_OnReadComplete(request.m_dwTransactionId, static_cast<DWORD>(n), guard.results);
        }
    } catch (...) {
        TraceErrorPrintf(L"CConnection::FailRequest: an exception was caught while firing callback!");
    }
}

// Reads each array whole, replaces the elements and writes it back whole.
// A write by another client between the read and the write is lost: hosts
// rely on this form for servers without index ranges, so it stays.
void CConnection::ReadAndUpdateEntireArray(const std::map<size_t, std::shared_ptr<CVariable>>& variables,
                                           const std::vector<CDataValue>& values, tagVARIABLERESULT* results) {
    const ServiceTraceScope scope(L"CConnection::ReadAndUpdateEntireArray");
    const size_t count = variables.size();
    try {
        CReadRequest readRequest;
        std::map<CNodeId, size_t> positions;
        CreateArrayReadRequest(variables, m_callTimeout, readRequest, positions);
        std::shared_ptr<CReadResponse> read = ServiceSetAttribute()->Read(readRequest);
        if (!read || !IsGoodServiceResult(read->ResponseHeader.ServiceResult) ||
            read->Results.size() != static_cast<size_t>(readRequest.NodesToRead.size())) {
            TraceErrorPrintf(L"CConnection::ReadAndUpdateEntireArray: cannot read array value(s). (status=0x%lx)",
                             read ? read->ResponseHeader.ServiceResult : StatusCodes::BadUnexpectedError);
        } else {
            for (size_t i = 0; i < read->Results.size(); ++i)
                TracePrint(L"  Read array#%lu: status=0x%lx  NodeId=%ls\n", static_cast<DWORD>(i),
                           read->Results[i].StatusCode.GetCode(),
                           FormatNodeIdText(readRequest.NodesToRead[i].NodeId).c_str());
            std::map<size_t, std::shared_ptr<CVariable>> patched;
            for (const auto& [k, variable] : variables) {
                CDataValue& array = read->Results[positions[variable->ServerNodeId()]];
                if (IsBad(array.StatusCode.GetCode()))
                    continue;
                array.SourceTimestamp = values[k].SourceTimestamp;
                array.StatusCode = values[k].StatusCode;
                if (!CUaArrayValue(&array.Value).SetElementAt(variable->m_indices, values[k].Value)) {
                    results[k].ErrorCode = E_INVALIDARG;
                    results[k].dwQuality = 0;
                    continue;
                }
                patched[k] = variable;
            }
            if (!patched.empty()) {
                CWriteRequest writeRequest;
                writeRequest.RequestHeader.TimeoutHint = static_cast<uint32_t>(m_callTimeout);
                for (size_t i = 0; i < read->Results.size(); ++i) {
                    CWriteValue item;
                    if (!IsBad(read->Results[i].StatusCode.GetCode())) {
                        item.NodeId = readRequest.NodesToRead[i].NodeId;
                        item.AttributeId = AttributeIds::Value;
                        item.Value = read->Results[i];
                    }
                    writeRequest.NodesToWrite.push_back(item);
                }
                std::shared_ptr<CWriteResponse> written = ServiceSetAttribute()->Write(writeRequest);
                if (written && IsGoodServiceResult(written->ResponseHeader.ServiceResult) &&
                    written->Results.size() == static_cast<size_t>(writeRequest.NodesToWrite.size())) {
                    for (size_t i = 0; i < written->Results.size(); ++i)
                        TracePrint(L"  Write array#%lu: status=0x%lx  NodeId=%ls\n", static_cast<DWORD>(i),
                                   written->Results[i].GetCode(),
                                   FormatNodeIdText(writeRequest.NodesToWrite[i].NodeId).c_str());
                    for (const auto& [k, variable] : patched) {
                        const uint32_t status = written->Results[positions[variable->ServerNodeId()]].GetCode();
                        results[k].dwQuality = StatusCodeToQuality(status);
                        if (!IsBad(status))
                            results[k].ErrorCode = S_OK;
                        TraceVarResult(*variable, k, results[k]);
                    }
                } else {
                    TraceErrorPrintf(
                        L"CConnection::ReadAndUpdateEntireArray: cannot write array value(s). "
                        L"(status=0x%lx)",
                        written ? written->ResponseHeader.ServiceResult : StatusCodes::BadUnexpectedError);
                }
            }
        }
    } catch (...) {
        TraceErrorPrintf(L"CConnection::ReadAndUpdateEntireArray: an exception was caught!");
    }
    TracePrint(L" CConnection::ReadAndUpdateEntireArray: nVars=%u  \n", static_cast<unsigned>(count));
}

uint32_t CallServerMethod(ISvcSetMethod& methods, int32_t callTimeout, const CNodeId& objectId, const CNodeId& methodId,
                          const std::vector<CVariant>& inputArguments) {
    CCallRequest request;
    // Methods such as a condition refresh may take the server a while: the
    // hint is never below 30 s, and a time-out the text sets higher wins.
    request.RequestHeader.TimeoutHint = std::max(static_cast<uint32_t>(callTimeout), kMinimumCallTimeoutHint);
    CCallMethodRequest call;
    call.ObjectId = objectId;
    call.MethodId = methodId;
    call.InputArguments.assign(inputArguments.begin(), inputArguments.end());
    request.MethodsToCall.push_back(call);
    std::shared_ptr<CCallResponse> response = methods.Call(request);
    if (!response || response->Results.empty())
        return StatusCodes::BadUnexpectedError;
    return response->Results[0].StatusCode;
}

uint32_t CConnection::Call(const CNodeId& objectId, const CNodeId& methodId,
                           const std::vector<CVariant>& inputArguments) {
    TracePrint(L"> CConnection::Call: objectId=%ls  methodId=%ls", FormatNodeIdText(objectId).c_str(),
               FormatNodeIdText(methodId).c_str());
    uint32_t status = 0;
    std::shared_ptr<ISession> session;
    int32_t callTimeout = 0;
    {
        const utils::ObjectLock lock(object_mutex());
        session = m_session;
        callTimeout = m_callTimeout;
    }
    try {
        // The alarm side may ask before the first session exists or after
        // the connection was deactivated.
        if (!session)
            throw CStatusCodeException(StatusCodes::BadServerNotConnected, "CConnection::Call: no session.");
        std::shared_ptr<ISvcSetMethod> methods = session->get_SvcSetMethod();
        status = methods ? CallServerMethod(*methods, callTimeout, objectId, methodId, inputArguments)
                         : StatusCodes::BadUnexpectedError;
    } catch (const CStatusCodeException& e) {
        status = e.GetStatusCode();
        TraceErrorPrintf(L"CConnection::Call: an OPC UA exception was caught! (StatusCode=0x%lx) ",
                         static_cast<unsigned long>(status));
    }
    TracePrint(L"< CConnection::Call: status=0x%02lx", static_cast<unsigned long>(status));
    return status;
}

}  // namespace QvDAS
