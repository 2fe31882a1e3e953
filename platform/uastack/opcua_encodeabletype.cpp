/*
 * Creates and destroys objects from the records that describe their types, and looks those records
 * up by numeric id and namespace. The table stores only pointers to the records, keyed by
 * namespace URI and id, next to an ordered list of URIs that turns a namespace index into a URI.
 * Adding types and replacing the list take the table's mutex exclusively, while lookups share it.
 * An index other than 0 resolves only once SetNamespaceUris has supplied the list.
 */
#include "platform/uastack/opcua_encodeabletype.h"

#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/uastack/opcua_memory.h"

struct _OpcUa_EncodeableTypeTable {
    // Guards both the map and the URI list; mutable because lookups lock it through a const table
    // pointer.
    mutable std::shared_mutex mutex;
    // (namespace URI, id) -> record; a record is entered under its type id and
    // both encoding ids, and a later record replaces an earlier one.
    std::map<std::pair<std::string, OpcUa_UInt32>, OpcUa_EncodeableType*> types;
    // The position is the namespace index. Entry 0 is stored but not consulted, since index 0 is
    // answered without the list.
    std::vector<std::string> namespaceUris;
};

namespace {

// Gives NULL, the empty string and the full OPC UA URI one key, so a record added with a NULL
// NamespaceUri is found under any of the three.
std::string NamespaceKey(const OpcUa_CharA* uri) {
    return (uri == nullptr || *uri == 0) ? std::string(OpcUa_Namespace_Uri) : std::string(uri);
}

// The caller must hold the mutex, at least shared. Building the key copies the URI and may throw,
// so call it inside a try block. On a miss *type is left as it was, which is why callers set it to
// NULL first.
OpcUa_StatusCode FindLocked(const OpcUa_EncodeableTypeTable* table, OpcUa_UInt32 id, const std::string& uri,
                            OpcUa_EncodeableType** type) {
    auto found = table->types.find({uri, id});
    if (found == table->types.end())
        return OpcUa_BadNotFound;
    *type = found->second;
    return OpcUa_Good;
}

}  // namespace

extern "C" {

OpcUa_StatusCode OpcUa_EncodeableObject_Create(const OpcUa_EncodeableType* pType, OpcUa_Void** ppObject) {
    if (pType == nullptr || ppObject == nullptr)
        return OpcUa_BadInvalidArgument;
    *ppObject = nullptr;
    // The cast relies on Type being the first member of the longer record. A bare
    // OpcUa_EncodeableType passed here would have Create read from beyond its end.
    const auto* record = reinterpret_cast<const OpcUa_EncodeableTypeRecord*>(pType);
    if (record->Create != nullptr) {
        // A factory of the caller's may throw; nothing of that may cross into C.
        try {
            *ppObject = record->Create();
        } catch (...) {
            return OpcUa_BadOutOfMemory;
        }
        return *ppObject != nullptr ? OpcUa_Good : OpcUa_BadOutOfMemory;
    }
    if (pType->AllocationSize == 0)
        return OpcUa_BadInvalidArgument;
    void* object = OpcUa_Memory_Alloc(pType->AllocationSize);
    if (object == nullptr)
        return OpcUa_BadOutOfMemory;
    // Fields that Initialize does not set, or the whole object when the record has no Initialize,
    // start as zero.
    std::memset(object, 0, pType->AllocationSize);
    if (pType->Initialize != nullptr)
        pType->Initialize(object);
    *ppObject = object;
    return OpcUa_Good;
}

OpcUa_Void OpcUa_EncodeableObject_Delete(const OpcUa_EncodeableType* pType, OpcUa_Void** ppObject) {
    if (ppObject == nullptr || *ppObject == nullptr)
        return;
    // Clear runs first because it needs the object's memory intact. With no type or no Clear, only
    // the block itself is freed.
    if (pType != nullptr && pType->Clear != nullptr)
        pType->Clear(*ppObject);
    OpcUa_Memory_Free(*ppObject);
    *ppObject = nullptr;
}

OpcUa_StatusCode OpcUa_EncodeableTypeTable_Create(OpcUa_EncodeableTypeTable** ppTable) {
    if (ppTable == nullptr)
        return OpcUa_BadInvalidArgument;
    try {
        *ppTable = new OpcUa_EncodeableTypeTable();
    } catch (...) {
        return OpcUa_BadOutOfMemory;
    }
    return OpcUa_Good;
}

OpcUa_Void OpcUa_EncodeableTypeTable_Delete(OpcUa_EncodeableTypeTable** ppTable) {
    if (ppTable == nullptr)
        return;
    // No lock is taken, as the mutex dies with the table: no other thread may still be using it.
    // The records themselves are not freed.
    delete *ppTable;
    *ppTable = nullptr;
}

OpcUa_StatusCode OpcUa_EncodeableTypeTable_AddTypes(OpcUa_EncodeableTypeTable* pTable, OpcUa_EncodeableType** ppTypes) {
    if (pTable == nullptr || ppTypes == nullptr)
        return OpcUa_BadInvalidArgument;
    try {
        // Held across the whole list, so a lookup sees none of it or all of it; if memory runs out
        // midway, the entries made so far remain.
        std::unique_lock lock(pTable->mutex);
        for (OpcUa_EncodeableType** entry = ppTypes; *entry != nullptr; ++entry) {
            OpcUa_EncodeableType* type = *entry;
            const std::string uri = NamespaceKey(type->NamespaceUri);
            // An id of 0 means absent and gets no entry: ids 100, 102 and 0 make two entries, both
            // pointing to the same record.
            for (OpcUa_UInt32 id : {type->TypeId, type->BinaryEncodingTypeId, type->XmlEncodingTypeId}) {
                if (id != 0)
                    pTable->types[{uri, id}] = type;
            }
        }
    } catch (...) {
        return OpcUa_BadOutOfMemory;
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_EncodeableTypeTable_SetNamespaceUris(OpcUa_EncodeableTypeTable* pTable,
                                                            OpcUa_StringA* pNamespaceUris) {
    if (pTable == nullptr)
        return OpcUa_BadInvalidArgument;
    try {
        // The new list is built before locking, so a failed allocation leaves the old one in place
        // and lookups wait only for the move. A NULL argument empties the list.
        std::vector<std::string> uris;
        for (OpcUa_StringA* entry = pNamespaceUris; entry != nullptr && *entry != nullptr; ++entry) {
            uris.emplace_back(*entry);
        }
        std::unique_lock lock(pTable->mutex);
        pTable->namespaceUris = std::move(uris);
    } catch (...) {
        return OpcUa_BadOutOfMemory;
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_EncodeableTypeTable_Find(const OpcUa_EncodeableTypeTable* pTable, OpcUa_UInt32 nTypeId,
                                                const OpcUa_CharA* sNamespaceUri, OpcUa_EncodeableType** ppType) {
    if (pTable == nullptr || ppType == nullptr)
        return OpcUa_BadInvalidArgument;
    *ppType = nullptr;
    try {
        const std::string uri = NamespaceKey(sNamespaceUri);
        std::shared_lock lock(pTable->mutex);
        return FindLocked(pTable, nTypeId, uri, ppType);
    } catch (...) {
        return OpcUa_BadOutOfMemory;
    }
}

OpcUa_StatusCode OpcUa_EncodeableTypeTable_FindByIndex(const OpcUa_EncodeableTypeTable* pTable, OpcUa_UInt32 nTypeId,
                                                       OpcUa_UInt16 nNamespaceIndex, OpcUa_EncodeableType** ppType) {
    if (pTable == nullptr || ppType == nullptr)
        return OpcUa_BadInvalidArgument;
    *ppType = nullptr;
    try {
        std::shared_lock lock(pTable->mutex);
        if (nNamespaceIndex == 0)
            return FindLocked(pTable, nTypeId, OpcUa_Namespace_Uri, ppType);
        // With three URIs in the list, indexes 1 and 2 resolve and 3 gives BadNotFound.
        if (nNamespaceIndex >= pTable->namespaceUris.size())
            return OpcUa_BadNotFound;
        return FindLocked(pTable, nTypeId, NamespaceKey(pTable->namespaceUris[nNamespaceIndex].c_str()), ppType);
    } catch (...) {
        return OpcUa_BadOutOfMemory;
    }
}

OpcUa_StatusCode OpcUa_EncodeableTypeTable_GetNamespaceIndex(const OpcUa_EncodeableTypeTable* pTable,
                                                             const OpcUa_CharA* sNamespaceUri, OpcUa_UInt16* pIndex) {
    if (pTable == nullptr || pIndex == nullptr)
        return OpcUa_BadInvalidArgument;
    const std::string uri = NamespaceKey(sNamespaceUri);
    // Answered without the list, so it works before any URIs are set.
    if (uri == OpcUa_Namespace_Uri) {
        *pIndex = 0;
        return OpcUa_Good;
    }
    std::shared_lock lock(pTable->mutex);
    // Starts at 1 because 0 is settled above. The 0xFFFF bound keeps the cast to 16 bits lossless,
    // and a URI listed twice yields its lowest index.
    for (size_t i = 1; i < pTable->namespaceUris.size() && i <= 0xFFFF; ++i) {
        if (pTable->namespaceUris[i] == uri) {
            *pIndex = static_cast<OpcUa_UInt16>(i);
            return OpcUa_Good;
        }
    }
    return OpcUa_BadNotFound;
}

}  // extern "C"
