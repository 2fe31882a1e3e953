// The node browsers and the tag reader against the test peer: paging with
// continuation points, the properties of every variable kind, the four
// browser variants, the addresses the importer writes, and the refusal of
// the host's own local server for alarm imports.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "browser/NodeBrowserVariants.h"
#include "browser/OpcUaReader.h"
#include "browser/OpcUaResLib.h"
#include "browser/OpcUaSessionManager.h"
#include "browser/PropertyValues.h"
#include "platform/com/Bstr.h"
#include "platform/host/ImporterWrapper.h"
#include "service/texts/TagMapper.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/support/PeerProcess.h"
#include "uasdk/base/Variant.h"
#include "uasdk/client/Session.h"
#include "uasdk/encoding/generated/BrowseResult.h"
#include "uasdk/encoding/generated/ReadValueId.h"

namespace {

using namespace browser_test;
using namespace QvUaBrowser;

// The cast is needed because the value does not fit a signed HRESULT. The tests below also meet
// this code where nobody cancelled: for object type 9, for a property that an object does not
// have, and from a browser that is not connected.
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x80000002u);

// The engineering system's progress display: counts, texts, and a cancel
// that a test switches on.
class TestProgress : public Nimbra::IProgress {
public:
    HRESULT SetCount(uint32_t count) override {
        last = count;
        return 0;
    }
    HRESULT SetStatusText(const std::wstring& text) override {
        texts.push_back(text);
        return 0;
    }
    // The flag is looked up at every question, so a test can let one browse pass and stop the next
    // by setting it in between.
    HRESULT IsCancelled(bool& answer) override {
        answer = cancel;
        return 0;
    }
    uint32_t last = 0;
    bool cancel = false;
    std::vector<std::wstring> texts;
};

std::wstring Value(const std::shared_ptr<Nimbra::IPropertyValues2>& object, int32_t number) {
    // The text starts with a marker, so that a property which was not answered differs from one
    // answered with an empty text. The result of GetValue is dropped; callers compare the text
    // alone.
    std::wstring text = L"<unanswered>";
    object->GetValue(number, text);
    return text;
}

// The reader's objects by their TAG_ID.
std::map<std::wstring, std::shared_ptr<Nimbra::IPropertyValues2>> ById(const Nimbra::PropertyValuesList& objects) {
    // Of two objects with the same id the later one replaces the earlier, so the size of the map
    // is the number of distinct ids. Tests that look for duplicates use a multiset instead.
    std::map<std::wstring, std::shared_ptr<Nimbra::IPropertyValues2>> byId;
    for (const auto& object : objects)
        byId[Value(object, kPropId)] = object;
    return byId;
}

// Tests start the peer first, then reach it in one of two ways: Connected gives a bare browser
// with its own session manager, and Reader gives the importer's reader, which works with browsers
// of its own.
class NodeBrowserPeerTest : public BrowserComponentsTest {
protected:
    void StartPeer(const std::string& appName = "") {
        pexol::test::PeerProcess::Options options;
        options.appName = appName;
        peer_.start(options);
    }
    std::wstring PeerText() const {
        // The port is that of the running peer, so StartPeer has to be called before this.
        return L"opc.tcp://127.0.0.1:" + std::to_wstring(peer_.port()) + L",1,1,0; <UA2>; 10000; 30000; 10000; 0";
    }
    // Expected texts are loaded from the same language modules that the browser uses, so the
    // comparisons do not depend on the language.
    static std::wstring Text(UINT id) {
        std::wstring text;
        TheResLib().LoadString(id, text);
        return text;
    }

    // A browser of the given kind connected to the peer.
    template <class Browser>
    std::shared_ptr<Browser> Connected(const std::shared_ptr<TestProgress>& progress = nullptr) {
        // Every call replaces manager_, so ServerKnows asks through the session of the browser
        // connected last. Continuation points belong to a session; a check on one browser's point
        // must therefore come before the next browser is connected.
        auto browser = std::make_shared<Browser>();
        manager_ = std::make_shared<COpcUaSessionManager>();
        browser->SetContext(progress, manager_);
        BSTR text = SysAllocString(PeerText().c_str());
        std::wstring errorText;
        EXPECT_EQ(browser->ConnectUaServer(text, errorText), S_OK) << winapi::WideToUtf8(errorText);
        SysFreeString(text);
        return browser;
    }

    // A loaded reader for the peer.
    std::shared_ptr<Nimbra::IPlcReader> Reader(uint32_t objectType, const std::wstring& params, HRESULT expected = 0) {
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // method that returns one. After a failure here the test therefore goes on with the reader
        // as it is.
        std::shared_ptr<Nimbra::IPlcReader> reader;
        EXPECT_EQ(create_plc_reader(&reader), 0);
        // The connection must be set before Load: a reader without one answers kNothingAvailable.
        reader->SetConnection(std::make_shared<Nimbra::FixedConnection>(params));
        std::wstring errorText;
        EXPECT_EQ(reader->Load(objectType, std::make_shared<TestProgress>(), errorText), expected)
            << winapi::WideToUtf8(errorText);
        return reader;
    }

    // The server still knows a continuation point while BrowseNext with it
    // brings a good result.
    bool ServerKnows(const Opc::Ua::CByteString& continuationPoint) {
        const Opc::Ua::CBrowseResult result =
            manager_->GetSession()->get_SvcSetView()->BrowseNextPoint(continuationPoint, true);
        // The two highest bits of an OPC UA status code hold its severity: values below 0x40000000
        // are good, from there on uncertain, and from 0x80000000 on bad. A continuation point that
        // was released gives a bad code.
        return result.StatusCode < 0x40000000u;
    }

    pexol::test::PeerProcess peer_;
    std::shared_ptr<COpcUaSessionManager> manager_;
};

TEST_F(NodeBrowserPeerTest, PagingReleasesTheContinuationPointForAnotherNodeAndOnCancel) {
    StartPeer();
    auto progress = std::make_shared<TestProgress>();
    auto browser = Connected<COpcUaExtBrowser>(progress);
    std::set<std::wstring> seen;
    size_t delivered = 0;
    // Fetches one page into a fresh list. Result 1 means that more is to come and 0 that the node
    // is finished. Asking for the same node again continues after the last page, because the
    // browser keeps the continuation point between calls.
    auto page = [&](const std::wstring& node) {
        PropertyList list;
        TagRequest request;
        request.NodeText = node;
        request.List = &list;
        request.Flags = kFlagPaging;
        const HRESULT hr = browser->GetOpcTags(request);
        for (const auto& object : list) {
            if (node == L"ns=1;s=Many") {
                seen.insert(object->GetIdText());
                ++delivered;
            }
        }
        return std::make_pair(hr, list.size());
    };

    // 2000 children in pages of 700: more, more, done, each child once.
    EXPECT_EQ(page(L"ns=1;s=Many"), std::make_pair(HRESULT{1}, size_t{700}));
    EXPECT_EQ(page(L"ns=1;s=Many"), std::make_pair(HRESULT{1}, size_t{700}));
    // Two pages of 700 leave 2000 - 1400 = 600 for the last one, which answers 0.
    EXPECT_EQ(page(L"ns=1;s=Many"), std::make_pair(HRESULT{0}, size_t{600}));
    // The set finds a missing child and the counter a repeated one; 2000 in both means that the
    // pages neither overlap nor leave a gap.
    EXPECT_EQ(seen.size(), 2000u);
    EXPECT_EQ(delivered, 2000u);
    EXPECT_TRUE(browser->SavedContinuationPoint().empty());

    // Another node in between ends the paging on the server too.
    auto other = Connected<COpcUaExtBrowser>();
    EXPECT_EQ(other->GetOpcTags({0, L"ns=1;s=Many", L"", L"", L"", nullptr, kFlagPaging}), 1);
    // The point is copied because the browser forgets its own at the next browse, while the server
    // is asked about it afterwards.
    const Opc::Ua::CByteString held = other->SavedContinuationPoint();
    ASSERT_FALSE(held.empty());
    PropertyList scalars;
    EXPECT_EQ(other->GetOpcTags({0, L"ns=1;s=Scalar", L"", L"", L"", &scalars, kFlagPaging}), 0);
    // The 24 children fit in one page, so this browse saves no point of its own, and an empty
    // saved point shows that the one for Many is gone.
    EXPECT_EQ(scalars.size(), 24u);
    EXPECT_TRUE(other->SavedContinuationPoint().empty());
    EXPECT_FALSE(ServerKnows(held)) << "released by the browse of another node";

    // A cancel through the progress object during BrowseNext.
    auto cancelling = std::make_shared<TestProgress>();
    auto third = Connected<COpcUaExtBrowser>(cancelling);
    EXPECT_EQ(third->GetOpcTags({0, L"ns=1;s=Many", L"", L"", L"", nullptr, kFlagPaging}), 1);
    const Opc::Ua::CByteString before = third->SavedContinuationPoint();
    ASSERT_FALSE(before.empty());
    // Set after the first page, so that a continuation point exists when the cancel arrives. The
    // same node is asked for again, which makes the next call continue the paging instead of
    // starting a new browse.
    cancelling->cancel = true;
    PropertyList afterCancel;
    EXPECT_EQ(third->GetOpcTags({0, L"ns=1;s=Many", L"", L"", L"", &afterCancel, kFlagPaging}), kCancelled);
    EXPECT_TRUE(third->SavedContinuationPoint().empty());
    EXPECT_FALSE(ServerKnows(before)) << "released on cancel";
}

TEST_F(NodeBrowserPeerTest, TheImportersTagsOfManyListEveryChildOnce) {
    StartPeer();
    auto reader = Reader(2, PeerText());
    Nimbra::PropertyValuesList tags;
    // Without paging the reader gathers the pages itself: one call delivers all 2000 tags and
    // answers 0.
    EXPECT_EQ(reader->GetObjects(2, L"ns=1;s=Many", &tags), 0);
    // A multiset keeps repeated ids, so its size is the number of tags delivered. The set made
    // from it below has the same size if no id comes twice.
    std::multiset<std::wstring> ids;
    for (const auto& tag : tags)
        ids.insert(Value(tag, kPropId));
    EXPECT_EQ(ids.size(), 2000u);
    EXPECT_EQ(std::set<std::wstring>(ids.begin(), ids.end()).size(), 2000u);
    EXPECT_EQ(ids.count(L"ns=1;s=Many.Item1999"), 1u);
    // Fetched again: from the cache, the same list.
    Nimbra::PropertyValuesList again;
    EXPECT_EQ(reader->GetObjects(2, L"ns=1;s=Many", &again), 0);
    EXPECT_EQ(again.size(), 2000u);
}

TEST_F(NodeBrowserPeerTest, TheVariablesOfAnObjectAreNamedAfterTheObject) {
    StartPeer();
    struct Case {
        const wchar_t* id;
        const wchar_t* name;
        const wchar_t* address;
    };
    // The name is the object's name, a dot, and the rest of the variable's id. A semicolon as
    // separator becomes a dot, and an "ns=9;s=" inside the id is left out of the name. The address
    // keeps the id unchanged except for the leading "ns=1;", followed by the data type and value
    // rank, as in "11;-1".
    const Case cases[] = {
        {L"ns=1;s=Plant.Boiler 1.Drum Level", L"Boiler 1.Drum Level", L"\"s=Plant.Boiler 1.Drum Level\",\"11;-1\",0"},
        {L"ns=1;s=Plant.Boiler 1;Pressure", L"Boiler 1.Pressure", L"\"s=Plant.Boiler 1;Pressure\",\"10;-1\",0"},
        {L"ns=1;s=Plant.Boiler 1.Temp\u00e9rature", L"Boiler 1.Temp\u00e9rature",
         L"\"s=Plant.Boiler 1.Temp\u00e9rature\",\"6;-1\",0"},
        {L"ns=1;s=Plant.Boiler 1.ns=9;s=Setpoint", L"Boiler 1.Setpoint",
         L"\"s=Plant.Boiler 1.ns=9;s=Setpoint\",\"5;-1\",0"},
    };
    auto reader = Reader(2, PeerText());
    Nimbra::PropertyValuesList tags;
    ASSERT_EQ(reader->GetObjects(2, L"ns=1;s=Plant.Boiler 1", &tags), 0);
    const auto byId = ById(tags);
    // Together with the lookups in the loop, the equal count shows that the object has these
    // variables and no others.
    EXPECT_EQ(byId.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(winapi::WideToUtf8(c.id));
        ASSERT_TRUE(byId.count(c.id));
        EXPECT_EQ(Value(byId.at(c.id), kPropName), c.name);
        EXPECT_EQ(Value(byId.at(c.id), kPropAddress), c.address);
        EXPECT_TRUE(winapi::EqualsNoCase(Value(byId.at(c.id), kPropNamespace), L"urn:PexolTestPeer"));
    }

    // Fetched as the children of the object that its folder lists: the
    // whole path below the folder, the same names.
    auto throughFolder = Reader(2, PeerText());
    Nimbra::PropertyValuesList plant;
    ASSERT_EQ(throughFolder->GetObjects(2, L"ns=1;s=Plant", &plant), 0);
    const auto objects = ById(plant);
    ASSERT_TRUE(objects.count(L"ns=1;s=Plant.Boiler 1"));
    Nimbra::PropertyValuesList children;
    // The object asks the browser it came from, but does not keep that browser alive. The reader
    // has to stay in scope until the children are fetched.
    ASSERT_EQ(objects.at(L"ns=1;s=Plant.Boiler 1")->GetChildren(children), 0);
    const auto childrenById = ById(children);
    for (const Case& c : cases) {
        SCOPED_TRACE(winapi::WideToUtf8(c.id));
        ASSERT_TRUE(childrenById.count(c.id));
        EXPECT_EQ(Value(childrenById.at(c.id), kPropName), c.name);
    }
}

TEST_F(NodeBrowserPeerTest, PropertiesAndHostDataTypesOfEveryVariableKind) {
    StartPeer();
    auto reader = Reader(2, PeerText());
    Nimbra::PropertyValuesList scalars;
    Nimbra::PropertyValuesList arrays;
    ASSERT_EQ(reader->GetObjects(2, L"ns=1;s=Scalar", &scalars), 0);
    ASSERT_EQ(reader->GetObjects(2, L"ns=1;s=Array", &arrays), 0);
    const auto scalar = ById(scalars);
    const auto array = ById(arrays);

    struct Case {
        const wchar_t* type;
        const wchar_t* hostType;
        const wchar_t* uaName;
        const wchar_t* dataTypeId;  // in the address
    };
    // The host and OPC UA number their types differently: Byte is 6 for the host but 3 in the
    // address. Int64, UInt64, Guid and LocalizedText have no counterpart in the host and give 0,
    // while the address still carries their OPC UA number.
    const Case cases[] = {
        {L"Boolean", L"1", L"Boolean", L"1"},
        {L"SByte", L"2", L"SByte", L"2"},
        {L"Byte", L"6", L"Byte", L"3"},
        {L"Int16", L"3", L"Int16", L"4"},
        {L"UInt16", L"7", L"UInt16", L"5"},
        {L"Int32", L"4", L"Int32", L"6"},
        {L"UInt32", L"8", L"UInt32", L"7"},
        {L"Int64", L"0", L"Int64", L"8"},
        {L"UInt64", L"0", L"UInt64", L"9"},
        {L"Float", L"10", L"Float", L"10"},
        {L"Double", L"11", L"Double", L"11"},
        {L"String", L"22", L"String", L"12"},
        {L"DateTime", L"13", L"DateTime", L"13"},
        {L"Guid", L"0", L"Guid", L"14"},
        {L"ByteString", L"21", L"ByteString", L"15"},
        {L"LocalizedText", L"0", L"LocalizedText", L"21"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(winapi::WideToUtf8(c.type));
        const std::wstring id = std::wstring(L"ns=1;s=Scalar.") + c.type;
        ASSERT_TRUE(scalar.count(id));
        const auto& tag = scalar.at(id);
        EXPECT_EQ(Value(tag, kPropDataType), c.hostType);
        // For Byte this makes "s=Scalar.Byte" and "3;-1", each in quotes, and then 0. The -1 is
        // OPC UA's value rank for a scalar.
        EXPECT_EQ(Value(tag, kPropAddress),
                  std::wstring(L"\"s=Scalar.") + c.type + L"\",\"" + c.dataTypeId + L";-1\",0");
        EXPECT_EQ(Value(tag, kPropName), c.type);
        EXPECT_EQ(Value(tag, kPropBrowseName), std::wstring(L"1:") + c.type);
        EXPECT_EQ(Value(tag, kPropOpcUaDataType), c.uaName);
        EXPECT_EQ(Value(tag, kPropArrayDimension), L"");
        EXPECT_EQ(Value(tag, kPropValueRank), Text(34044));
        // One text for each access bit, joined by a comma without a blank. The read-only variable
        // at the end of this test gives the first text alone.
        EXPECT_EQ(Value(tag, kPropAccessLevel), Text(34056) + L"," + Text(34057));
        EXPECT_TRUE(winapi::EqualsNoCase(Value(tag, kPropNamespace), L"urn:PexolTestPeer"));

        const std::wstring arrayId = std::wstring(L"ns=1;s=Array.") + c.type;
        ASSERT_TRUE(array.count(arrayId));
        const auto& elements = array.at(arrayId);
        // An array: no host type of its own; its size in both texts.
        EXPECT_EQ(Value(elements, kPropDataType), L"");
        // The peer's arrays of these four types have two elements and the others three. Guid
        // therefore gives "[2]" and "Guid[2]", and Double "[3]" and "Double[3]".
        const std::wstring count = std::wstring(c.type) == L"DateTime" || std::wstring(c.type) == L"Guid" ||
                                           std::wstring(c.type) == L"ByteString" ||
                                           std::wstring(c.type) == L"LocalizedText"
                                       ? L"2"
                                       : L"3";
        EXPECT_EQ(Value(elements, kPropArrayDimension), L"[" + count + L"]");
        EXPECT_EQ(Value(elements, kPropOpcUaDataType), std::wstring(c.uaName) + L"[" + count + L"]");
        EXPECT_EQ(Value(elements, kPropValueRank), Text(34042));
        // Starts false, so that the answer has to come from the object. An array offers its
        // elements as children.
        bool children = false;
        elements->HasChildren(children);
        EXPECT_TRUE(children);
    }
    // Read-only: one access bit.
    Nimbra::PropertyValuesList readOnly;
    ASSERT_EQ(reader->GetObjects(2, L"ns=1;s=ReadOnly", &readOnly), 0);
    EXPECT_EQ(Value(ById(readOnly).at(L"ns=1;s=ReadOnly.Double"), kPropAccessLevel), Text(34056));
}

// An address from the importer has no namespace index, since a server may change its indexes. This
// test goes the way back: it finds the URI in the server's array, puts the index in front of the
// item, and reads the node so named.
TEST_F(NodeBrowserPeerTest, ItemAndNamespaceUriNameTheSameNodeThroughThePeersNamespaceArray) {
    StartPeer();
    auto reader = Reader(2, PeerText());
    Nimbra::PropertyValuesList tags;
    ASSERT_EQ(reader->GetObjects(2, L"ns=1;s=Scalar", &tags), 0);
    const auto tag = ById(tags).at(L"ns=1;s=Scalar.Int32");
    QvTagMapper address;
    ASSERT_TRUE(address.Parse(Value(tag, kPropAddress)));
    EXPECT_EQ(address.Item, L"s=Scalar.Int32");
    const std::wstring uri = Value(tag, kPropNamespace);

    // The peer's own namespace array, read from the server.
    auto browser = Connected<COpcUaExtBrowser>();
    auto attributes = browser->Session()->get_SvcSetAttribute();
    Opc::Ua::CReadValueId array;
    // Node 2255 in namespace 0 is the server's NamespaceArray, and attribute 13 is the Value of a
    // node. The position of a URI in that array is its namespace index.
    array.NodeId = Opc::Ua::CNodeId(0, 2255);
    array.AttributeId = 13;
    const auto namespaces = attributes->ReadValue(array, 0, 0).Value.GetStringArray();
    int index = -1;
    for (size_t i = 0; i < namespaces.size(); ++i)
        if (winapi::EqualsNoCase(namespaces[i], uri))
            index = static_cast<int>(i);
    // This stops the test when the URI was not found, which leaves -1, and also when it is at 0,
    // the place of OPC UA's own namespace.
    ASSERT_GE(index, 1);
    // With index 1 the text becomes "ns=1;s=Scalar.Int32", the same as the TAG_ID that the reader
    // gave.
    const Opc::Ua::CNodeId node = browser->ConvertStringToNodeId(L"ns=" + std::to_wstring(index) + L";" + address.Item);
    EXPECT_EQ(browser->ConvertNodeIdToString(node), Value(tag, kPropId));
    Opc::Ua::CReadValueId value;
    value.NodeId = node;
    value.AttributeId = 13;
    // Reading the value shows that the rebuilt id names a real node on the peer and is not merely
    // an equal text.
    EXPECT_EQ(attributes->ReadValue(value, 0, 0).Value.GetInt32(), -2000000000);
}

TEST_F(NodeBrowserPeerTest, InstanceExtensionTypeAndAlarmBrowsers) {
    StartPeer();
    // Instance: objects only.
    auto instance = Connected<COpcUaInstanceBrowser>();
    PropertyList folders;
    EXPECT_EQ(instance->GetOpcFolderObjects(L"i=85", &folders), 0);
    std::set<std::wstring> folderIds;
    for (const auto& folder : folders)
        folderIds.insert(folder->GetIdText());
    for (const wchar_t* id : {L"i=2253", L"ns=1;s=Many", L"ns=1;s=Alarms", L"ns=1;s=Dynamic"})
        EXPECT_TRUE(folderIds.count(id)) << winapi::WideToUtf8(id);
    // Dynamic.Double is a variable, and it lies one level further down. The reader finds it below,
    // when it asks for the children of Dynamic with object type 0.
    EXPECT_FALSE(folderIds.count(L"ns=1;s=Dynamic.Double"));

    // Extension: every class; a folder fetched before comes from the cache
    // until it is refreshed.
    auto reader = Reader(2, PeerText());
    Nimbra::PropertyValuesList dynamic;
    EXPECT_EQ(reader->GetObjects(0, L"ns=1;s=Dynamic", &dynamic), 0);
    EXPECT_TRUE(ById(dynamic).count(L"ns=1;s=Dynamic.Double"));
    Nimbra::PropertyValuesList cached;
    EXPECT_EQ(reader->GetObjects(0, L"ns=1;s=Dynamic", &cached), 0);
    // The lists hold shared pointers, so equality means the very same objects and not merely equal
    // content.
    EXPECT_EQ(cached, dynamic) << "the same objects from the cache";
    EXPECT_EQ(reader->SetProperty(L"refreshfolder", L"ns=1;s=Dynamic"), 0);
    Nimbra::PropertyValuesList refreshed;
    EXPECT_EQ(reader->GetObjects(0, L"ns=1;s=Dynamic", &refreshed), 0);
    EXPECT_EQ(refreshed.size(), dynamic.size());
    // The same number of entries but other objects: the folder was fetched from the server again.
    // The old objects are still held in `dynamic`, so a new one cannot have the same address by
    // chance.
    EXPECT_NE(refreshed.front(), dynamic.front()) << "browsed again";

    // Types: the tree below BaseObjectType; members of a type and its super
    // types listed once each.
    Nimbra::PropertyValuesList types;
    EXPECT_EQ(reader->GetAllObjects(4, &types), 0);
    ASSERT_FALSE(types.empty());
    // Types carry their names as ids, not node ids, and the root of the tree comes first.
    EXPECT_EQ(Value(types.front(), kPropId), L"BaseObjectType");
    EXPECT_TRUE(ById(types).count(L"ServerType"));
    EXPECT_EQ(reader->GetAllObjects(2, &types), static_cast<HRESULT>(0x80000005u));
    auto typeBrowser = Connected<COpcUaTypeBrowser>();
    PropertyList none;
    // i=88 is the ObjectTypes folder and not a type, so it has no members; that is a success with
    // an empty list, not an error.
    EXPECT_EQ(typeBrowser->GetOpcTypeTags(L"i=88", L"", L"", &none, 1), 0);
    EXPECT_TRUE(none.empty());
    PropertyList members;
    // The name passed in becomes the head of the members' ids. Inherited members get it too:
    // EventId is declared by BaseEventType but listed as "AlarmConditionType.EventId".
    EXPECT_EQ(typeBrowser->GetOpcTypeTags(L"i=2915", L"AlarmConditionType", L"", &members, 1), 0);
    std::multiset<std::wstring> memberIds;
    for (const auto& member : members) {
        std::wstring id;
        member->GetValue(kPropId, id);
        memberIds.insert(id);
    }
    EXPECT_EQ(memberIds.count(L"AlarmConditionType.EventId"), 1u) << "a member of the super type BaseEventType";
    EXPECT_EQ(memberIds.count(L"AlarmConditionType.EnabledState"), 1u);
    // A member that both a type and one of its super types declare must come once, so the number
    // of ids has to equal the number of distinct ids.
    EXPECT_EQ(std::set<std::wstring>(memberIds.begin(), memberIds.end()).size(), memberIds.size());

    // Alarms: below i=85 only the Server object notifies.
    auto alarms = Reader(8, PeerText());
    Nimbra::PropertyValuesList notifiers;
    // An empty node text starts at the Objects folder, i=85. Asking for the Server object found
    // there then gives the sources below it.
    EXPECT_EQ(alarms->GetObjects(8, L"", &notifiers), 0);
    ASSERT_EQ(notifiers.size(), 1u);
    EXPECT_EQ(Value(notifiers[0], kPropId), L"i=2253");
    EXPECT_EQ(Value(notifiers[0], kPropEventNotifier), L"SubscribeToEvents");
    Nimbra::PropertyValuesList sources;
    EXPECT_EQ(alarms->GetObjects(8, L"i=2253", &sources), 0);
    const auto sourceIds = ById(sources);
    EXPECT_TRUE(sourceIds.count(L"ns=1;s=Alarms"));
    EXPECT_TRUE(sourceIds.count(L"ns=1;s=Events"));
    Nimbra::PropertyValuesList filters;
    EXPECT_EQ(alarms->GetObjects(7, L"ns=1;s=Many", &filters), 0);
    ASSERT_EQ(filters.size(), 4u);
    // The four filters come in this fixed order, and filters[1] below relies on it to reach the
    // event types.
    const wchar_t* const names[] = {L"ConditionName", L"EventType", L"Severity", L"SourceName"};
    const wchar_t* const types_[] = {L"22", L"30", L"4", L"22"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Value(filters[i], kPropName), names[i]);
        EXPECT_EQ(Value(filters[i], kPropDataType), types_[i]);
    }
    Nimbra::PropertyValuesList eventTypes;
    // Of the filters, EventType is the one asked for its choices: they are the twelve event types,
    // checked here by their number, the first and the last.
    EXPECT_EQ(filters[1]->GetChildren(eventTypes), 0);
    ASSERT_EQ(eventTypes.size(), 12u);
    EXPECT_EQ(Value(eventTypes[0], kPropName), L"BaseEventType");
    EXPECT_EQ(Value(eventTypes[11], kPropName), L"SystemStatusChangeEventType");
}

TEST_F(NodeBrowserPeerTest, AlarmImportFromTheOwnLocalServerIsRefusedOnEveryPath) {
    // The other tests start the peer without a name. Here it announces itself under this
    // application name, and the alarm loads below are refused.
    StartPeer("Tessaro OPC UA Server for Pexol");
    // The own server is reached by "localhost" with the highest security;
    // the browser trusts the peer's certificate first.
    const std::wstring text =
        L"opc.tcp://localhost:" + std::to_wstring(peer_.port()) + L",0,0,0; <UA2>; 10000; 30000; 10000; 0";
    {
        COpcUaSessionManager untrusting;
        std::wstring errorText;
        BSTR connection = SysAllocString(text.c_str());
        // The result is not looked at: the attempt is made so that the peer's certificate ends up
        // in the rejected folder, from where the loop copies it.
        untrusting.ConnectUaServer(connection, errorText);
        SysFreeString(connection);
        const fs::path rejected = bin_ / "pki/rejected/certs";
        fs::create_directories(bin_ / "pki/trusted/certs");
        for (const auto& entry : fs::directory_iterator(rejected))
            fs::copy_file(entry.path(), bin_ / "pki/trusted/certs" / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
    }
    // The message consists of three texts from the language module, joined in this order without
    // anything between them.
    const std::wstring refused = Text(50000) + Text(50005) + Text(60006);

    // A fresh alarm load.
    std::shared_ptr<Nimbra::IPlcReader> fresh;
    ASSERT_EQ(create_plc_reader(&fresh), 0);
    fresh->SetConnection(std::make_shared<Nimbra::FixedConnection>(text));
    std::wstring errorText;
    EXPECT_EQ(fresh->Load(8, nullptr, errorText), E_FAIL);
    EXPECT_EQ(errorText, refused);
    Nimbra::PropertyValuesList none;
    // After a refused load the answer is kCancelled. A reader that was never loaded has no browser
    // at all and answers kNothingAvailable, as ReaderTest shows.
    EXPECT_EQ(fresh->GetObjects(8, L"", &none), kCancelled) << "the browser is made but not connected";
    EXPECT_TRUE(none.empty());

    // Tags first (allowed), then alarms on the same reader.
    auto reader = Reader(2, text);
    Nimbra::PropertyValuesList tags;
    // The refusal concerns alarms alone: over the same connection text the reader delivers the 24
    // scalar tags.
    EXPECT_EQ(reader->GetObjects(2, L"ns=1;s=Scalar", &tags), 0);
    EXPECT_EQ(tags.size(), 24u);
    // Cleared so that the message of the first refusal cannot pass for that of the second. This
    // time the reader already holds a connection from loading tags.
    errorText.clear();
    EXPECT_EQ(reader->Load(8, nullptr, errorText), E_FAIL);
    EXPECT_EQ(errorText, refused);
}

// Needs neither the installation nor the peer, because a reader answers these questions before any
// connection is made.
TEST(ReaderTest, ObjectTypesAndLoadsWithoutConnection) {
    std::shared_ptr<Nimbra::IPlcReader> reader;
    ASSERT_EQ(create_plc_reader(&reader), 0);
    struct Case {
        uint32_t type;
        HRESULT result;
        bool whole;
        bool folders;
        size_t properties;
    };
    // Types that are fetched whole and types that are browsed by folder exclude each other: 4 is
    // the one for GetAllObjects, while 0, 2, 7 and 8 go through GetObjects. Types 1 and 3 are
    // known but not supported, and 9 gets another code because it is unknown.
    const Case cases[] = {{0, 0, false, true, 7},  {1, kNotSupported, false, false, 0},
                          {2, 0, false, true, 17}, {3, kNotSupported, false, false, 0},
                          {4, 0, true, false, 7},  {7, 0, false, true, 2},
                          {8, 0, false, true, 8},  {9, kCancelled, false, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        bool whole = false;
        bool folders = false;
        bool answered = false;
        Nimbra::PropertyTypeList properties;
        EXPECT_EQ(reader->IsObjectTypeSupported(c.type, &whole, &folders, &answered, properties), c.result);
        // This flag is set for unsupported and unknown types too, so it does not tell whether a
        // type can be used; the result does.
        EXPECT_TRUE(answered);
        EXPECT_EQ(whole, c.whole);
        EXPECT_EQ(folders, c.folders);
        EXPECT_EQ(properties.size(), c.properties);
    }
    Nimbra::PropertyTypeList tagProperties;
    bool flag = false;
    reader->IsObjectTypeSupported(2, &flag, &flag, &flag, tagProperties);
    int32_t number = 0;
    int32_t second = 0;
    std::wstring key;
    std::wstring text;
    // The index is the position in the list, while 13 is the property's own number, so the two
    // must not be mixed up.
    tagProperties[4]->GetNumber(number);
    tagProperties[4]->GetKey(key);
    tagProperties[4]->GetSecond(second, text, text);
    EXPECT_EQ(number, 13);
    EXPECT_EQ(key, L"TAG_DESCIPTION");
    EXPECT_EQ(second, 13);

    // Nothing loaded: getters find no browser; an empty connection text
    // loads nothing.
    Nimbra::PropertyValuesList objects;
    // The object type is checked before the browser is looked for: type 2 gets as far as the
    // missing browser, while type 3 is turned down at once.
    EXPECT_EQ(reader->GetObjects(2, L"", &objects), kNothingAvailable);
    EXPECT_EQ(reader->GetAllObjects(4, &objects), kNotSupported);
    EXPECT_EQ(reader->GetObjects(3, L"", &objects), kNotSupported);
    EXPECT_EQ(reader->SetProperty(L"REFRESHFOLDER", L"i=85"), 0);
    std::wstring errorText;
    // Load does not follow the table above. Type 0 is listed there as supported but cannot be
    // loaded by itself, and type 1 is listed as not supported but fails here for want of a
    // connection. Objects of type 0 are fetched through a reader loaded for tags, as in the
    // browser test above.
    EXPECT_EQ(reader->Load(2, nullptr, errorText), kNothingAvailable);
    EXPECT_EQ(reader->Load(0, nullptr, errorText), kNotSupported);
    EXPECT_EQ(reader->Load(1, nullptr, errorText), kNothingAvailable);
}

TEST(PropertyValuesTest, TextsOfTheBrowserAndTheObjects) {
    struct IndexCase {
        std::vector<uint32_t> dimensions;
        uint32_t index;
        bool dimensionsWanted;
        const wchar_t* text;
    };
    // The last dimension runs fastest: in a 3 by 4 array, index 5 is 5 / 4 = 1 and 5 % 4 = 1, so
    // "[1,1]", and 11 is the last element, "[2,3]". Index 12 lies past the end and gives an empty
    // text, as does any index into an empty array. When the dimensions are wanted, the index does
    // not matter.
    const IndexCase indexCases[] = {
        {{10}, 0, true, L"[10]"},      {{3, 4}, 0, true, L"[3,4]"}, {{3, 4}, 5, false, L"[1,1]"},
        {{3, 4}, 11, false, L"[2,3]"}, {{3, 4}, 12, false, L""},    {{0}, 0, true, L"[0]"},
        {{0}, 0, false, L""},          {{2, 0}, 3, true, L"[2,0]"}, {{}, 0, true, L""}};
    for (const IndexCase& c : indexCases)
        EXPECT_EQ(COpcUaNodeBrowser::GetArrayIndexText(c.dimensions, c.index, c.dimensionsWanted), c.text);
    // The number is a set of bits: 5 is 1 + 4 and gives two texts, joined by a comma and a blank.
    // With no bit set the text is "None", not empty.
    EXPECT_EQ(COpcUaNodeBrowser::GetEventNotifierText(5), L"SubscribeToEvents, HistoryRead");
    EXPECT_EQ(COpcUaNodeBrowser::GetEventNotifierText(0), L"None");
    EXPECT_EQ(COpcUaNodeBrowser::GetEventNotifierText(8), L"HistoryWrite");

    CFolderValues folder;
    // A folder has no data type. It refuses the question and leaves the caller's text as it was,
    // so callers must look at the result before they use the text.
    std::wstring text = L"kept";
    EXPECT_EQ(folder.GetValue(kPropDataType, text), kCancelled);
    EXPECT_EQ(text, L"kept");
    // The namespace index and the colon are dropped. A text without a colon is not taken over, so
    // the name set before stays.
    folder.SetBrowseName(L"2:Pump");
    EXPECT_EQ(folder.GetBrowseNameText(), L"Pump");
    folder.SetBrowseName(L"Plain");
    EXPECT_EQ(folder.GetBrowseNameText(), L"Pump");

    auto tag = std::make_shared<CTagValues>();
    // Value rank 1 makes the tag an array. Its data type is then answered with an empty text
    // although 11 was set, and it reports children.
    tag->SetValueRank(1);
    tag->SetDataType(11);
    EXPECT_EQ(tag->GetValue(kPropDataType, text), 0);
    EXPECT_EQ(text, L"");
    bool children = false;
    tag->HasChildren(children);
    EXPECT_TRUE(children);

    // An object outlives the browser that made it: it answers from its
    // fields and loads nothing.
    auto browser = std::make_shared<COpcUaExtBrowser>();
    auto orphan = std::make_shared<CTagValues>();
    orphan->SetName(L"Speed");
    orphan->SetBrowser(browser);
    // Drops the last reference, since the object does not own its browser. From here on it can
    // answer from its fields alone.
    browser.reset();
    EXPECT_EQ(orphan->GetValue(kPropName, text), 0);
    EXPECT_EQ(text, L"Speed");
    EXPECT_FALSE(orphan->GetValuesLoaded());

    // Node-id texts keep the namespace; the item of a tag address leaves it
    // out (TAG_NAMESPACE carries it as a URI).
    struct AddressCase {
        const wchar_t* node;
        int32_t dataType;
        int32_t valueRank;
        const wchar_t* address;
    };
    // The address carries data type and value rank as "11;-1". Numeric ids keep their "i=" form,
    // and an id in namespace 0 is written without "ns=" in both texts.
    const AddressCase addressCases[] = {{L"ns=2;s=A", 11, -1, L"\"s=A\",\"11;-1\",0"},
                                        {L"ns=3;i=42", 6, 1, L"\"i=42\",\"6;1\",0"},
                                        {L"i=2253", 0, -1, L"\"i=2253\",\"0;-1\",0"}};
    auto texts = std::make_shared<COpcUaExtBrowser>();
    for (const AddressCase& c : addressCases) {
        SCOPED_TRACE(winapi::WideToUtf8(c.node));
        // The browser is not connected: converting ids and building addresses need no server.
        const Opc::Ua::CNodeId node = texts->ConvertStringToNodeId(c.node);
        EXPECT_EQ(texts->ConvertNodeIdToString(node), c.node);
        EXPECT_EQ(texts->GetAddress(node, c.dataType, c.valueRank), c.address);
    }

    // Data type 4 is known but offers no choices: GetChildren succeeds with an empty list,
    // although HasChildren says true. An unknown type such as 99 is an error instead.
    auto severity = std::make_shared<CFilterValues>();
    severity->SetDataType(4);
    Nimbra::PropertyValuesList none;
    EXPECT_EQ(severity->GetChildren(none), 0);
    EXPECT_TRUE(none.empty());
    children = false;
    severity->HasChildren(children);
    EXPECT_TRUE(children);
    auto unknown = std::make_shared<CFilterValues>();
    unknown->SetDataType(99);
    EXPECT_EQ(unknown->GetChildren(none), kCancelled);
}

}  // namespace
