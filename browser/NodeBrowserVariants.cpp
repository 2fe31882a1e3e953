/*
 * Lists the nodes of an OPC UA server as property objects: folders and tags of instances, array
 * elements, object types with their members, and event notifiers with filter fields. Each public
 * call clears or sets the members describing the current run, looks in a cache where it has one,
 * and browses on a miss. References found by a browse pass through a GetObjectValues override,
 * which filters them, builds the objects and fills the caller's list. Results are appended, so a
 * list may already hold entries. Because run state such as the type path lives in members, two
 * calls must not overlap on one browser object.
 */
#include "browser/NodeBrowserVariants.h"

#include "browser/BrowserTrace.h"
#include "framework/Trace.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/generated/BrowseResult.h"
#include "uasdk/encoding/generated/ReadResponse.h"
#include "uasdk/encoding/generated/ReferenceDescription.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace QvUaBrowser {

using Opc::Ua::CBrowseResult;
using Opc::Ua::CByteString;
using Opc::Ua::CNodeId;
using Opc::Ua::CReferenceDescription;
using Opc::Ua::CStatusCodeException;

namespace {

// Exact comparison with FolderType in namespace 0, so a node whose type definition is a subtype of
// FolderType does not match and is handled as an ordinary object.
bool IsFolderTypeDefinition(const CReferenceDescription& reference) {
    return reference.TypeDefinition.GetNodeId() == CNodeId(0, NodeIds::FolderType);
}

}  // namespace

// ---------------------------------------------------------------------------
// Instance browser

std::shared_ptr<CPropertyValues2> COpcUaInstanceBrowser::CreatePropertyValues() {
    return std::make_shared<CTagValues>();
}

// The kind depends on the node class and on whether the node is browsed as part of a structure. A
// variable gives 3 inside a structure and 1 outside. An object gives 4 only when it is a structure
// member and m_objectKind is none of 1, 3 and 8: with m_objectKind 5 a member object gives 4, with
// m_objectKind 3 it gives 2. Other node classes give 2.
int32_t COpcUaInstanceBrowser::GetPropertyKind(const CReferenceDescription& reference, int32_t flags) {
    const bool member = (flags & kFlagStructureMember) != 0;
    if (reference.NodeClass == 2)
        return member ? 3 : 1;
    if (reference.NodeClass == 1)
        return member && m_objectKind != 1 && m_objectKind != 3 && m_objectKind != 8 ? 4 : 2;
    return 2;
}

bool COpcUaInstanceBrowser::IsTagCached(const std::wstring& nodeText, PropertyList* list, CacheEntry& entry) {
    return GetTagCache(nodeText, list, entry);
}

// The mask 1 restricts the listing to nodes of class Object, so variables are left out here.
HRESULT COpcUaInstanceBrowser::GetOpcFolderObjects(std::wstring nodeText, PropertyList* list) {
    return FolderObjects(nodeText, 1, list);
}

// Shared by the plain folder listing, which passes mask 1, and the extension browser, which passes
// 255. Exceptions end here: both handlers trace and fall through to kBrowseFailed, so callers need
// to check only the result.
HRESULT COpcUaInstanceBrowser::FolderObjects(const std::wstring& nodeText, uint32_t nodeClassMask, PropertyList* list) {
    utils::TraceScope scope(L"COpcUaInstanceBrowser::GetOpcFolderObjects", TraceTagBrowser);
    const wchar_t* url = m_settings.Url.c_str();
    try {
        // Leftovers from an earlier browse must go before the new one starts: delivered nodes
        // would otherwise count as already seen, and old path texts would be carried into the new
        // objects.
        m_deliveredNodes.clear();
        m_typePath.clear();
        m_displayPath.clear();
        m_typeNamespace.clear();
        const CNodeId nodeId = ConvertStringToNodeId(nodeText);
        // FindNodeInfo takes flags by reference and so can adjust them for this node before they
        // steer the browse. If it leaves them alone, they stay 0.
        int32_t flags = 0;
        FindNodeInfo(nodeId, flags);
        // RemoveFromCache sets this switch to true; each folder browse turns it off again before
        // it starts.
        m_useNodeCacheDirectly = false;
        const HRESULT hr =
            BrowseOpcUaObjects(nodeId, CNodeId(0, NodeIds::HierarchicalReferences), nodeClassMask, 10000, flags, list);
        utils::TraceInfo(L"COpcUaInstanceBrowser::GetOpcFolderObjects(%ls): For Node: [%ls] returning %d Folders.", url,
                         nodeText.c_str(), list ? static_cast<int>(list->size()) : 0);
        m_deliveredCount = 0;
        return hr;
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaNodeBrowser::GetOpcFolderObjects(%ls): Exception: %hs (Status code = 0x%08X).", url,
                          e.what(), e.GetStatusCode());
    } catch (...) {
        utils::TraceError(L"COpcUaNodeBrowser::GetOpcFolderObjects(%ls): An unhandled exception was caught!", url);
    }
    return kBrowseFailed;
}

// The first argument is ignored: the node comes from the parent's id text. The array dimensions
// are read from the server and one tag is made per element, copying type, access and sampling data
// from the parent rather than reading each element. Status code exceptions become kBrowseFailed;
// other exception types pass through to the caller.
HRESULT COpcUaInstanceBrowser::GetOpcArrayElements(std::wstring, std::shared_ptr<CPropertyValues2> parent,
                                                   PropertyList* list) {
    const wchar_t* url = m_settings.Url.c_str();
    if (!parent) {
        utils::TraceError(
            L"COpcUaInstanceBrowser::GetOpcArrayElements(%ls): Input OPC_UA_PROPERTY_COLLECTION is null. "
            L"Returning %d Tags.",
            url, 0);
        return kBrowseFailed;
    }
    const std::wstring nodeText = parent->GetIdText();
    utils::TraceScope scope(L"COpcUaInstanceBrowser::GetOpcArrayElements", TraceTagBrowser);
    CacheEntry entry;
    if (GetTagCache(nodeText, list, entry))
        return kBrowseOk;
    HRESULT hr = kBrowseOk;
    try {
        const CNodeId nodeId = ConvertStringToNodeId(nodeText);
        // Attribute 16 holds the array dimensions. They are accepted only from a good result that
        // contains a one-dimensional UInt32 array; in every other case dimensions stays empty,
        // which is treated as an error below.
        std::shared_ptr<Opc::Ua::CReadResponse> response;
        std::vector<uint32_t> dimensions;
        if (ReadSingleNodeAttributes(nodeId, {16}, response) && response && !response->Results.empty() &&
            response->Results[0].StatusCode.IsGood()) {
            const Opc::Ua::CVariant& value = response->Results[0].Value;
            if (value.GetBuiltInType() == 7 && value.GetArrayType() == Opc::Ua::ArrayKind_Array)
                dimensions.assign(value.GetUInt32Array().begin(), value.GetUInt32Array().end());
        }
        // The element count is the product of all dimensions, kept in 64 bits: {2, 3} gives 1 * 2
        // * 3 = 6 elements. No dimensions start the product at 0, and a single dimension of 0 also
        // brings it to 0, so both cases end in the exception, which the handler below turns into
        // kBrowseFailed.
        uint64_t count = dimensions.empty() ? 0 : 1;
        for (uint32_t d : dimensions)
            count *= d;
        if (count == 0)
            throw CStatusCodeException(Opc::Ua::StatusCodes::BadNodeIdInvalid);
        std::wstring address = parent->GetAddress();
        // Everything after the last semicolon is dropped while the semicolon itself stays, so
        // "a;b" becomes "a;". The element part is then appended to this prefix. An address without
        // a semicolon is used whole.
        const size_t semicolon = address.rfind(L';');
        if (semicolon != std::wstring::npos)
            address = address.substr(0, semicolon + 1);
        // Access levels and the sampling interval exist only on CTagValues. For a parent of
        // another type the cast gives null and the elements keep their defaults for these three
        // values.
        auto parentTag = std::dynamic_pointer_cast<CTagValues>(parent);
        PropertyList found;
        for (uint64_t i = 0; i < count && !IsCancelled(); ++i) {
            const std::wstring index = GetArrayIndexText(dimensions, static_cast<uint32_t>(i), false);
            auto element = std::make_shared<CTagValues>();
            element->SetDataType(parent->GetDataType());
            element->SetKind(1);
            element->SetName(parent->GetName() + index);
            element->SetAddress(address + L"-1\"," + index);
            // The index goes in front of the parent's id, separated by a semicolon, so the
            // elements get distinct ids although they share the parent's node ids.
            element->SetIdText(index + L";" + nodeText);
            element->SetNodeIds(parent->GetNodeIds());
            element->SetStructureTypeId(MakeTypePath(parent->GetName() + index));
            element->SetDisplayPath(MakeDisplayPath(parent->GetName() + index));
            element->SetNamespace(parent->GetNamespace());
            element->SetOpcUaDataType(parent->GetOpcUaDataType());
            if (parentTag) {
                element->SetAccessLevel(parentTag->GetAccessLevel());
                element->SetUserAccessLevel(parentTag->GetUserAccessLevel());
                element->SetMinimumSamplingInterval(parentTag->GetMinimumSamplingInterval());
            }
            // The values copied above are all the element needs, so it is marked as filled and no
            // load has to follow.
            element->SetFilledWithoutLoading(true);
            element->SetBrowser(shared_from_this());
            found.push_back(element);
            if (list)
                list->push_back(element);
            ReportProgress();
        }
        // entry can be null, as GetTagCache leaves it untouched for an empty node text. An entry
        // that is already complete is not overwritten.
        if (entry && !entry->Complete) {
            entry->Values = found;
            entry->Complete = true;
        }
        utils::TraceInfo(L"COpcUaInstanceBrowser::GetOpcArrayElements(%ls): For Node: [%ls] returning %d Tags.", url,
                         nodeText.c_str(), list ? static_cast<int>(list->size()) : 0);
    } catch (const CStatusCodeException& e) {
        utils::TraceError(
            L"COpcUaInstanceBrowser::GetOpcArrayElements(%ls): Node: [%ls], Exception: %hs (Status code "
            L"= 0x%08X).",
            url, nodeText.c_str(), e.what(), e.GetStatusCode());
        hr = kBrowseFailed;
    }
    return hr;
}

// ---------------------------------------------------------------------------
// Extension browser

HRESULT COpcUaExtBrowser::GetOpcFolderObjects(std::wstring nodeText, PropertyList* list) {
    utils::TraceScope scope(L"COpcUaExtBrowser::GetOpcFolderObjects", TraceTagBrowser);
    // An empty node text has no cache key, so it goes straight to the browse.
    if (!nodeText.empty()) {
        auto found = m_subNodeCache.find(nodeText);
        if (found != m_subNodeCache.end() && found->second.first && found->second.first->Complete) {
            if (list)
                list->insert(list->end(), found->second.first->Values.begin(), found->second.first->Values.end());
            utils::TraceInfo(L"<--COpcUaExtBrowser::GetOpcFolderObjects : Cache exists, Returning values from cache.");
            return kBrowseOk;
        }
    }
    // 255 sets the low eight bits and so admits each node class from 1 to 128, not just objects as
    // in the instance browser.
    return FolderObjects(nodeText, 255, list);
}

// There are three outcomes. A complete pair appends its tags to the list and returns true. An
// incomplete pair returns false but hands out its existing tag entry, so the caller can fill it. A
// missing pair, or one with an empty half, returns false with a fresh entry that is not inserted
// into the map here. For an empty node text, entry is left as the caller passed it, which is why
// callers test it for null.
bool COpcUaExtBrowser::GetTagCache(const std::wstring& nodeText, PropertyList* list, CacheEntry& entry) {
    if (nodeText.empty())
        return false;
    auto found = m_subNodeCache.find(nodeText);
    if (found == m_subNodeCache.end() || !found->second.first || !found->second.second) {
        entry = std::make_shared<OpcUaPropertyValue>();
        return false;
    }
    entry = found->second.second;
    // The completeness of both halves is judged by the first one; the flag of the tag entry
    // returned here is not consulted.
    if (!found->second.first->Complete)
        return false;
    if (list)
        list->insert(list->end(), entry->Values.begin(), entry->Values.end());
    return true;
}

// Gives the object last stored as the owner of this node's cache pair, which GetObjectValues
// refreshes when it meets the node again. Null means that nothing is cached or that no owner was
// set yet.
std::shared_ptr<CPropertyValues2> COpcUaExtBrowser::GetNodeCache(const std::wstring& nodeText) {
    if (nodeText.empty())
        return nullptr;
    auto found = m_subNodeCache.find(nodeText);
    if (found == m_subNodeCache.end() || !found->second.first)
        return nullptr;
    return found->second.first->Owner;
}

// Drops one node from the caches. For an ordinary node just its own entries go, and its children
// stay cached. For m_protectedNode the entries of its direct children are removed as well, while
// its own record in m_nodeCache is kept. The text is taken by value, so it stays valid even if the
// object it came from is destroyed on the way.
void COpcUaExtBrowser::RemoveFromCache(std::wstring nodeText) {
    m_useNodeCacheDirectly = true;
    auto found = m_subNodeCache.find(nodeText);
    if (found != m_subNodeCache.end()) {
        if (nodeText != m_protectedNode) {
            m_subNodeCache.erase(found);
        } else {
            // The copied pair holds shared ownership of the child list, so the list can still be
            // walked after the map entry is gone. Erasing before the recursion also keeps the
            // iterator from being used after nested calls have changed the map.
            const auto entry = found->second;
            m_subNodeCache.erase(found);
            if (entry.first) {
                for (const auto& object : entry.first->Values) {
                    // A child carrying the same id as its parent is skipped, since that entry has
                    // just been removed.
                    if (object && object->GetIdText() != nodeText)
                        RemoveFromCache(object->GetIdText());
                }
            }
        }
    }
    if (!m_nodeCache.empty() && nodeText != m_protectedNode)
        m_nodeCache.erase(nodeText);
}

// Picks the builder by node class. Variables alone receive the read response and readIndex,
// because attributes are taken from the response for them only. A null return means the class is
// neither Object nor Variable, and GetObjectValues then skips the reference.
std::shared_ptr<CPropertyValues2> COpcUaExtBrowser::GetNodePropertyValue(const CReferenceDescription& reference,
                                                                         const Opc::Ua::CReadResponse* readResponse,
                                                                         int32_t& readIndex, int32_t flags) {
    if (reference.NodeClass == 1)
        return IsFolderTypeDefinition(reference) ? GetFolderPropertyValue(reference, flags)
                                                 : GetObjectPropertyValue(reference, flags);
    if (reference.NodeClass == 2)
        return GetVariablePropertyValue(reference, readResponse, readIndex, flags);
    return nullptr;
}

// Attributes for the whole browse result are read in one request, then the references are walked
// in the same order. This keeps readIndex in step with the response, so the order of References
// must not change in between.
void COpcUaExtBrowser::GetObjectValues(const CNodeId&, const CBrowseResult& result, uint32_t nodeClassMask,
                                       PropertyList* list, PropertyList* secondList, int32_t flags) {
    utils::TraceScope scope(L"COpcUaExtBrowser::GetObjectValues", TraceTagBrowser);
    const wchar_t* url = m_settings.Url.c_str();
    std::shared_ptr<Opc::Ua::CReadResponse> response;
    ReadMultipleNodeAttributes(result, response);
    // -1 stands for no result consumed yet.
    int32_t readIndex = -1;
    for (const CReferenceDescription& reference : result.References) {
        if (IsCancelled()) {
            utils::TraceInfo(L"COpcUaExtBrowser::GetObjectValues(%ls): Browse has been 'Canceled' by user.", url);
            break;
        }
        if (IsNodeIdMapped(reference) || (static_cast<uint32_t>(reference.NodeClass) & nodeClassMask) == 0) {
            utils::TraceError(
                L"COpcUaExtBrowser::GetObjectValues(%ls): Duplicate Node <or> Requested for 'Object' "
                L"but, received 'Variable' or vice versa.",
                url);
            // A skipped variable still owns three results in the response, so the index has to
            // move past them; otherwise the next variable would receive this one's attributes.
            // Skipping the first variable takes readIndex from -1 to 2, leaving index 3 as the
            // next unused result. Objects own no results and leave it unchanged.
            if (reference.NodeClass == 2)
                readIndex += 3;
            continue;
        }
        std::shared_ptr<CPropertyValues2> object = GetNodePropertyValue(reference, response.get(), readIndex, flags);
        if (!object)
            continue;
        object->SetBrowser(shared_from_this());
        const CNodeId& nodeId = reference.NodeId.GetNodeId();
        bool folder = false;
        if (reference.NodeClass == 1) {
            folder = IsFolderType(nodeId);
            object->SetTypeText(folder ? 2 : -1);
        }
        // With kFlagAllClasses set, everything that is not a folder goes to the second list as a
        // tag copy. A folder does so only when m_objectKind is 1, 2, 3, 4 or 8; with m_objectKind
        // 5, for example, it stays a folder and goes to the first list. Without the flag nothing
        // is copied.
        const bool tagCopy = (flags & kFlagAllClasses) && (!folder || m_objectKind == 1 || m_objectKind == 2 ||
                                                           m_objectKind == 3 || m_objectKind == 4 || m_objectKind == 8);
        if (tagCopy && !CanImportTag(reference)) {
            // Left out alone: the other tags are listed.
        } else if (tagCopy) {
            // A tag request lists each node once, as its tag copy.
            auto copy = std::dynamic_pointer_cast<CTagValues>(object)
                            ? std::make_shared<CTagValues>(*std::dynamic_pointer_cast<CTagValues>(object))
                            : std::make_shared<CTagValues>(static_cast<const CPropertyValues2&>(*object));
            copy->SetTypeText(8);
            copy->SetNameComposed(true);
            copy->SetBrowser(shared_from_this());
            if (secondList)
                secondList->push_back(copy);
        } else if (list) {
            list->push_back(object);
        }
        // If this node already has a cache pair from an earlier browse, its owner is pointed at
        // the new object, so that GetNodeCache does not return the older one.
        auto cached = m_subNodeCache.find(ConvertNodeIdToString(nodeId));
        if (cached != m_subNodeCache.end() && cached->second.first && cached->second.second)
            cached->second.first->Owner = object;
        // Reached also for tags that CanImportTag turned down: they are missing from the lists but
        // still cached.
        CacheNodeValues(reference, object);
        ReportProgress();
    }
}

// ---------------------------------------------------------------------------
// Type browser

std::shared_ptr<CPropertyValues2> COpcUaTypeBrowser::CreatePropertyValues() {
    return std::make_shared<CTagTypeValues>();
}

// Object types give 5, variables 6 and everything else 7, regardless of the flags.
int32_t COpcUaTypeBrowser::GetPropertyKind(const CReferenceDescription& reference, int32_t) {
    if (reference.NodeClass == 8)
        return 5;
    return reference.NodeClass == 2 ? 6 : 7;
}

// The key joins the node text and m_firstText, so members of one type listed under different path
// texts are cached apart. GetOpcTypeTags must therefore set m_firstText before it asks; with "i=5"
// and "Pump" the key is "i=5Pump".
bool COpcUaTypeBrowser::IsTagCached(const std::wstring& nodeText, PropertyList* list, CacheEntry& entry) {
    return GetTagCache(nodeText + m_firstText, list, entry);
}

// Tells whether a member with the same id was already met in this run. The first one is registered
// and reported as new; later ones are attached to it as duplicates and reported as mapped. The id
// is the structure type id, or the browse name text when that is empty. Objects that are not
// CTagTypeValues are not tracked and count as new.
bool COpcUaTypeBrowser::IsPropertyMapped(const std::shared_ptr<CPropertyValues2>& object) {
    auto member = std::dynamic_pointer_cast<CTagTypeValues>(object);
    if (!member)
        return false;
    // The member's TAG_ID, taken without a server read.
    const std::wstring id =
        member->GetStructureTypeId().empty() ? member->GetBrowseNameText() : member->GetStructureTypeId();
    auto found = m_members.find(id);
    if (found == m_members.end()) {
        m_members.emplace(id, member);
        return false;
    }
    if (auto first = std::dynamic_pointer_cast<CTagTypeValues>(found->second))
        first->AttachDuplicate(member);
    utils::TraceInfo(L"COpcUaTypeBrowser::IsPropertyMapped: Mapped property found for ID = %ls with Address = [%ls].",
                     id.c_str(), member->GetAddress().c_str());
    return true;
}

// Builds the entry for a type from its reference alone. A status code exception is traced and
// swallowed, so the result is never null but may be only partly filled.
std::shared_ptr<CPropertyValues2> COpcUaTypeBrowser::CreateOpcType(const CReferenceDescription& type) {
    auto object = std::make_shared<CTagTypeValues>();
    try {
        object->SetKind(5);
        // The browse name is kept with its namespace index: index 2 and name "Pump" give "2:Pump".
        object->SetBrowseName(std::to_wstring(type.BrowseName.GetNamespaceIndex()) + L":" + type.BrowseName.GetName());
        const CNodeId& nodeId = type.NodeId.GetNodeId();
        object->SetNodeIds({nodeId});
        object->SetIdText(ConvertNodeIdToString(nodeId));
        object->SetName(type.DisplayName.GetText());
        object->SetNodeClass(GetNodeClassText(type.NodeClass));
        object->SetNamespace(GetNamespaceText(nodeId.GetNamespaceIndex()));
        object->SetStructureTypeNamespace(GetNamespaceText(nodeId.GetNamespaceIndex()));
        object->SetAddress(GetAddress(nodeId, 0, -1));
        // A type is the root of its own members, so both its path texts are empty.
        object->SetStructureTypeId(L"");
        object->SetDisplayPath(L"");
        object->SetMemberTexts(type.BrowseName.GetName(), type.DisplayName.GetText());
        object->SetBrowser(shared_from_this());
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaNodeBrowser::CreateOpcType(%ls): Exception: %hs (Status code = 0x%08X).",
                          m_settings.Url.c_str(), e.what(), e.GetStatusCode());
    }
    return object;
}

// Collects the direct subtypes over as many pages as the server needs. The continuation point is
// updated by each call and an empty one ends the loop. If a page fails, the references of earlier
// pages remain in the result and the failure is returned.
HRESULT COpcUaTypeBrowser::BrowseAllObjectTypes(const CNodeId& nodeId, CBrowseResult& all) {
    HRESULT hr = kBrowseOk;
    try {
        CByteString continuationPoint;
        do {
            CBrowseResult page;
            hr = BrowseOpcUaObject(nodeId, CNodeId(0, NodeIds::HasSubtype), 8, 10000, true, continuationPoint, page, 0);
            if (hr != kBrowseOk)
                break;
            all.References.insert(all.References.end(), page.References.begin(), page.References.end());
        } while (!continuationPoint.empty());
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaNodeBrowser::BrowseAllObjectTypes(%ls): Exception: %hs (Status code = 0x%08X).",
                          m_settings.Url.c_str(), e.what(), e.GetStatusCode());
        hr = kBrowseFailed;
    } catch (...) {
        utils::TraceError(L"COpcUaNodeBrowser::BrowseAllObjectTypes(%ls): An unhandled exception was caught!",
                          m_settings.Url.c_str());
        hr = kBrowseFailed;
    }
    return hr;
}

// Walks the type tree depth first, placing a type before its subtypes. If A has subtypes B and C,
// and B has D, the list becomes A, B, D, C. Cancelling stops the walk at the next subtype and
// keeps what was collected.
HRESULT COpcUaTypeBrowser::GetOpcTypes(const CReferenceDescription& type, PropertyList* list) {
    utils::TraceInfo(L"-->COpcUaNodeBrowser::GetOpcTypes");
    if (list)
        list->push_back(CreateOpcType(type));
    CBrowseResult subtypes;
    HRESULT hr = BrowseAllObjectTypes(type.NodeId.GetNodeId(), subtypes);
    for (const CReferenceDescription& subtype : subtypes.References) {
        if (IsCancelled())
            break;
        hr = GetOpcTypes(subtype, list);
        ReportProgress();
    }
    return hr;
}

HRESULT COpcUaTypeBrowser::GetOpcUaObjectTypes(std::wstring nodeText, PropertyList* list) {
    utils::TraceInfo(L"-->COpcUaTypeBrowser::GetOpcUaObjectTypes");
    const wchar_t* url = m_settings.Url.c_str();
    HRESULT hr = kBrowseOk;
    try {
        CacheEntry entry;
        if (GetTagCache(nodeText, list, entry)) {
            utils::TraceInfo(
                L"<--COpcUaTypeBrowser::GetOpcUaObjectTypes : Tag cache exists, Returning values from "
                L"cache.");
            return kBrowseOk;
        }
        const CNodeId nodeId = ConvertStringToNodeId(nodeText);
        CByteString continuationPoint;
        CBrowseResult result;
        // Only the first object type organized by the node is used, as the root for the recursive
        // walk. If there is none, found stays empty and the browse result is returned.
        hr = BrowseOpcUaObject(nodeId, CNodeId(0, NodeIds::Organizes), 8, 1, false, continuationPoint, result, 0);
        PropertyList found;
        if (!result.References.empty())
            hr = GetOpcTypes(result.References[0], &found);
        if (list)
            list->insert(list->end(), found.begin(), found.end());
        // Results reach the caller even when the last status is a failure, but the entry is then
        // not marked complete, so it will not be served as a cache hit.
        if (entry && !entry->Complete) {
            entry->Values.insert(entry->Values.end(), found.begin(), found.end());
            entry->Complete = hr == kBrowseOk;
        }
        utils::TraceInfo(L"<--COpcUaTypeBrowser::GetOpcUaObjectTypes(%ls): For Node: [%ls] returning %d Tags.", url,
                         nodeText.c_str(), list ? static_cast<int>(list->size()) : 0);
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaTypeBrowser::GetOpcUaObjectTypes(%ls): Exception: %hs (Status code = 0x%08X).", url,
                          e.what(), e.GetStatusCode());
        hr = kBrowseFailed;
    } catch (...) {
        utils::TraceError(L"COpcUaTypeBrowser::GetOpcUaObjectTypes(%ls): An unhandled exception was caught!", url);
        hr = kBrowseFailed;
    }
    return hr;
}

// Lists the members of a type followed by those of its supertypes. The member map is cleared first
// because duplicates are matched within one call only.
HRESULT COpcUaTypeBrowser::GetOpcTypeTags(std::wstring nodeText, std::wstring first, std::wstring second,
                                          PropertyList* list, int32_t flags) {
    utils::TraceInfo(L"-->COpcUaNodeBrowser::GetOpcTypeTags");
    const wchar_t* url = m_settings.Url.c_str();
    m_members.clear();
    m_firstText = first;
    m_secondText = second;
    HRESULT hr = kBrowseOk;
    try {
        CacheEntry entry;
        // The text test comes first, so for "i=88" no cache lookup takes place and the call
        // succeeds without adding anything.
        if (nodeText == L"i=88" || IsTagCached(nodeText, list, entry)) {
            utils::TraceInfo(L"<--COpcUaNodeBrowser::GetOpcTypeTags : Tag cache exists, Returning values from cache.");
            return kBrowseOk;
        }
        m_typePath = first;
        m_displayPath = second;
        m_deliveredNodes.clear();
        const CNodeId nodeId = ConvertStringToNodeId(nodeText);
        PropertyList found;
        hr = GetOpcSubTags(nodeId, &found, flags);
        utils::TraceInfo(L"-->COpcUaNodeBrowser::GetOpcSuperTags");
        std::vector<CNodeId> superTypes;
        CNodeId current = nodeId;
        // The last browse argument, 1, follows HasSubtype backwards, from a type to its supertype.
        // For C derived from B derived from A, starting at C collects B, then A. The walk ends at
        // a type without a supertype or when a browse fails, and the limit of 64 steps stops it if
        // the server reports a cycle.
        for (int depth = 0; depth < 64; ++depth) {
            CByteString continuationPoint;
            CBrowseResult result;
            if (BrowseOpcUaObject(current, CNodeId(0, NodeIds::HasSubtype), 8, 10000, false, continuationPoint, result,
                                  1) != kBrowseOk ||
                result.References.empty())
                break;
            current = result.References[0].NodeId.GetNodeId();
            superTypes.push_back(current);
        }
        // Nearest supertypes come first, after the type itself, so a member redefined in a derived
        // type is met before the inherited one of the same id.
        for (const CNodeId& superType : superTypes)
            hr = GetOpcSubTags(superType, &found, flags);
        if (list)
            list->insert(list->end(), found.begin(), found.end());
        if (entry && !entry->Complete) {
            entry->Values.insert(entry->Values.end(), found.begin(), found.end());
            entry->Complete = hr == kBrowseOk;
        }
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaNodeBrowser::GetOpcTypeTags(%ls): Exception: %hs (Status code = 0x%08X).", url,
                          e.what(), e.GetStatusCode());
        hr = kBrowseFailed;
    }
    utils::TraceInfo(L"<--COpcUaNodeBrowser::GetOpcTypeTags(%ls): For Node: [%ls] returning %d Tags.", url,
                     nodeText.c_str(), list ? static_cast<int>(list->size()) : 0);
    return hr;
}

// ---------------------------------------------------------------------------
// Alarm browser

COpcUaAlarmNodeBrowser::COpcUaAlarmNodeBrowser()
    : m_filterFields{{L"EventType", 30}, {L"Severity", 4}, {L"SourceName", 22}, {L"ConditionName", 22}} {}

std::shared_ptr<CPropertyValues2> COpcUaAlarmNodeBrowser::CreatePropertyValues() {
    return std::make_shared<CFolderValues>();
}

int32_t COpcUaAlarmNodeBrowser::GetPropertyKind(const CReferenceDescription&, int32_t) { return 0; }

// Notifiers have a cache of their own, separate from the one used for tags.
bool COpcUaAlarmNodeBrowser::IsTagCached(const std::wstring& nodeText, PropertyList* list, CacheEntry& entry) {
    return LookUpCache(m_notifierCache, nodeText, list, entry);
}

HRESULT COpcUaAlarmNodeBrowser::GetOpcUaEventNotifiers(std::wstring nodeText, PropertyList* list) {
    utils::TraceInfo(L"-->COpcUaAlarmNodeBrowser::GetOpcUaEventNotifiers");
    const wchar_t* url = m_settings.Url.c_str();
    CacheEntry entry;
    if (IsTagCached(nodeText, list, entry)) {
        utils::TraceInfo(
            L"<--COpcUaAlarmNodeBrowser::GetOpcUaEventNotifiers : EventNotifier cache exists, Returning "
            L"values from cache.");
        return kBrowseOk;
    }
    HRESULT hr = kBrowseOk;
    PropertyList found;
    try {
        const CNodeId nodeId = ConvertStringToNodeId(nodeText);
        // This flag selects the reference type for the browse below and also the filter in
        // GetObjectValues, so it has to be set before the browse starts.
        m_browsingObjects = nodeText == L"i=85";
        utils::TraceInfo(L"-->COpcUaAlarmNodeBrowser::GetEventNotifiers ");
        m_deliveredNodes.clear();
        hr = BrowseOpcUaObjects(
            nodeId, CNodeId(0, m_browsingObjects ? NodeIds::HierarchicalReferences : NodeIds::HasEventSource), 1, 700,
            kFlagPaging, &found);
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaAlarmNodeBrowser::GetEventNotifiers(%ls): Exception: %hs (Status code = 0x%08X).",
                          url, e.what(), e.GetStatusCode());
        hr = kBrowseFailed;
    } catch (...) {
        utils::TraceError(L"COpcUaAlarmNodeBrowser::GetEventNotifiers(%ls): An unhandled exception was caught!", url);
        hr = kBrowseFailed;
    }
    // Whatever was found before a failure or exception is still handed over; only the completeness
    // flag depends on the result.
    if (list)
        list->insert(list->end(), found.begin(), found.end());
    entry->Values.insert(entry->Values.end(), found.begin(), found.end());
    entry->Complete = hr == kBrowseOk;
    utils::TraceInfo(
        L"<--COpcUaAlarmNodeBrowser::GetOpcUaEventNotifiers(%ls): For Node: [%ls] returning %d Event "
        L"Notifiers.",
        url, nodeText.c_str(), list ? static_cast<int>(list->size()) : 0);
    return hr;
}

// Reads attribute 12, the event notifier bits, and looks for SubscribeToEvents in their text form.
// A failed read, a missing value or a status code exception all give false, so such a node is left
// out of the list without ending the browse.
bool COpcUaAlarmNodeBrowser::IsSubscribeToEvents(const CNodeId& nodeId) {
    try {
        std::shared_ptr<Opc::Ua::CReadResponse> response;
        if (!ReadSingleNodeAttributes(nodeId, {12}, response) || !response || response->Results.empty())
            return false;
        uint8_t bits = 0;
        if (!GetAttributeValue(response->Results[0], bits))
            return false;
        return GetEventNotifierText(bits).find(L"SubscribeToEvents") != std::wstring::npos;
    } catch (const CStatusCodeException& e) {
        utils::TraceError(L"COpcUaAlarmNodeBrowser::IsSubscribeToEvents(%ls): Exception: %hs (Status code = 0x%08X).",
                          m_settings.Url.c_str(), e.what(), e.GetStatusCode());
    }
    return false;
}

// Under "i=85" only objects whose type name is ServerType are kept, which needs no event notifier
// read. Below any other node the event notifier attribute decides, at the cost of one server read
// per reference.
void COpcUaAlarmNodeBrowser::GetObjectValues(const CNodeId&, const CBrowseResult& result, uint32_t, PropertyList* list,
                                             PropertyList* secondList, int32_t flags) {
    utils::TraceScope scope(L"COpcUaAlarmNodeBrowser::GetObjectValues", TraceTagBrowser);
    for (const CReferenceDescription& reference : result.References) {
        if (IsCancelled()) {
            utils::TraceInfo(L"COpcUaAlarmNodeBrowser::GetObjectValues(%ls): Browse has been 'Canceled' by user.",
                             m_settings.Url.c_str());
            break;
        }
        const CNodeId& nodeId = reference.NodeId.GetNodeId();
        bool keep = false;
        if (m_browsingObjects) {
            std::wstring typeName;
            uint16_t typeNamespace = 0;
            GetObjectTypeName(nodeId, typeName, typeNamespace);
            keep = typeName == L"ServerType";
        } else {
            keep = IsSubscribeToEvents(nodeId);
        }
        if (!keep)
            continue;
        std::shared_ptr<CPropertyValues2> object = GetFolderPropertyValue(reference, flags);
        if (!object)
            continue;
        object->SetBrowser(shared_from_this());
        // One list receives the object, never both: the second with kFlagAllClasses, the first
        // otherwise. A null target drops the object, though progress is still reported.
        PropertyList* target = (flags & kFlagAllClasses) ? secondList : list;
        if (target)
            target->push_back(object);
        ReportProgress();
    }
}

// Builds a notifier entry with type text 2 for a folder and 1 for anything else. Errors are traced
// and thrown on; GetObjectValues does not catch them, so one failing reference ends its loop.
std::shared_ptr<CPropertyValues2> COpcUaAlarmNodeBrowser::GetFolderPropertyValue(const CReferenceDescription& reference,
                                                                                 int32_t) {
    try {
        std::shared_ptr<CPropertyValues2> object = CreatePropertyValues();
        object->SetStructureTypeId(m_typePath);
        SetCommonProperties(reference, object);
        object->SetNamespace(GetNamespaceText(reference.NodeId.GetNodeId().GetNamespaceIndex()));
        object->SetTypeText(IsFolderTypeDefinition(reference) ? 2 : 1);
        return object;
    } catch (const CStatusCodeException& e) {
        utils::TraceError(
            L"COpcUaAlarmNodeBrowser::GetFolderPropertyValue(%ls): Exception: %hs (Status code = "
            L"0x%08X).",
            m_settings.Url.c_str(), e.what(), e.GetStatusCode());
        throw;
    } catch (...) {
        utils::TraceError(L"COpcUaAlarmNodeBrowser::GetFolderPropertyValue(%ls): An unhandled exception was caught!",
                          m_settings.Url.c_str());
        throw;
    }
}

// The filter fields are the fixed set from the constructor, so the server is not contacted and the
// node text serves only the trace. The call succeeds even with a null list.
HRESULT COpcUaAlarmNodeBrowser::GetOpcUaEventFilters(std::wstring nodeText, PropertyList* list) {
    utils::TraceInfo(L"-->COpcUaAlarmNodeBrowser::GetOpcUaEventFilters");
    for (const auto& [name, dataType] : m_filterFields) {
        auto filter = std::make_shared<CFilterValues>();
        filter->SetName(name);
        filter->SetDataType(dataType);
        // Name and data type are all a filter carries here, so it is marked as loaded at once.
        filter->SetValuesLoaded(true);
        filter->SetBrowser(shared_from_this());
        if (list)
            list->push_back(filter);
    }
    utils::TraceInfo(L"<--COpcUaAlarmNodeBrowser::GetOpcUaEventFilters(%ls): For Node: [%ls] returning %d Filters.",
                     m_settings.Url.c_str(), nodeText.c_str(), list ? static_cast<int>(list->size()) : 0);
    return kBrowseOk;
}

}  // namespace QvUaBrowser
