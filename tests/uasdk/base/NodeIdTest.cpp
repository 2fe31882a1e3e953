/*
 * Checks the life of a CNodeId: how its setters, Clear, copies and moves change the identifier
 * type and namespace, when an id counts as null, and how ids are ordered. The type is 0 for
 * numeric, 1 for string, 2 for GUID, 3 for opaque and 255 for none. Setting an empty value can
 * clear the whole id depending on the namespace it already has, so the order of calls matters.
 * Other tests cover the handover of stack heap buffers to an id, and the order of CExpandedNodeId,
 * which builds on that of CNodeId.
 */
#include "uasdk/base/NodeId.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/uastack/opcua_memory.h"
#include "uasdk/base/ExpandedNodeId.h"
#include "uasdk/base/Exceptions.h"

namespace Opc::Ua {
namespace {

// Sets the namespace last, so the result has the requested one whatever the string setter leaves.
// An empty text stays a string id even in namespace 0, though it is null there.
CNodeId StringId(uint16_t ns, const std::wstring& text) {
    CNodeId id;
    id.SetString(text);
    id.SetNamespaceIndex(ns);
    return id;
}

CGuid SomeGuid() {
    GUID g{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    return CGuid(g);
}

// A buffer of the stack's heap, as a decoded stack byte string holds it.
struct StackBytes {
    uint8_t* data;
    int32_t length;
    explicit StackBytes(int32_t n) : data(static_cast<uint8_t*>(OpcUa_Memory_Alloc(n))), length(n) {
        std::memset(data, 0x5A, n);
    }
    ~StackBytes() { OpcUa_Memory_Free(data); }
};

struct NodeIdCase {
    const char* name;
    // Returns a local id, which is moved or built in place and not copied. A copy would turn the
    // namespace 0xFFFF of a cleared id into 0 before it is checked.
    std::function<CNodeId()> make;
    uint16_t type;
    uint16_t ns;
    bool null;
};

TEST(NodeId, SettersClearingAndCopyFollowTheirRules) {
    // Two null states must be told apart: a default id has type 255 in namespace 0, a cleared one
    // has type 255 in namespace 0xFFFF.
    const NodeIdCase cases[] = {
        {"default", [] { return CNodeId(); }, 255, 0, true},
        {"numeric 0 from the constructor stays numeric: a node in ns 3", [] { return CNodeId(3, 0); }, 0, 3, false},
        {"numeric 0 from the constructor in ns 0 is null", [] { return CNodeId(0, 0); }, 0, 0, true},
        {"SetNumeric(0) on a string id in ns 0 clears to 0xFFFF",
         [] {
             auto id = StringId(0, L"a");
             // Numeric 0 in namespace 0 is the null id, so the setter acts like Clear and the
             // namespace becomes 0xFFFF.
             id.SetNumeric(0);
             return id;
         },
         255, 0xFFFF, true},
        {"SetNumeric(0) on a string id in ns 3 keeps a numeric 0 there",
         [] {
             auto id = StringId(3, L"a");
             id.SetNumeric(0);
             return id;
         },
         0, 3, false},
        {"copying a cleared id gives ns 0",
         [] {
             auto id = StringId(0, L"a");
             id.SetNumeric(0);
             // Copying a null id of type 255 gives the default state, so 0xFFFF is not carried
             // over.
             CNodeId copy(id);
             return copy;
         },
         255, 0, true},
        {"copying numeric 0 in ns 2 keeps it in ns 2",
         [] {
             const CNodeId zero(2, 0);
             CNodeId copy(zero);
             return copy;
         },
         0, 2, false},
        {"copying numeric 0 in ns 0 gives the null id",
         [] {
             const CNodeId zero(0, 0);
             // The constructor left type 0 here; the copy changes it to 255. In namespace 2, as in
             // the case before, the type survives.
             CNodeId copy(zero);
             return copy;
         },
         255, 0, true},
        {"copying an empty string id keeps its namespace",
         [] {
             const auto empty = StringId(3, L"");
             CNodeId copy(empty);
             return copy;
         },
         1, 3, false},
        {"Clear",
         [] {
             CNodeId id(5, 9);
             id.Clear();
             return id;
         },
         255, 0xFFFF, true},
        {"SetString on a string id keeps the namespace",
         [] {
             auto id = StringId(4, L"a");
             id.SetString(L"b");
             return id;
         },
         1, 4, false},
        {"SetNumeric on a string id keeps the namespace",
         [] {
             auto id = StringId(4, L"a");
             id.SetNumeric(7);
             return id;
         },
         0, 4, false},
        {"empty string in ns 2 is not null", [] { return StringId(2, L""); }, 1, 2, false},
        {"empty string in ns 0 is null", [] { return StringId(0, L""); }, 1, 0, true},
        {"null GUID in ns 0 clears",
         [] {
             CNodeId id(0, 1);
             // Clears because the id is in namespace 0 at the time of the call. The same call in
             // namespace 3 keeps a GUID id with an all-zero value.
             id.SetGuid(CGuid());
             return id;
         },
         255, 0xFFFF, true},
        {"null GUID in ns 3 is kept",
         [] {
             CNodeId id(3, 1);
             id.SetGuid(CGuid());
             return id;
         },
         2, 3, false},
        {"GUID keeps the namespace",
         [] {
             CNodeId id(3, 1);
             id.SetGuid(SomeGuid());
             return id;
         },
         2, 3, false},
        {"empty opaque in ns 0 clears",
         [] {
             CNodeId id(0, 1);
             id.SetOpaque(CByteString());
             return id;
         },
         255, 0xFFFF, true},
        {"empty opaque in ns 3 is kept",
         [] {
             CNodeId id(3, 1);
             id.SetOpaque(CByteString());
             return id;
         },
         3, 3, false},
        {"opaque in ns 0 is not null",
         [] {
             CNodeId id;
             id.SetNamespaceIndex(0);
             id.SetOpaque(CByteString{1});
             return id;
         },
         3, 0, false},
        {"AttachOpaque on a null id keeps its namespace",
         [] {
             CNodeId id;
             // Clear leaves 0xFFFF, so the 6 has to be set afterwards. AttachOpaque then changes
             // only the type and leaves the namespace alone.
             id.Clear();
             id.SetNamespaceIndex(6);
             StackBytes b(3);
             id.AttachOpaque(b.data, b.length);
             return id;
         },
         3, 6, false},
        {"copy of a GUID id",
         [] {
             CNodeId id(7, 1);
             id.SetGuid(SomeGuid());
             CNodeId c;
             c = id;
             return c;
         },
         2, 7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CNodeId id = c.make();
        EXPECT_EQ(id.GetIdentifierType(), c.type);
        EXPECT_EQ(id.GetNamespaceIndex(), c.ns);
        EXPECT_EQ(id.IsNull(), c.null);
    }
}

// The null node id is the standard's: namespace 0 with the empty identifier
// of its kind. In any other namespace that identifier names a node a server
// may serve, and a copy keeps it, kind and namespace.
TEST(NodeId, OnlyNamespaceZeroHoldsTheNullNodeId) {
    // One identifier value and how to set it; empty marks the value that means null for its kind
    // when it stands in namespace 0.
    struct Kind {
        const char* name;
        std::function<void(CNodeId&)> set;
        uint16_t type;
        bool empty;
    };
    const Kind kinds[] = {
        {"i=0", [](CNodeId& id) { id.SetNumeric(0); }, 0, true},
        {"i=5", [](CNodeId& id) { id.SetNumeric(5); }, 0, false},
        {"s=", [](CNodeId& id) { id.SetString(L""); }, 1, true},
        {"s=a", [](CNodeId& id) { id.SetString(L"a"); }, 1, false},
        {"null g=", [](CNodeId& id) { id.SetGuid(CGuid()); }, 2, true},
        {"g=", [](CNodeId& id) { id.SetGuid(SomeGuid()); }, 2, false},
        {"b=", [](CNodeId& id) { id.SetOpaque(CByteString()); }, 3, true},
        {"b=AQ==", [](CNodeId& id) { id.SetOpaque(CByteString{1}); }, 3, false},
    };
    // 0xFFFF is the namespace Clear leaves behind, but an identifier set while it is in place is
    // kept like one in any other nonzero namespace.
    for (const uint16_t ns : {uint16_t{0}, uint16_t{1}, uint16_t{7}, uint16_t{0xFFFF}}) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(kind.name) + " in ns " + std::to_string(ns));
            CNodeId id;
            // Must come before the identifier is set: the numeric, GUID and opaque setters look at
            // the current namespace to decide between keeping an empty value and clearing the id.
            id.SetNamespaceIndex(ns);
            kind.set(id);
            const bool null = ns == 0 && kind.empty;
            EXPECT_EQ(id.IsNull(), null);
            // The constructor's numeric 0 is judged alike.
            if (kind.type == 0 && kind.empty) {
                EXPECT_EQ(CNodeId(ns, 0).IsNull(), null);
            }
            const CNodeId copy(id);
            EXPECT_EQ(copy.IsNull(), null);
            if (null) {
                // A null string id keeps its type when copied, while the other kinds fall back to
                // 255. For example, "s=" in namespace 0 copies as type 1 and "i=0" as type 255,
                // both in namespace 0.
                EXPECT_EQ(copy.GetIdentifierType(), kind.type == 1 ? 1 : 255);
                EXPECT_EQ(copy.GetNamespaceIndex(), 0);
            } else {
                EXPECT_EQ(copy.GetIdentifierType(), kind.type);
                EXPECT_EQ(copy.GetNamespaceIndex(), ns);
                // Checked only for ids that are not null, since copying a null one may change its
                // type or namespace and so make the two unequal.
                EXPECT_EQ(copy, id);
            }
        }
    }
    EXPECT_TRUE(CNodeId().IsNull());
    CNodeId cleared(3, 9);
    cleared.Clear();
    // An id without an identifier is null even though its namespace is 0xFFFF and not 0.
    EXPECT_TRUE(cleared.IsNull());
}

TEST(NodeId, CopiesAreDeepAndEqual) {
    CNodeId original = StringId(2, L"Demo.Static");
    CNodeId copy(original);
    EXPECT_EQ(copy, original);
    // Changing the source after the copy shows that the two do not share the string.
    original.SetString(L"changed");
    EXPECT_EQ(copy.GetString(), L"Demo.Static");

    CNodeId opaque(1, 1);
    opaque.SetOpaque(CByteString{1, 2, 3});
    CNodeId opaqueCopy;
    // Goes through assignment, where the string case above used the copy constructor; both must
    // duplicate the bytes.
    opaqueCopy = opaque;
    EXPECT_EQ(opaqueCopy.GetOpaque(), (CByteString{1, 2, 3}));

    CNodeId moved(std::move(opaqueCopy));
    EXPECT_EQ(moved, opaque);
    EXPECT_EQ(opaqueCopy.GetIdentifierType(), 255);  // NOLINT: a moved-from id is the default
}

TEST(NodeId, TypedGettersOfAnotherTypeThrowInvalidType) {
    const CNodeId numeric(1, 5);
    const CNodeId text = StringId(1, L"x");
    // Each call asks for a type the id does not have. A default id has no identifier at all, so
    // even GetNumeric throws on it instead of returning 0.
    const std::function<void()> wrong[] = {
        [&] { (void)text.GetNumeric(); },
        [&] { (void)numeric.GetString(); },
        [&] { (void)numeric.GetGuid(); },
        [&] { (void)numeric.GetOpaque(); },
        [&] { (void)CNodeId().GetNumeric(); },
        [&] {
            // AttachOpaque accepts a null id but not a numeric one. It takes both arguments by
            // reference, hence the named variables.
            CNodeId id(1, 5);
            uint8_t* data = nullptr;
            int32_t length = 0;
            id.AttachOpaque(data, length);
        },
    };
    for (const auto& call : wrong) {
        try {
            call();
            ADD_FAILURE() << "nothing thrown";
        } catch (const CInvalidTypeException& e) {
            EXPECT_EQ(e.GetStatusCode(), 0x80740000u);
        }
    }
    EXPECT_EQ(numeric.GetNumeric(), 5u);
}

TEST(NodeId, AttachOpaqueConsumesSmallStackBuffersAndCopiesLargeOnes) {
    // The sizes lie on both sides of the limit: 4096 bytes is the largest buffer taken over, 4097
    // the smallest one copied.
    for (int32_t size : {1, 4096, 4097, 70000}) {
        SCOPED_TRACE(size);
        StackBytes bytes(size);
        // Remembered up front because a takeover overwrites bytes.data.
        uint8_t* const original = bytes.data;
        CNodeId id;
        id.AttachOpaque(bytes.data, bytes.length);
        EXPECT_EQ(id.GetOpaque().size(), static_cast<size_t>(size));
        EXPECT_EQ(id.GetOpaque().back(), 0x5A);
        if (size <= 4096) {
            // The id owns the buffer now, and the caller's pair is reset to null and -1 so that it
            // cannot be freed twice.
            EXPECT_EQ(bytes.data, nullptr);
            EXPECT_EQ(bytes.length, -1);
        } else {
            // The id made its own copy, so the caller still owns the buffer and StackBytes frees
            // it.
            EXPECT_EQ(bytes.data, original);
            EXPECT_EQ(bytes.length, size);
        }
    }
}

TEST(NodeId, OrderFollowsTypeNamespaceThenIdentifier) {
    // Numeric identifiers compare as unsigned: read as a signed 32-bit number, 0x90000000 would be
    // negative and sort before 1.
    EXPECT_LT(CNodeId(0, 1), CNodeId(0, 0x90000000));
    EXPECT_LT(CNodeId(9, 1), CNodeId());          // null after numeric, whatever the namespaces
    EXPECT_LT(CNodeId(9, 1), StringId(0, L"a"));  // numeric before string
    EXPECT_LT(CNodeId(1, 7), CNodeId(2, 1));      // namespace before identifier
    CNodeId cleared(1, 1);
    cleared.Clear();
    EXPECT_EQ(CNodeId().Compare(CNodeId()), 0);
    // Both ids are null, yet they are not equal, so null has to be tested with IsNull and not by
    // comparing with a default id.
    EXPECT_NE(CNodeId().Compare(cleared), 0);  // same type, namespaces 0 and 0xFFFF
}

TEST(ExpandedNodeId, DefaultsAndOrder) {
    const CExpandedNodeId plain(CNodeId(2, 5));
    EXPECT_EQ(plain.GetNamespaceUri(), L"");
    EXPECT_EQ(plain.GetServerIndex(), 0u);
    EXPECT_EQ(plain.GetNodeId(), CNodeId(2, 5));
    const CExpandedNodeId server1(CNodeId(2, 5), L"", 1);
    const CExpandedNodeId withUri(CNodeId(2, 5), L"urn:a", 0);
    EXPECT_LT(plain, server1);
    // Server index 0 sorts before 1 although this id has the greater URI; the URI decides only
    // when the server indexes are equal, as in the next check.
    EXPECT_LT(withUri, server1);  // server index before URI
    EXPECT_LT(plain, withUri);
    // Node id 5 sorts before 6 even though the left side has the higher server index.
    EXPECT_LT(server1, CExpandedNodeId(CNodeId(2, 6)));  // node id first
}

}  // namespace
}  // namespace Opc::Ua
