/*
 * Answers the property questions the host asks about nodes in an OPC UA browse tree: folders,
 * tags, tag types and event filters. A node starts with little data; the first GetValue of a
 * folder, tag or tag type has the browser read the details into it, and the first GetChildren
 * fills m_children, which later calls copy out. Nodes hold the browser weakly, so each use locks
 * it first and falls back to what is already stored once it is gone. Setters depend on each other:
 * name before display path, browse name before structure type id.
 */
#include "browser/PropertyValues.h"

#include "browser/NodeBrowser.h"
#include "browser/OpcUaResLib.h"

namespace QvUaBrowser {

namespace {

// Property types store text ids and look the text up here on each request. The result of
// LoadString is not passed on, so callers get a text but no error.
std::wstring ResText(UINT id) {
    std::wstring text;
    TheResLib().LoadString(id, text);
    return text;
}

// Appends and does not clear the target, so a caller that reuses a list keeps its earlier entries
// in front.
void CopyOut(const PropertyList& from, Nimbra::PropertyValuesList& to) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

// ---------------------------------------------------------------------------

CPropertyType::CPropertyType(int32_t number, std::wstring key, int32_t valueKind, uint32_t displayText)
    : m_number(number),
      m_displayText(displayText),
      m_secondDescriptionText(displayText),
      m_key(std::move(key)),
      m_valueKind(valueKind) {}

HRESULT CPropertyType::GetNumber(int32_t& number) {
    number = m_number;
    return kBrowseOk;
}
HRESULT CPropertyType::GetKey(std::wstring& key) {
    key = m_key;
    return kBrowseOk;
}
HRESULT CPropertyType::GetDisplayText(std::wstring& text) {
    text = ResText(m_displayText);
    return kBrowseOk;
}
// The three outputs are filled in either case. A value kind of 0 is reported through the result 1,
// which is S_FALSE and passes a SUCCEEDED check, so a caller must compare with kBrowseOk to notice
// it.
HRESULT CPropertyType::GetGroup(int32_t& value, std::wstring& text, std::wstring& description) {
    value = m_valueA;
    text = ResText(m_groupText);
    description = ResText(m_groupDescriptionText);
    return m_valueKind == 0 ? 1 : kBrowseOk;
}
// The description id starts out equal to the display text id given to the constructor.
HRESULT CPropertyType::GetSecond(int32_t& number, std::wstring& text, std::wstring& description) {
    number = m_number;
    text = ResText(m_secondText);
    description = ResText(m_secondDescriptionText);
    return kBrowseOk;
}
HRESULT CPropertyType::GetFlag(bool& flag) {
    flag = m_flag;
    return kBrowseOk;
}
HRESULT CPropertyType::GetValueKind(int32_t& kind) {
    kind = m_valueKind;
    return kBrowseOk;
}
HRESULT CPropertyType::GetLimit(int32_t& value) {
    value = m_valueB;
    return kBrowseOk;
}

// ---------------------------------------------------------------------------

HRESULT CPropertyValues2::GetChildren(Nimbra::PropertyValuesList&) { return kBrowseOk; }

HRESULT CPropertyValues2::GetObjectName(std::wstring& name) {
    name = m_name;
    return kBrowseOk;
}

HRESULT CPropertyValues2::QueryState(int32_t, void*) { return kBrowseOk; }

HRESULT CPropertyValues2::HasChildren(bool& hasChildren) {
    hasChildren = false;
    return kBrowseOk;
}

// Keeps the full text and, apart from it, the part after the first colon: "2:Motor" gives "Motor",
// and "2:A:B" gives "A:B". Without a colon the separate part keeps its previous value.
void CPropertyValues2::SetBrowseName(const std::wstring& text) {
    m_browseName = text;
    const size_t colon = text.find(L':');
    if (colon != std::wstring::npos)
        m_browseNameText = text.substr(colon + 1);
}

// m_kind must be stored first, because the tag version of SetTypeText reads it.
void CPropertyValues2::SetKind(int32_t kind) {
    m_kind = kind;
    SetTypeText(kind);
}

// An empty id is replaced by the browse name without its prefix, so SetBrowseName has to run
// before this for the fallback to hold anything.
void CPropertyValues2::SetStructureTypeId(const std::wstring& text) {
    m_structureTypeId = text.empty() ? m_browseNameText : text;
}

// The fallback copies m_name as it is now; a name set later does not change the path.
void CPropertyValues2::SetDisplayPath(const std::wstring& text) { m_displayPath = text.empty() ? m_name : text; }

// The callers pass mode 2 for folders, 1 for tags and 0 for tag types. The object must already be
// owned by a shared_ptr, or shared_from_this throws.
void CPropertyValues2::LoadOnFirstRead(int32_t mode) {
    if (m_valuesLoaded)
        return;
    const std::shared_ptr<COpcUaNodeBrowser> browser = m_browser.lock();
    if (!browser)
        return;
    // Only a complete success sets the flag, so after a failed read the next GetValue asks the
    // server again.
    m_valuesLoaded = browser->ReadNodeDetails(nullptr, mode, shared_from_this()) == kBrowseOk;
}

// The browser receives a pointer to m_children and fills it directly. No result comes back, so an
// empty list is the only sign that nothing was found.
void CPropertyValues2::FetchSubTags(COpcUaNodeBrowser& browser, int32_t flags) {
    browser.GetOpcTags({m_kind, m_id, m_structureTypeId, m_displayPath, m_structureTypeNamespace, &m_children, flags});
}

// Asks the browser once and remembers the answer; a failed query leaves it open, to be asked again
// next time. With filledWithoutLoading false, a negative answer does not write to hasChildren, so
// the caller must set it beforehand.
void CPropertyValues2::AskHasSubTags(bool& hasChildren, bool filledWithoutLoading) {
    HRESULT hr = kBrowseOk;
    const std::shared_ptr<COpcUaNodeBrowser> browser = m_browser.lock();
    if (!m_childrenKnown && browser) {
        bool answer = false;
        hr = browser->HasSubTags(m_id, answer);
        m_hasChildren = answer;
    }
    if (hr == kBrowseOk)
        m_childrenKnown = true;
    if (m_childrenKnown && m_hasChildren)
        hasChildren = true;
    else if (filledWithoutLoading)
        hasChildren = false;
}

// ---------------------------------------------------------------------------

HRESULT CFolderValues::GetValue(int32_t number, std::wstring& value) {
    LoadOnFirstRead(2);
    switch (number) {
        case kPropId:
            return Answer(value, m_id);
        case kPropName:
            return Answer(value, m_name);
        case kPropType:
            return Answer(value, m_typeText);
        case kPropDescription:
            return Answer(value, m_description);
        case kPropNamespace:
            return Answer(value, m_namespace);
        case kPropNodeClass:
            return Answer(value, m_nodeClass);
        case kPropBrowseName:
            return Answer(value, m_browseName);
        case kPropEventNotifier:
            return Answer(value, m_eventNotifier);
        default:
            // An unknown number leaves the caller's value untouched.
            return kBrowseFailed;
    }
}

void CFolderValues::SetTypeText(int32_t code) {
    switch (code) {
        case 1:
            m_typeText = L"STRUCT";
            break;
        case 2:
            m_typeText = L"FOLDER_OPCFOLDER";
            break;
        case 3:
            m_typeText = L"FOLDEROPCVIEW";
            break;
        case 4:
            m_typeText = L"TAGTABLE";
            break;
        case 5:
            m_typeText = L"BLOCKFOLDER";
            break;
        default:
            m_typeText = L"TABLEFOLDER";
            break;
    }
}

// ---------------------------------------------------------------------------

bool CTagValues::IsArray() const {
    // Rank -1 is a scalar whatever the array size says. Ranks 0 to 2 count as arrays even with
    // size 0, while any other rank needs a size: rank 3 with size 0 gives false, rank -2 with size
    // 5 gives true.
    return m_valueRank != -1 && ((m_valueRank >= 0 && m_valueRank <= 2) || m_arraySize != 0);
}

// Builds the name relative to the node where browsing started. A folder root keeps the whole
// display path; otherwise the root's path is cut off, or the root's name is put in front when its
// path is empty or does not occur.
std::wstring CTagValues::ComposedName() const {
    const std::shared_ptr<COpcUaNodeBrowser> browser = m_browser.lock();
    if (!browser)
        return m_name;
    if (browser->RootIsFolder())
        return m_displayPath;
    const std::wstring& root = browser->RootDisplayPath();
    if (!root.empty()) {
        const size_t at = m_displayPath.find(root);
        if (at != std::wstring::npos) {
            // The extra 1 skips the separator: root "A.B" and path "A.B.C" give 0 + 3 + 1 = 4,
            // hence "C". When the path equals the root, 4 exceeds its length 3 and substr would
            // throw, so the name is empty.
            const size_t from = at + root.size() + 1;
            return from <= m_displayPath.size() ? m_displayPath.substr(from) : std::wstring();
        }
    }
    // An object fetched as the root without a path of its own (the most
    // common layout: variables held by an object, not a folder): its name
    // leads the path, so that its variables keep a name.
    const std::wstring& rootName = browser->RootName();
    if (!rootName.empty() && !m_displayPath.empty())
        return rootName + L"." + m_displayPath;
    return {};
}

HRESULT CTagValues::GetValue(int32_t number, std::wstring& value) {
    // A tag filled by other means already has its values and must not trigger a server read.
    if (!m_filledWithoutLoading)
        LoadOnFirstRead(1);
    const bool variableKind = m_kind == 1;
    switch (number) {
        case kPropId:
            return Answer(value, m_id);
        case kPropName:
            return Answer(value, m_nameComposed && (m_kind == 1 || m_kind == 3) ? ComposedName() : m_name);
        case kPropType:
            return Answer(value, m_typeText);
        case kPropDescription:
            return Answer(value, m_description);
        case kPropMemberName:
            return Answer(value, m_name);
        case kPropDataType:
            // An array gives an empty data type here; its elements are offered as children
            // instead.
            return Answer(value, IsArray() ? std::wstring() : std::to_wstring(m_dataType));
        case kPropStructureTypeId:
            return Answer(value, variableKind ? std::wstring() : m_structureTypeId);
        case kPropStructureTypeNamespace:
            return Answer(value, variableKind ? std::wstring() : m_structureTypeNamespace);
        case kPropAddress:
            return Answer(value, m_address);
        case kPropNamespace:
            return Answer(value, m_namespace);
        case kPropOpcUaDataType:
            return Answer(value, m_opcUaDataType);
        case kPropNodeClass:
            return Answer(value, m_nodeClass);
        case kPropBrowseName:
            return Answer(value, m_browseName);
        case kPropValueRank: {
            // These kinds are structures and their members, which show no rank.
            if (m_kind == 2 || m_kind == 4)
                return Answer(value, L"");
            // Ranks without a case below, such as 3, keep this id and so show the same text as
            // rank 0.
            UINT id = 34043;
            switch (m_valueRank) {
                case -3:
                    id = 34045;
                    break;
                case -2:
                    id = 34064;
                    break;
                case -1:
                    id = 34044;
                    break;
                case 0:
                    id = 34043;
                    break;
                case 1:
                    id = 34042;
                    break;
                case 2:
                    id = 34046;
                    break;
                default:
                    break;
            }
            return Answer(value, ResText(id));
        }
        case kPropArrayDimension:
            return Answer(value, m_arrayDimension);
        case kPropAccessLevel:
            return Answer(value, m_accessLevel);
        case kPropUserAccessLevel:
            return Answer(value, m_userAccessLevel);
        case kPropMinimumSamplingInterval:
            return Answer(value, m_minimumSamplingInterval);
        case kPropEventNotifier:
            return Answer(value, m_eventNotifier);
        default:
            return kBrowseFailed;
    }
}

// A negative code selects a word by m_kind, and kinds other than 2 and 4 then keep their old text.
// SetKind passes the kind itself, so kind 2 first yields "2"; "STRUCT" takes a further call with a
// negative code.
void CTagValues::SetTypeText(int32_t code) {
    if (code >= 0)
        m_typeText = std::to_wstring(code);
    else if (m_kind == 2)
        m_typeText = L"STRUCT";
    else if (m_kind == 4)
        m_typeText = L"STRUCTMEMBER";
}

HRESULT CTagValues::GetChildren(Nimbra::PropertyValuesList& children) {
    const std::shared_ptr<COpcUaNodeBrowser> browser = m_browser.lock();
    // An empty list counts as not fetched, so a tag without children is asked for again on each
    // call.
    if (m_children.empty() && browser) {
        HRESULT hr = kBrowseOk;
        if (IsArray()) {
            // A second object carrying this tag's identity, type and access data goes to the
            // browser along with the list to fill. Rank, array size and the browser link are not
            // copied.
            auto companion = std::make_shared<CTagValues>();
            companion->m_id = m_id;
            companion->m_name = m_name;
            companion->m_address = m_address;
            companion->m_namespace = m_namespace;
            companion->m_opcUaDataType = m_opcUaDataType;
            companion->m_dataType = m_dataType;
            companion->m_accessLevel = m_accessLevel;
            companion->m_userAccessLevel = m_userAccessLevel;
            companion->m_minimumSamplingInterval = m_minimumSamplingInterval;
            companion->m_nodeIds = m_nodeIds;
            hr = browser->GetOpcArrayElements(m_displayPath, companion, &m_children);
        }
        // Scalars and structures go straight to their sub tags. An array does so only when the
        // browser answers kMoreResults, and the sub tags then go into the same list as the
        // elements.
        if (!IsArray() || hr == kMoreResults) {
            FetchSubTags(*browser, 3);
        }
    }
    CopyOut(m_children, children);
    return kBrowseOk;
}

HRESULT CTagValues::HasChildren(bool& hasChildren) {
    // Settled from stored data, which spares a server query.
    if (m_kind == 2 || m_kind == 4 || IsArray()) {
        hasChildren = true;
        return kBrowseOk;
    }
    AskHasSubTags(hasChildren, m_filledWithoutLoading);
    return kBrowseOk;
}

// ---------------------------------------------------------------------------

HRESULT CTagTypeValues::GetValue(int32_t number, std::wstring& value) {
    LoadOnFirstRead(0);
    switch (number) {
        case kPropId:
            // This id is also the key by which GetChildren recognises equal members, so changing
            // the fallback changes what gets merged.
            return Answer(value, m_structureTypeId.empty() ? m_browseNameText : m_structureTypeId);
        case kPropName:
            return Answer(value, m_name);
        case kPropType:
            return Answer(value, m_typeText);
        case kPropMemberName:
            return Answer(value, m_name);
        case kPropDataType:
            // Only an exact rank of -1 shows a data type, a narrower test than IsArray of the
            // tags.
            return Answer(value, m_valueRank == -1 ? std::to_wstring(m_dataType) : std::wstring());
        case kPropAddress:
            return Answer(value, m_address);
        case kPropNamespace:
            return Answer(value, m_structureTypeNamespace);
        case kPropOpcUaDataType:
            return Answer(value, m_opcUaDataType);
        default:
            return kBrowseFailed;
    }
}

void CTagTypeValues::SetTypeText(int32_t code) { m_typeText = std::to_wstring(code); }

HRESULT CTagTypeValues::GetChildren(Nimbra::PropertyValuesList& children) {
    const std::shared_ptr<COpcUaNodeBrowser> browser = m_browser.lock();
    if (m_children.empty() && browser) {
        if (m_kind == 5) {
            browser->GetOpcTypeTags(m_id, m_firstText, m_secondText, &m_children, 1);
        } else {
            // The node's own children must be in the list before the merge, so that they are the
            // ones duplicates attach to. With own members A and B and a duplicate holding B and C,
            // the result is A, B and C, the second B being attached to the first.
            FetchSubTags(*browser, 1);
            for (const auto& duplicate : m_duplicates) {
                Nimbra::PropertyValuesList more;
                duplicate->GetChildren(more);
                for (const auto& child : more) {
                    auto typed = std::dynamic_pointer_cast<CTagTypeValues>(child);
                    if (!typed)
                        continue;
                    std::wstring id;
                    // Reading the id loads the child's details if that has not happened yet, so a
                    // merge can cost one server read per child.
                    typed->GetValue(kPropId, id);
                    std::shared_ptr<CTagTypeValues> same;
                    for (const auto& present : m_children) {
                        auto presentType = std::dynamic_pointer_cast<CTagTypeValues>(present);
                        std::wstring presentId;
                        if (presentType && presentType->GetValue(kPropId, presentId) == kBrowseOk && presentId == id) {
                            same = presentType;
                            break;
                        }
                    }
                    if (same)
                        same->AttachDuplicate(typed);
                    else
                        m_children.push_back(typed);
                }
            }
        }
    }
    CopyOut(m_children, children);
    return kBrowseOk;
}

HRESULT CTagTypeValues::HasChildren(bool& hasChildren) {
    // Children already fetched, merged ones included, prove the answer without a query.
    if (m_kind == 5 || m_kind == 7 || !m_children.empty()) {
        hasChildren = true;
        return kBrowseOk;
    }
    AskHasSubTags(hasChildren, false);
    return kBrowseOk;
}

// ---------------------------------------------------------------------------

CFilterValues::CFilterValues()
    : m_eventTypes{L"BaseEventType",      L"ConditionType",           L"AcknowledgeableConditionType",
                   L"AlarmConditionType", L"DiscreteAlarmType",       L"OffNormalAlarmType",
                   L"LimitAlarmType",     L"ExclusiveLimitAlarmType", L"NonExclusiveLimitAlarmType",
                   L"SystemEventType",    L"DeviceFailureEventType",  L"SystemStatusChangeEventType"} {}

HRESULT CFilterValues::GetValue(int32_t number, std::wstring& value) {
    switch (number) {
        case kPropName:
            return Answer(value, m_name);
        case kPropDataType:
            return Answer(value, std::to_wstring(m_dataType));
        default:
            return kBrowseFailed;
    }
}

HRESULT CFilterValues::GetChildren(Nimbra::PropertyValuesList& children) {
    // Types 4 and 22 succeed with no children, type 30 lists the event types, and the rest fail.
    // The children are created anew on each call, so callers cannot compare them by pointer
    // between calls.
    switch (m_dataType) {
        case 4:
        case 22:
            return kBrowseOk;
        case 30:
            for (const std::wstring& name : m_eventTypes) {
                auto child = std::make_shared<CFilterValues>();
                child->SetName(name);
                children.push_back(child);
            }
            return kBrowseOk;
        default:
            return kBrowseFailed;
    }
}

HRESULT CFilterValues::HasChildren(bool& hasChildren) {
    // Answered without looking at the data type, so a yes here can still be followed by an empty
    // list from GetChildren, as for type 4.
    hasChildren = true;
    return kBrowseOk;
}

}  // namespace QvUaBrowser
