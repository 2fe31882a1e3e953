// The importer as the engineering system meets it: created by its ProgID
// from this process in the browser program, aggregating the test
// engineering system's wrapper, whose driver interface works a reader
// inside the program against the test peer.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "browser/OpcUaImporter.h"
#include "platform/atl/ComBSTR.h"
#include "platform/atl/ComPtr.h"
#include "platform/host/ImporterWrapper.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/support/PeerProcess.h"

namespace {

using namespace browser_test;
using ATL::CComBSTR;
using ATL::CComPtr;

// The lines of a driver listing.
std::vector<std::wstring> Lines(BSTR listing) {
    std::vector<std::wstring> lines;
    // A null listing gives no lines. The length comes from the BSTR itself, and a line break at
    // the very end adds no empty line: "a\nb\n" gives two lines.
    std::wistringstream in(listing ? std::wstring(listing, SysStringLen(listing)) : std::wstring());
    std::wstring line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The base class copies the program into the bin folder, and only then can it register itself. The
// wrapper's library is left out here, so that a test decides whether the importer finds its
// wrapper.
class ImporterTest : public BrowserInstallation {
protected:
    void SetUp() override {
        BrowserInstallation::SetUp();
        ASSERT_EQ(ChildProcess({(bin_ / "brennic").string(), "-RegServer"}).Wait(), 0);
    }
    HRESULT CreateImporter(CComPtr<IUnknown>& importer) {
        CLSID clsid{};
        const HRESULT hr = CLSIDFromProgID(L"QVOpcUa.Importer.1", &clsid);
        if (FAILED(hr))
            return hr;
        EXPECT_TRUE(IsEqualGUID(clsid, QvUaBrowser::CLSID_OpcUaImporter));
        // CLSCTX_LOCAL_SERVER has the object made in the registered program's process and not in
        // this one, so the calls on it cross a process boundary.
        return CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, reinterpret_cast<void**>(&importer));
    }
};

// The program is registered and its ProgID resolves, but PEXOL_HOST_IMPORTER is not registered.
// Creation must then fail as a whole and leave the pointer empty.
TEST_F(ImporterTest, WithoutTheWrapperTheImporterIsNotCreated) {
    CComPtr<IUnknown> importer;
    EXPECT_TRUE(FAILED(CreateImporter(importer)));
    EXPECT_FALSE(importer);
}

TEST_F(ImporterTest, TheImporterRegistersOneFactoryAndItsReaderListsEveryChildOfManyOnce) {
    // The wrapper has to be registered before the importer is created, because creation fails
    // without it.
    RegisterLibrary(PEXOL_HOST_IMPORTER);
    pexol::test::PeerProcess peer;
    peer.start();
    CComPtr<IUnknown> importer;
    ASSERT_EQ(CreateImporter(importer), S_OK);
    // Every interface but IUnknown is the wrapper's.
    CComPtr<IPlcImportDriver> driver;
    ASSERT_EQ(importer->QueryInterface(IID_IPlcImportDriver, reinterpret_cast<void**>(&driver)), S_OK);
    LONG registrations = 0;
    EXPECT_EQ(driver->GetRegistrations(&registrations), S_OK);
    EXPECT_EQ(registrations, 1);
    // COM requires that asking any interface of an object for IUnknown gives the same pointer. For
    // an aggregated wrapper this holds when it passes the question on to the outer object.
    CComPtr<IUnknown> identity;
    ASSERT_EQ(driver->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity.p, importer.p) << "the wrapper answers with the importer's identity";

    // Two answers come back from a call: the HRESULT of the call itself, and the reader's own
    // result in this variable. It starts at -1, so that a 0 must have been written.
    LONG result = -1;
    ASSERT_EQ(driver->CreateReader(&result), S_OK);
    EXPECT_EQ(result, 0);
    const std::wstring text =
        L"opc.tcp://127.0.0.1:" + std::to_wstring(peer.port()) + L",1,1,0; <UA2>; 10000; 30000; 10000; 0";
    ASSERT_EQ(driver->SetConnection(CComBSTR(text.c_str())), S_OK);
    CComBSTR errorText;
    ASSERT_EQ(driver->Load(2, &errorText, &result), S_OK);
    EXPECT_EQ(result, 0);
    CComBSTR listing;
    ASSERT_EQ(driver->GetObjects(2, CComBSTR(L"ns=1;s=Many"), &listing, &result), S_OK);
    EXPECT_EQ(result, 0);
    const std::vector<std::wstring> lines = Lines(listing);
    std::set<std::wstring> ids;
    // The first field ends at the tab and carries the id with its field number, as in
    // "10=ns=1;s=Many.Item0042".
    for (const std::wstring& line : lines)
        ids.insert(line.substr(0, line.find(L'\t')));
    // Both counts are needed: the lines alone would not show a child listed twice in place of a
    // missing one, and the set alone would not show extra lines.
    EXPECT_EQ(lines.size(), 2000u);
    EXPECT_EQ(ids.size(), 2000u) << "each child once";
    CComBSTR status;
    ASSERT_EQ(driver->GetStatusText(&status), S_OK);
    EXPECT_EQ(status.Length(), 0u) << "nothing left out, nothing failed";
    EXPECT_TRUE(ids.count(L"10=ns=1;s=Many.Item0042"));
    // The item is written without its namespace, the namespace as its URI.
    const std::wstring& first = lines.front();
    EXPECT_NE(first.find(L"25=\"s=Many.Item"), std::wstring::npos) << winapi::WideToUtf8(first);
    EXPECT_NE(first.find(L"28=urn:"), std::wstring::npos) << winapi::WideToUtf8(first);
    // Whole fetches: the object types, not the tags.
    CComBSTR types;
    ASSERT_EQ(driver->GetAllObjects(4, &types, &result), S_OK);
    EXPECT_EQ(result, 0);
    const std::vector<std::wstring> typeLines = Lines(types);
    ASSERT_FALSE(typeLines.empty());
    EXPECT_EQ(typeLines.front().substr(0, typeLines.front().find(L'\t')), L"10=BaseObjectType");
    CComBSTR noTags;
    // The call succeeds while the reader refuses: tags cannot be fetched whole, which shows in the
    // result and not in the HRESULT.
    ASSERT_EQ(driver->GetAllObjects(2, &noTags, &result), S_OK);
    EXPECT_EQ(static_cast<uint32_t>(result), 0x80000005u);
    EXPECT_EQ(noTags.Length(), 0u);
    EXPECT_EQ(driver->ReleaseReader(), S_OK);
}

}  // namespace
