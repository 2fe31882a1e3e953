// The browser program as the channel's connection dialogs meet it: it is
// registered with its interface library, COM starts it from this process,
// and every result crosses back as automation data. Servers are the test
// peer and, for lists the peer cannot give, this process's own endpoint.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "browser/BrennicLib.h"
#include "framework/host/PexolUtils.h"
#include "platform/atl/ComBSTR.h"
#include "platform/atl/ComPtr.h"
#include "platform/com/Bstr.h"
#include "platform/com/ConnectionPoints.h"
#include "platform/com/SafeArray.h"
#include "platform/host/Project.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/UaTestEndpoint.h"
#include "uasdk/encoding/generated/FindServersRequest.h"
#include "uasdk/encoding/generated/FindServersResponse.h"
#include "uasdk/encoding/generated/GetEndpointsRequest.h"
#include "uasdk/encoding/generated/GetEndpointsResponse.h"
#include "uasdk/stack/StackApplication.h"

namespace {

using namespace browser_test;
using ATL::CComBSTR;
using ATL::CComPtr;

// Drives the browser executable from outside, through COM calls, command-line runs and signals,
// and judges it by returned VARIANTs, registry entries, project items, exit statuses and trace
// files. The fixture registers the program before a test body runs; CreateBrowser and CreateParam
// then supply the interface pointers. Results come back as nested arrays, which Elements and Items
// unpack into owned copies, while TraceInfo reduces the accompanying information to severity and
// message. Stored passwords are read back in this process through the project, not through the
// browser. The helpers mostly record failures without stopping, so callers assert on pointers and
// sizes before they go on.
constexpr const wchar_t* kShellFolders = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// A VARIANT the test owns.
struct Variant : VARIANT {
    // Starts as VT_EMPTY, so the destructor can clear a Variant that no call ever filled.
    Variant() { VariantInit(this); }
    // Frees whatever the VARIANT holds at the end of its scope, be it a BSTR or a whole array with
    // its elements.
    ~Variant() { VariantClear(this); }
    // A plain copy would share the BSTR or array pointer and the two destructors would free it
    // twice. It also means a vector of Variant cannot grow: it must be built at its final size.
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

// Reads a BSTR by its stored length rather than up to a terminator. A null BSTR has length 0 and
// gives empty text; another type records a failure and also gives empty text, so the caller runs
// on.
std::wstring Text(const VARIANT& value) {
    EXPECT_EQ(value.vt, VT_BSTR);
    return value.vt == VT_BSTR ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal)) : L"";
}

// The elements of a one-dimensional array of VARIANT (copies).
std::vector<Variant> Elements(const VARIANT& list) {
    std::vector<Variant> items;
    EXPECT_EQ(list.vt, VT_ARRAY | VT_VARIANT);
    // The array type may come with a null array pointer, which is how an empty server list
    // arrives; it yields no items. The check also keeps the calls below off a union member of
    // another type.
    if (list.vt != (VT_ARRAY | VT_VARIANT) || !list.parray)
        return items;
    EXPECT_EQ(SafeArrayGetDim(list.parray), 1u);
    // The bounds start at -1, so if a bound cannot be read the size below becomes 0 and the loop
    // does not run.
    LONG lower = -1, upper = -1;
    SafeArrayGetLBound(list.parray, 1, &lower);
    SafeArrayGetUBound(list.parray, 1, &upper);
    EXPECT_EQ(lower, 0);
    // The upper bound is inclusive: 1 means two elements. The new vector is built at full size and
    // its buffer taken over by the move assignment, which needs no copy of a Variant.
    items = std::vector<Variant>(static_cast<size_t>(upper + 1));
    for (LONG i = 0; i <= upper; ++i)
        EXPECT_EQ(SafeArrayGetElement(list.parray, &i, &items[static_cast<size_t>(i)]), S_OK);
    return items;
}

// The items of an (n, 1) array of VARIANT, item k at (k, 0); n is checked
// unless negative.
std::vector<Variant> Items(const VARIANT& value, LONG expectedCount) {
    std::vector<Variant> items;
    EXPECT_EQ(value.vt, VT_ARRAY | VT_VARIANT);
    if (value.vt != (VT_ARRAY | VT_VARIANT) || !value.parray)
        return items;
    EXPECT_EQ(SafeArrayGetDim(value.parray), 2u);
    LONG upper = -1, columns = -1;
    // Dimensions are numbered from 1 in this call: dimension 1 holds the items, dimension 2 the
    // columns.
    SafeArrayGetUBound(value.parray, 1, &upper);
    SafeArrayGetUBound(value.parray, 2, &columns);
    // Callers that cannot know the count, such as for a peer's token list, pass a negative number;
    // the items are still returned.
    if (expectedCount >= 0) {
        EXPECT_EQ(upper + 1, expectedCount);
    }
    // An upper bound of 0 means exactly one column, which is why the column index in the loop
    // stays 0.
    EXPECT_EQ(columns, 0);
    items = std::vector<Variant>(static_cast<size_t>(upper + 1));
    for (LONG k = 0; k <= upper; ++k) {
        LONG indices[2] = {k, 0};
        // The element is copied into the slot, so the items outlive the array they came from and
        // are freed by their own destructors.
        EXPECT_EQ(SafeArrayGetElement(value.parray, indices, &items[static_cast<size_t>(k)]), S_OK);
    }
    return items;
}

// Severity word and message of a trace information.
std::pair<std::wstring, std::wstring> TraceInfo(const VARIANT& info) {
    std::vector<Variant> items = Items(info, 3);
    // Items only records a wrong count, so this check is what keeps the indexing below in range.
    // The empty pair then fails the caller's comparison as well.
    if (items.size() != 3)
        return {};
    return {Text(items[1]), Text(items[2])};
}

// Finds the running server by its command line and returns its process id, or 0 if there is none.
// It matches the program path followed by "-Embedding", so a run with "-RegServer" is not mistaken
// for the server.
pid_t ServerProcess(const fs::path& program) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // Entries of /proc that are not processes have no such file below them; the stream then
        // fails to open, the line is empty and cannot match. So the name given to stoi is a
        // process number.
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The kernel separates arguments in cmdline with a zero byte, hence the '\0' between path
        // and switch. Position 0 ties the match to the start, so a process that merely mentions
        // the path in a later argument is passed over.
        if (line.rfind(program.string() + '\0' + "-Embedding", 0) == 0)
            return std::stoi(entry.path().filename().string());
    }
    return 0;
}

// Reads a text value below HKEY_CLASSES_ROOT; a null name reads the key's default value. If the
// key is missing, `value` keeps its earlier content, so a caller must look at the result before
// the text.
bool ReadClassesText(const std::wstring& path, const wchar_t* name, std::wstring& value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    wchar_t buffer[1024] = {};
    // One character is held back from the size given to the call. With the buffer zeroed, a stored
    // text without its own terminator still ends properly; a text beyond 1023 characters fails
    // instead of being cut.
    DWORD size = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    const LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    value = buffer;
    return rc == ERROR_SUCCESS;
}

// Fixture with a freshly registered program for each test. Registration has to come before
// CreateBrowser, since COM finds the executable through the entries it writes.
class BrowserProgramTest : public BrowserInstallation {
protected:
    void SetUp() override {
        BrowserInstallation::SetUp();
        // The value carries quotes on purpose: the start-up test at the end expects the folder to
        // be mapped without them.
        SetMachineText(kShellFolders, L"Common Documents", L"\"/srv/Common Docs\"");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against an
        // unregistered program.
        ASSERT_EQ(Run("-RegServer"), 0);
    }

    // Runs the program to its end and returns the result of the wait. "exec" replaces the shell,
    // so the process waited for is the program itself; the quotes keep a path with spaces in one
    // piece, while the arguments are left for the shell to split.
    int Run(const std::string& arguments) {
        return ChildProcess({"/bin/sh", "-c", "exec '" + (bin_ / "brennic").string() + "' " + arguments}).Wait();
    }

    // Read anew from the file beside the executable at each call, so it shows what the program has
    // written so far.
    std::string ProgramTrace() const { return TraceText(bin_ / "brennic_trace.txt"); }

    // CLSCTX_LOCAL_SERVER rules out an in-process object, so calls on the result cross a process
    // boundary. ASSERT macros need a function returning void, so a failure is only recorded here
    // and the pointer stays null; callers assert on it.
    CComPtr<ICOpcUaBrowser> CreateBrowser() {
        CComPtr<ICOpcUaBrowser> browser;
        EXPECT_EQ(CoCreateInstance(Brennic::CLSID_COpcUaBrowser, nullptr, CLSCTX_LOCAL_SERVER, IID_ICOpcUaBrowser,
                                   reinterpret_cast<void**>(&browser)),
                  S_OK);
        return browser;
    }

    // Creates the parameter object for a connection named in the open project and checks the
    // success message on the way. As with CreateBrowser, the caller has to test the pointer.
    CComPtr<IOPCUaConnectionParam> CreateParam(ICOpcUaBrowser* browser, const wchar_t* connection) {
        CComPtr<IOPCUaConnectionParam> param;
        Variant info;
        EXPECT_EQ(browser->CreateConnectionParam(CComBSTR(connection), &param, &info), S_OK);
        EXPECT_EQ(TraceInfo(info), std::make_pair(std::wstring(L"Information"),
                                                  std::wstring(L"Successfully created Connection parameter.")));
        return param;
    }
};

TEST_F(BrowserProgramTest, RegServerWritesTheProgramItsClassAndItsInterfaces) {
    std::wstring value;
    ASSERT_TRUE(ReadClassesText(L"AppID\\{4FB72ED2-FF8C-4A2A-9C66-7430154466C2}", nullptr, value));
    EXPECT_EQ(value, L"Brennic");
    ASSERT_TRUE(ReadClassesText(L"AppID\\Brennic.exe", L"AppID", value));
    EXPECT_EQ(value, L"{4FB72ED2-FF8C-4A2A-9C66-7430154466C2}");
    const std::wstring clsid = L"CLSID\\{6778536A-A542-47EC-A3AA-08699E8231DC}";
    ASSERT_TRUE(ReadClassesText(clsid, nullptr, value));
    EXPECT_EQ(value, L"COpcUaBrowser Class");
    ASSERT_TRUE(ReadClassesText(clsid + L"\\LocalServer32", nullptr, value));
    // The path is registered inside quotes, so a folder name with spaces is not split when the
    // command is run.
    EXPECT_EQ(value, L"\"" + (bin_ / "brennic").wstring() + L"\"");
    ASSERT_TRUE(ReadClassesText(clsid, L"AppID", value));
    EXPECT_EQ(value, L"{4FB72ED2-FF8C-4A2A-9C66-7430154466C2}");
    ASSERT_TRUE(ReadClassesText(clsid + L"\\TypeLib", nullptr, value));
    EXPECT_EQ(value, L"{19094AE1-0694-442A-8B06-D67D3B04928E}");
    ASSERT_TRUE(ReadClassesText(L"OpcUaBrowser\\CurVer", nullptr, value));
    EXPECT_EQ(value, L"OpcUaBrowser.1");
    ASSERT_TRUE(ReadClassesText(L"TypeLib\\{19094AE1-0694-442A-8B06-D67D3B04928E}\\1.0", nullptr, value));
    EXPECT_EQ(value, L"BrennicLib");
    for (const wchar_t* iid : {L"{42716306-B946-4D1D-A8C6-F2120E86B405}", L"{04A9C42A-81A2-4B9B-8EFF-9FAC6CFFFE38}"}) {
        SCOPED_TRACE(winapi::WideToUtf8(iid));
        // Only the presence of the proxy entry is checked, not its content. Without it COM could
        // not marshal calls on the interface between the two processes.
        EXPECT_TRUE(ReadClassesText(std::wstring(L"Interface\\") + iid + L"\\ProxyStubClsid32", nullptr, value));
    }

    // Removal is tested after the same entries were seen present, so the failed reads below cannot
    // come from a registration that never happened.
    ASSERT_EQ(Run("-UnregServer"), 0);
    EXPECT_FALSE(ReadClassesText(clsid + L"\\LocalServer32", nullptr, value));
    EXPECT_FALSE(
        ReadClassesText(L"Interface\\{42716306-B946-4D1D-A8C6-F2120E86B405}\\ProxyStubClsid32", nullptr, value));
    EXPECT_FALSE(ReadClassesText(L"TypeLib\\{19094AE1-0694-442A-8B06-D67D3B04928E}\\1.0", nullptr, value));
}

TEST_F(BrowserProgramTest, ServersAndEndpointsOfThePeer) {
    pexol::test::PeerProcess peer;
    peer.start();
    // The port is asked for after the start, once the peer is running.
    const std::wstring url = L"opc.tcp://localhost:" + std::to_wstring(peer.port());
    CComPtr<ICOpcUaBrowser> browser = CreateBrowser();
    ASSERT_TRUE(browser);

    Variant servers, info;
    ASSERT_EQ(browser->GetOPCServer(CComBSTR(url.c_str()), &servers, &info), S_OK) << ProgramTrace();
    EXPECT_EQ(TraceInfo(info),
              std::make_pair(std::wstring(L"Information"), std::wstring(L"Discovery of Ua Servers Succeeded.")));
    // The list is nested: one element per server, and in it the server name followed by its
    // discovery URLs. Hence at least two entries are required below for a server with a URL.
    std::vector<Variant> found = Elements(servers);
    ASSERT_EQ(found.size(), 1u);
    std::vector<Variant> server = Elements(found[0]);
    ASSERT_GE(server.size(), 2u);
    EXPECT_FALSE(Text(server[0]).empty());
    for (size_t i = 1; i < server.size(); ++i)
        EXPECT_EQ(Text(server[i]).rfind(L"opc.tcp://", 0), 0u);

    // New variables rather than the ones above: by COM convention a callee does not free what an
    // out argument already holds, so reusing a filled VARIANT would leak its array.
    Variant endpoints, endpointInfo;
    ASSERT_EQ(browser->GetOPCServerEndPoints(CComBSTR(url.c_str()), &endpoints, &endpointInfo), S_OK);
    EXPECT_EQ(TraceInfo(endpointInfo),
              std::make_pair(std::wstring(L"Information"), std::wstring(L"Get Server EndPoints Succeeded.")));
    std::vector<Variant> list = Elements(endpoints);
    ASSERT_GE(list.size(), 2u);
    bool none = false, secured = false;
    for (const Variant& element : list) {
        // An endpoint is a (6, 1) array: server name, URL, policy URI, transport profile, security
        // mode and token types, in this order.
        std::vector<Variant> items = Items(element, 6);
        ASSERT_EQ(items.size(), 6u);
        EXPECT_EQ(Text(items[0]), Text(server[0]));
        EXPECT_EQ(Text(items[1]).rfind(L"opc.tcp://", 0), 0u);
        const std::wstring policy = Text(items[2]);
        EXPECT_EQ(Text(items[3]), L"http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary");
        ASSERT_EQ(items[4].vt, VT_I4);
        // In OPC UA, security mode 1 is None and 3 is SignAndEncrypt. The flags gather over the
        // list because the order of the endpoints is not part of the check; one of each kind has
        // to turn up.
        none = none || (items[4].lVal == 1 && policy == L"http://opcfoundation.org/UA/SecurityPolicy#None");
        secured = secured || items[4].lVal == 3;
        // The peer offers anonymous log-on on every endpoint.
        std::vector<Variant> tokens = Items(items[5], static_cast<LONG>(-1));
        bool anonymous = false;
        for (const Variant& token : tokens) {
            EXPECT_EQ(token.vt, VT_I4);
            // Token type 0 is Anonymous in OPC UA.
            anonymous = anonymous || token.lVal == 0;
        }
        EXPECT_TRUE(anonymous);
    }
    EXPECT_TRUE(none);
    EXPECT_TRUE(secured);
}

TEST_F(BrowserProgramTest, ListsSkipWebUrlsTheLocalDiscoveryServerAndEmptyTokenLists) {
    // The endpoint below runs on this process's own stack, so the module has to be started before
    // the stack is fetched.
    StartModule();
    auto stack = std::dynamic_pointer_cast<Opc::Ua::CStackApplication>(module_->GetStack());
    ASSERT_TRUE(stack);
    pexol::test::UaTestEndpoint server(stack);
    // Builds a server description for the prepared replies; the list of URLs may include ones the
    // browser is expected to drop.
    const auto application = [](const std::wstring& name, std::vector<std::wstring> urls) {
        Opc::Ua::CApplicationDescription description;
        description.ApplicationName = Opc::Ua::CLocalizedText(L"en", name);
        for (std::wstring& url : urls)
            description.DiscoveryUrls.push_back(url);
        return description;
    };
    // Slot 0 answers FindServers and slot 1 GetEndpoints. The cast to a reference throws if a
    // request of another type arrives, so a mix-up cannot pass unnoticed as an empty reply.
    server.on(0, [&](const Opc::Ua::IEncodeable& request) -> std::unique_ptr<Opc::Ua::IEncodeable> {
        auto response = pexol::test::UaTestEndpoint::ResponseTo<Opc::Ua::CFindServersResponse>(
            dynamic_cast<const Opc::Ua::CFindServersRequest&>(request));
        // This server is expected to vanish from the result because of what it is, even though its
        // opc.tcp URL alone would qualify.
        response->Servers.push_back(application(L"UA Local Discovery Server", {L"opc.tcp://lds:4840"}));
        response->Servers.push_back(
            application(L"Plant", {L"http://plant/ua", L"opc.tcp://plant:4840", L"https://plant/ua", L""}));
        // Its only URL is dropped, yet the server itself stays listed, with nothing but its name.
        response->Servers.push_back(application(L"Web only", {L"https://web/ua"}));
        return response;
    });
    server.on(1, [&](const Opc::Ua::IEncodeable& request) -> std::unique_ptr<Opc::Ua::IEncodeable> {
        auto response = pexol::test::UaTestEndpoint::ResponseTo<Opc::Ua::CGetEndpointsResponse>(
            dynamic_cast<const Opc::Ua::CGetEndpointsRequest&>(request));
        std::vector<Opc::Ua::CEndpointDescription> endpoints = server.Endpoints();
        // The first endpoint gets a web URL and should be left out; the second loses its tokens
        // and should stay. The second therefore becomes element 0 of the list checked below.
        endpoints[0].EndpointUrl = L"https://plant/ua";
        endpoints[1].UserIdentityTokens.clear();
        for (const auto& endpoint : endpoints)
            response->Endpoints.push_back(endpoint);
        return response;
    });

    CComPtr<ICOpcUaBrowser> browser = CreateBrowser();
    ASSERT_TRUE(browser);
    const CComBSTR url(server.url().c_str());
    Variant servers, info;
    ASSERT_EQ(browser->GetOPCServer(url, &servers, &info), S_OK) << ProgramTrace();
    std::vector<Variant> found = Elements(servers);
    // Three servers were sent and the discovery server is dropped, which leaves two.
    ASSERT_EQ(found.size(), 2u);
    std::vector<Variant> plant = Elements(found[0]);
    // The name plus two of the four URLs: http and https are skipped, while the empty URL is kept
    // as an empty text.
    ASSERT_EQ(plant.size(), 3u);
    EXPECT_EQ(Text(plant[0]), L"Plant");
    EXPECT_EQ(Text(plant[1]), L"opc.tcp://plant:4840");
    EXPECT_EQ(Text(plant[2]), L"");
    std::vector<Variant> webOnly = Elements(found[1]);
    ASSERT_EQ(webOnly.size(), 1u);
    EXPECT_EQ(Text(webOnly[0]), L"Web only");

    Variant endpoints, endpointInfo;
    ASSERT_EQ(browser->GetOPCServerEndPoints(url, &endpoints, &endpointInfo), S_OK);
    std::vector<Variant> list = Elements(endpoints);
    ASSERT_EQ(list.size(), 2u);
    std::vector<Variant> bare = Items(list[0], 6);
    ASSERT_EQ(bare.size(), 6u);
    // Without tokens the sixth item is VT_EMPTY rather than an array with no elements, so a reader
    // must check its type before unpacking it.
    EXPECT_EQ(bare[5].vt, VT_EMPTY);
    std::vector<Variant> withTokens = Items(list[1], 6);
    ASSERT_EQ(withTokens.size(), 6u);
    EXPECT_EQ(withTokens[5].vt, VT_ARRAY | VT_VARIANT);

    // Nothing to list: an empty array, and the message says so.
    server.on(0, [&](const Opc::Ua::IEncodeable& request) -> std::unique_ptr<Opc::Ua::IEncodeable> {
        auto response = pexol::test::UaTestEndpoint::ResponseTo<Opc::Ua::CFindServersResponse>(
            dynamic_cast<const Opc::Ua::CFindServersRequest&>(request));
        // The only server in the reply is the one that gets filtered out, so the list is empty
        // after filtering although the reply was not.
        response->Servers.push_back(application(L"UA Local Discovery Server", {L"opc.tcp://lds:4840"}));
        return response;
    });
    Variant nothing, nothingInfo;
    ASSERT_EQ(browser->GetOPCServer(url, &nothing, &nothingInfo), S_OK);
    EXPECT_EQ(nothing.vt, VT_ARRAY | VT_VARIANT);
    // An empty list keeps the array type but has a null array pointer; a caller may not take the
    // type alone as proof that there is an array.
    EXPECT_EQ(nothing.parray, nullptr);
    EXPECT_EQ(TraceInfo(nothingInfo).second, L"Discovery of Ua Servers Succeeded - No Servers found.");

    // A server that is not there: the failure and its text.
    Variant failed, failedInfo;
    EXPECT_EQ(browser->GetOPCServerEndPoints(CComBSTR(L"opc.tcp://127.0.0.1:1"), &failed, &failedInfo), E_FAIL);
    EXPECT_EQ(failed.vt, VT_EMPTY);
    const auto failure = TraceInfo(failedInfo);
    EXPECT_EQ(failure.first, L"Error");
    // Only the start of the message is compared, as the text after it may depend on how the
    // connection failed.
    EXPECT_EQ(failure.second.rfind(L"GetEndpoints Failed", 0), 0u);
}

TEST_F(BrowserProgramTest, ConnectionParametersKeepThePasswordInTheProject) {
    CComPtr<ICOpcUaBrowser> browser = CreateBrowser();
    ASSERT_TRUE(browser);
    CComPtr<IOPCUaConnectionParam> param = CreateParam(browser, L"Conn5");
    ASSERT_TRUE(param);

    // Defaults, and a setting number out of range.
    const wchar_t* defaults[] = {L"10000", L"30000", L"10000", L"0"};
    // The setting numbers 0 to 3 follow the order of the last four fields of the connection text:
    // "10000; 30000; 10000; 0".
    for (int32_t number = 0; number < 4; ++number) {
        // Declared inside the loop so that each call gets an empty string to fill; taking the
        // address of a filled CComBSTR would lose the old text.
        CComBSTR value;
        ASSERT_EQ(param->GetConnectionSetings(static_cast<Brennic::OPC_UA_CONN_SETTING_PARAMETER>(number), &value),
                  S_OK);
        EXPECT_EQ(std::wstring(value.m_str), defaults[number]);
    }
    CComBSTR unused;
    // 4 and -1 lie just outside the valid range on either side.
    EXPECT_EQ(param->GetConnectionSetings(static_cast<Brennic::OPC_UA_CONN_SETTING_PARAMETER>(4), &unused), E_FAIL);
    EXPECT_EQ(param->GetConnectionSetings(static_cast<Brennic::OPC_UA_CONN_SETTING_PARAMETER>(-1), &unused), E_FAIL);

    ASSERT_EQ(param->SetServerUrl(CComBSTR(L"opc.tcp://plant:4840")), S_OK);
    ASSERT_EQ(param->SetSecurityPolicy(CComBSTR(L"Basic256Sha256"), static_cast<BOOL>(0xFFFF)), S_OK);
    ASSERT_EQ(param->SetSecurityMode(3), S_OK);
    ASSERT_EQ(param->SetAuthentication(CComBSTR(L"operator"), CComBSTR(L"s3cret")), S_OK);

    utils::CPexolUtils project;
    std::wstring stored;
    // The secret is already in the project although the connection text has not been asked for
    // yet: SetAuthentication does the storing.
    ASSERT_TRUE(project.TryDecodeProjectData(L"OPCUA_PWD_5", stored));
    EXPECT_EQ(stored, L"s3cret");

    CComBSTR text;
    // The expected text traces the setters: URL, mode 3, 8 for Basic256Sha256, 1 for log-on with a
    // user name, the user, and the project key in place of the password. After the "<UA2>" mark
    // come the four settings, still at their defaults.
    ASSERT_EQ(param->GetConnectionParam(&text), S_OK);
    EXPECT_EQ(std::wstring(text.m_str),
              L"opc.tcp://plant:4840,3,8,1,operator,OPCUA_PWD_5; <UA2>; 10000; 30000; 10000; 0");
    // The text carries the key, never the password; asking again stores nothing.
    project.EncodeProjectData(L"OPCUA_PWD_5", L"changed elsewhere");
    CComBSTR again;
    ASSERT_EQ(param->GetConnectionParam(&again), S_OK);
    EXPECT_EQ(std::wstring(again.m_str), std::wstring(text.m_str));
    // Had the second GetConnectionParam written the password again, the text changed in between
    // would have been overwritten.
    ASSERT_TRUE(project.TryDecodeProjectData(L"OPCUA_PWD_5", stored));
    EXPECT_EQ(stored, L"changed elsewhere");

    // Across processes the password stays in the browser: the user name
    // comes back, the caller's password argument is left as it was.
    CComBSTR user;
    BSTR password = nullptr;
    ASSERT_EQ(param->GetAuthentication(&user, &password), S_OK);
    EXPECT_EQ(std::wstring(user.m_str), L"operator");
    EXPECT_EQ(password, nullptr);
    // `mine` keeps the original pointer while `held` is handed to the call. Comparing the two
    // shows that the argument was neither replaced nor freed, and the string is released through
    // `mine` whatever happened to `held`.
    BSTR mine = SysAllocString(L"mine");
    BSTR held = mine;
    // Emptied before reuse, since the call would otherwise overwrite the pointer and leak the
    // first user name.
    user.Empty();
    ASSERT_EQ(param->GetAuthentication(&user, &held), S_OK);
    EXPECT_EQ(held, mine);
    EXPECT_EQ(std::wstring(held), L"mine");
    SysFreeString(mine);

    CComBSTR policy;
    // The call sets only the low 16 bits of the flag: 0x12340000 goes in and 0x1234FFFF comes
    // back. The upper half serves as a marker, so a caller should start from zero or test the low
    // half alone.
    BOOL highest = static_cast<BOOL>(0x12340000);
    ASSERT_EQ(param->GetSecurityPolicy(&policy, &highest), S_OK);
    EXPECT_EQ(std::wstring(policy.m_str), L"Basic256Sha256");
    EXPECT_EQ(static_cast<uint32_t>(highest), 0x1234FFFFu);
    LONG mode = 0;
    ASSERT_EQ(param->GetSecurityMode(&mode), S_OK);
    EXPECT_EQ(mode, 3);

    // A connection text read in takes URL, mode and settings; an anonymous
    // one keeps the user set before.
    ASSERT_EQ(param->SetConnectionParam(CComBSTR(L"opc.tcp://other:4841,1,1,0; <UA2>; 20000; 40000; 15000; 1")), S_OK);
    CComBSTR serverUrl;
    ASSERT_EQ(param->GetServerUrl(&serverUrl), S_OK);
    EXPECT_EQ(std::wstring(serverUrl.m_str), L"opc.tcp://other:4841");
    CComBSTR browse;
    ASSERT_EQ(param->GetConnectionSetings(Brennic::OPC_UA_CONN_PARAM_BROWSE_TIMEOUT, &browse), S_OK);
    // Browse time-out is the second setting: 40000 out of "20000; 40000; 15000; 1".
    EXPECT_EQ(std::wstring(browse.m_str), L"40000");
    CComBSTR stillUser;
    ASSERT_EQ(param->GetAuthentication(&stillUser, &password), S_OK);
    EXPECT_EQ(std::wstring(stillUser.m_str), L"operator");
    EXPECT_EQ(param->SetConnectionParam(CComBSTR(L"not a connection")), E_FAIL);

    // The dual interface's IDispatch part answers across processes too (no
    // type information here: the methods are reached through the vtable).
    UINT typeInfos = 7;
    EXPECT_EQ(param->GetTypeInfoCount(&typeInfos), S_OK);
    EXPECT_EQ(typeInfos, 0u);
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(param->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    EXPECT_EQ(dispatch->GetTypeInfoCount(&typeInfos), S_OK);
}

// A stored text may name a password item other than the connection's own
// (a connection copied in the project, or renumbered, or one item two
// connections share): an edit of anything else keeps naming that item and
// its secret, and only a new password goes under the connection's own key.
TEST_F(BrowserProgramTest, AConnectionTextNamingAnotherItemKeepsItsSecret) {
    CComPtr<ICOpcUaBrowser> browser = CreateBrowser();
    ASSERT_TRUE(browser);
    CComPtr<IOPCUaConnectionParam> param = CreateParam(browser, L"Conn5");
    ASSERT_TRUE(param);
    utils::CPexolUtils project;
    // The item that the connection text below names exists before the text is read in, and belongs
    // to number 1 while the connection under test is number 5.
    project.EncodeProjectData(L"OPCUA_PWD_1", L"first-s3cret");

    ASSERT_EQ(param->SetConnectionParam(
                  CComBSTR(L"opc.tcp://plant:4840,3,8,1,operator,OPCUA_PWD_1; <UA2>; 10000; 30000; 10000; 0")),
              S_OK);
    // What the configuration page hands over on OK with only a time-out changed.
    ASSERT_EQ(param->SetConnectionSetings(Brennic::OPC_UA_CONN_PARAM_CALL_TIMEOUT, CComBSTR(L"20000")), S_OK);
    ASSERT_EQ(param->SetSecurityPolicy(CComBSTR(L"Basic256Sha256"), FALSE), S_OK);
    // A null password means that no new one was entered; the user name is set and the item named
    // by the text stays in use.
    ASSERT_EQ(param->SetAuthentication(CComBSTR(L"operator"), nullptr), S_OK);
    CComBSTR text;
    ASSERT_EQ(param->GetConnectionParam(&text), S_OK);
    // Compared with the text read in, only the first setting differs: 10000 became 20000. The key
    // still ends in 1.
    EXPECT_EQ(std::wstring(text.m_str),
              L"opc.tcp://plant:4840,3,8,1,operator,OPCUA_PWD_1; <UA2>; 20000; 30000; 10000; 0");
    std::wstring stored;
    ASSERT_TRUE(project.TryDecodeProjectData(L"OPCUA_PWD_1", stored));
    EXPECT_EQ(stored, L"first-s3cret");
    // No copy of the secret may appear under the connection's own key as a side effect of the
    // edit.
    EXPECT_FALSE(project.TryDecodeProjectData(L"OPCUA_PWD_5", stored));

    // A password typed now is the connection's own.
    ASSERT_EQ(param->SetAuthentication(CComBSTR(L"operator"), CComBSTR(L"own-s3cret")), S_OK);
    CComBSTR own;
    ASSERT_EQ(param->GetConnectionParam(&own), S_OK);
    EXPECT_EQ(std::wstring(own.m_str),
              L"opc.tcp://plant:4840,3,8,1,operator,OPCUA_PWD_5; <UA2>; 20000; 30000; 10000; 0");
    ASSERT_TRUE(project.TryDecodeProjectData(L"OPCUA_PWD_5", stored));
    EXPECT_EQ(stored, L"own-s3cret");
    // Switching to the own key leaves the other item as it was, since another connection may still
    // be using it.
    ASSERT_TRUE(project.TryDecodeProjectData(L"OPCUA_PWD_1", stored));
    EXPECT_EQ(stored, L"first-s3cret");
}

// Connections the project file gives no number (0, as older projects have
// it) each get one of their own when the project is read: a password set for
// one never replaces the other's.
TEST_F(BrowserProgramTest, ConnectionsWithoutNumbersKeepTheirPasswordsApart) {
    // The part of the text after the URL, shared by both connections; the final 0 before the
    // "<UA2>" mark stands for anonymous log-on.
    const std::string anonymous = "1,1,0; <UA2>; 10000; 30000; 10000; 0\n";
    // Both forms of a missing number are covered: A has no number line at all, B has "number=0".
    // In file order they are expected to become 1 and 2, as the keys below show.
    root_.Write("plain/project.pexol", "[project]\nname=Plain\n[connection]\nname=A\ntext=opc.tcp://a:4840," +
                                           anonymous + "[connection]\nname=B\nnumber=0\ntext=opc.tcp://b:4840," +
                                           anonymous);
    // The project is opened before the browser is created, so the parameters made below belong to
    // this project and not to the one the fixture set up.
    ASSERT_TRUE(host::SetOpenProjectFolder(root_.File("plain")));
    CComPtr<ICOpcUaBrowser> browser = CreateBrowser();
    ASSERT_TRUE(browser);
    const struct {
        const wchar_t* connection;
        const wchar_t* url;
        const wchar_t* secret;
        const wchar_t* text;
    } connections[] = {
        {L"A", L"opc.tcp://a:4840", L"a-s3cret",
         L"opc.tcp://a:4840,1,1,1,operator,OPCUA_PWD_1; <UA2>; 10000; 30000; 10000; 0"},
        {L"B", L"opc.tcp://b:4840", L"b-s3cret",
         L"opc.tcp://b:4840,1,1,1,operator,OPCUA_PWD_2; <UA2>; 10000; 30000; 10000; 0"},
    };
    for (const auto& c : connections) {
        CComPtr<IOPCUaConnectionParam> param = CreateParam(browser, c.connection);
        ASSERT_TRUE(param);
        ASSERT_EQ(param->SetServerUrl(CComBSTR(c.url)), S_OK);
        ASSERT_EQ(param->SetSecurityPolicy(CComBSTR(L"None"), FALSE), S_OK);
        ASSERT_EQ(param->SetSecurityMode(1), S_OK);
        ASSERT_EQ(param->SetAuthentication(CComBSTR(L"operator"), CComBSTR(c.secret)), S_OK);
        CComBSTR text;
        ASSERT_EQ(param->GetConnectionParam(&text), S_OK);
        EXPECT_EQ(std::wstring(text.m_str), c.text);
    }
    utils::CPexolUtils project;
    // Read only after both connections have stored theirs. With a shared key the second store
    // would have replaced the first secret, and the lookup for item 1 or 2 would fail.
    for (const auto& [item, secret] :
         {std::pair(L"OPCUA_PWD_1", L"a-s3cret"), std::pair(L"OPCUA_PWD_2", L"b-s3cret")}) {
        std::wstring stored;
        ASSERT_TRUE(project.TryDecodeProjectData(item, stored)) << winapi::WideToUtf8(item);
        EXPECT_EQ(stored, secret);
    }
}

// Two engineering programs with two projects open in one platform root,
// each having the one tag browser store its connection's password round
// after round while the other does: every store lands in the project of the
// program it was made for, whichever project was opened last.
TEST_F(BrowserProgramTest, PasswordsStoredAtOnceLandInTheProjectOfTheirOwnProgram) {
    constexpr int kRounds = 40;
    // Both projects use the same connection name and address and differ only in number and secret,
    // so a store that went to the wrong project shows up in the items. The numbers 3 and 8 also
    // differ from the digit in "Line4": the key follows the number, not the name.
    const struct {
        const char* folder;
        uint32_t number;
        const char* secret;
    } programs[] = {{"north", 3, "N0rth"}, {"south", 8, "S0uth"}};
    for (const auto& p : programs)
        root_.Write(std::string(p.folder) + "/project.pexol",
                    "[project]\nname=" + std::string(p.folder) +
                        "\n[connection]\nname=Line4\ntext=opc.tcp://plant:4840,1,1,0; <UA2>; 10000; 30000; "
                        "10000; 0\nnumber=" +
                        std::to_string(p.number) + "\n");
    const std::string fifo = root_.File("go");
    // The fifo has to exist before the programs start, because its path is one of their arguments.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::unique_ptr<ChildProcess>> running;
    for (const auto& p : programs)
        running.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
            PEXOL_PROJECT_OPENER, root_.File(p.folder), "Line4", p.secret, std::to_string(kRounds), fifo}));
    // Both programs are already running when the first is waited for, so they open their projects
    // independently. Neither is let go until both have reported.
    for (auto& program : running)
        ASSERT_EQ(program->ReadLine(60000), "opened");
    // Both have their projects open: off they go together. Held open (and
    // for reading too, so this side never waits) until both are through,
    // the fifo lets either in whenever it gets there.
    const int go = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(go, 0);
    for (auto& program : running)
        EXPECT_EQ(program->Wait(), 0);
    // Closed only after both programs have ended; closing earlier could leave a late one waiting
    // at the fifo with no writer.
    close(go);

    for (const auto& p : programs) {
        SCOPED_TRACE(p.folder);
        // Loaded afresh from the folder, so the check sees what was really saved and not the state
        // of either program.
        const host::Project project = host::Project::Load(root_.File(p.folder));
        // One item exactly: repeated stores replace the same item, and an item of the other
        // program would make it two.
        ASSERT_EQ(project.data.size(), 1u) << host::FormatProject(project);
        EXPECT_EQ(project.data[0].name, "OPCUA_PWD_" + std::to_string(p.number));
        // Rounds count from 0, so with 40 rounds the last stored text ends in "-39". An older
        // number here would mean that a later store was lost.
        EXPECT_EQ(project.data[0].text, std::string(p.secret) + "-" + std::to_string(kRounds - 1));
    }
}

TEST_F(BrowserProgramTest, ServerAddressesOfTheUnitAreComparedByHostAndPort) {
    CComPtr<ICOpcUaBrowser> browser = CreateBrowser();
    ASSERT_TRUE(browser);
    CComPtr<IOPCUaConnectionParam> param = CreateParam(browser, L"Conn5");
    ASSERT_TRUE(param);
    // The name is turned to lower case so that the address below can differ in case from the name
    // the system reports; host names are to match regardless of case.
    std::wstring computer = ComputerName();
    for (wchar_t& c : computer)
        c = static_cast<wchar_t>(std::towlower(c));
    struct Case {
        std::wstring url;
        HRESULT result;
        bool exists;
    };
    const Case cases[] = {
        {L"opc.tcp://localhost:4841", S_OK, true},
        {L"opc.tcp://LOCALHOST:4841", S_OK, true},
        {L"opc.tcp://" + computer + L":4841", S_OK, true},
        {L"opc.tcp://localhost:4842", S_OK, true},   // listed under the computer's name
        {L"opc.tcp://localhost:4843", S_OK, false},  // a connection of another unit
        {L"opc.tcp://localhost:4841/plant", S_OK, false},
        {L"opc.tcp://otherhost:4841", S_OK, false},
        {L"no address", E_FAIL, false},
        {L"opc.tcp://plant", E_FAIL, false},  // the last ":" is the scheme's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(winapi::WideToUtf8(c.url));
        // Only the low 16 bits are written, as with the policy flag: found gives 0x5555FFFF, not
        // found 0x55550000. The low half starts at 0, so a failing call that writes nothing gives
        // the second value too.
        BOOL exists = static_cast<BOOL>(0x55550000);
        EXPECT_EQ(param->IsConnectionExist(CComBSTR(c.url.c_str()), &exists), c.result);
        EXPECT_EQ(static_cast<uint32_t>(exists), c.exists ? 0x5555FFFFu : 0x55550000u);
    }
}

TEST_F(BrowserProgramTest, CertificateFolderNullArgumentsAndTheProgramsEnd) {
    // COM starts the program detached; as the subreaper of this process's
    // descendants the test still learns how it ended.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    CComPtr<ICOpcUaBrowser> browser = CreateBrowser();
    ASSERT_TRUE(browser);
    Variant path;
    ASSERT_EQ(browser->GetPKICertificatePath(&path), S_OK) << ProgramTrace();
    EXPECT_EQ(Text(path), (bin_ / "pki").wstring());

    // The outgoing interface can be found (nothing is ever fired on it).
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(browser->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    CComPtr<IConnectionPoint> events;
    EXPECT_EQ(container->FindConnectionPoint(Brennic::DIID__ICOpcUaBrowserEvents, &events), S_OK);
    // The browser must be the last reference to go. An interface pointer still held here would
    // keep the program in use, and the wait for its end below would fail.
    events.Release();
    container.Release();

    Variant info;
    // The missing out pointer is refused, but the information is still filled in, so the caller
    // gets a message along with E_POINTER.
    EXPECT_EQ(browser->CreateConnectionParam(CComBSTR(L"Conn5"), nullptr, &info), E_POINTER);
    EXPECT_EQ(TraceInfo(info),
              std::make_pair(std::wstring(L"Error"), std::wstring(L"Invalid or Empty Connection parameter.")));

    // Looked up while the browser is still held, when the program is certain to be running; 0
    // means that no process matched.
    const pid_t server = ServerProcess(bin_ / "brennic");
    ASSERT_NE(server, 0);
    browser.Release();
    // The program stays for its idle time after the last release, then ends
    // as after a stop: status 0 and nothing at error level in its trace.
    EXPECT_FALSE(ProcessGone(server));
    int status = -1;
    // waitpid works only for children of this process, which the program becomes through the
    // subreaper setting once its own parent has gone. WNOHANG returns 0 while it still runs, so
    // the call can be polled; the first success also reaps the process and leaves its status for
    // the check below.
    ASSERT_TRUE(Eventually([&] { return waitpid(server, &status, WNOHANG) == server; }));
    // WIFEXITED separates a regular exit from death by a signal, for which WEXITSTATUS has no
    // meaning.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(ProgramTrace().find("ERROR"), std::string::npos) << ProgramTrace();
}

// Asked to end as an operator or the system asks (SIGTERM, SIGINT), the
// program ends as after its last client: status 0 and nothing at error
// level in its trace. The signal comes once its start-up is under way.
TEST_F(BrowserProgramTest, AskedToEndItEndsWithStatusZeroAndNoError) {
    const std::string program = (bin_ / "brennic").string();
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // A start file per signal, so the wait below cannot be satisfied by the line that the
        // previous round wrote.
        const std::string start = root_.File("start" + std::to_string(signal) + ".txt");
        // Removes what the previous round left, so the trace checked at the end belongs to this
        // signal alone. In the first round there may be no file, which fs::remove accepts.
        fs::remove(bin_ / "brennic_trace.txt");
        // Started directly instead of through COM, which makes it a child whose process id and
        // exit status are at hand.
        ChildProcess server({program, "-Embedding", "-TraceStartup", start});
        // This line in the start-up trace shows that the program has got as far as naming its
        // trace file; a signal sent sooner would test the bare process start instead.
        ASSERT_TRUE(Eventually([&] { return TraceText(start).find("Trace file: ") != std::string::npos; }));
        kill(server.pid(), signal);
        EXPECT_EQ(server.Wait(), 0);
        // Errors may land in either file, depending on how far the start had come, so both are
        // searched.
        for (const std::string& trace : {TraceText(start), ProgramTrace()})
            EXPECT_EQ(trace.find("ERROR"), std::string::npos) << trace;
    }
}

TEST_F(BrowserProgramTest, TheStartMapsTheShellFolderAndTheProjectFolder) {
    // Started as COM starts it, without a client: it ends by itself after
    // its idle time.
    const std::string program = (bin_ / "brennic").string();
    // Returns only when the program has ended by itself, so the start-up trace is complete when it
    // is read next.
    ASSERT_EQ(ChildProcess({program, "-Embedding", "-TraceStartup", root_.File("start.txt")}).Wait(), 0);
    const std::string trace = TraceText(root_.File("start.txt"));
    // The shell folder without its quotes, the project folder from the host.
    EXPECT_NE(trace.find("MapShellFolder: [CommonDocuments] was mapped to '/srv/Common Docs'"), std::string::npos)
        << trace;
    // The project here is the "plant" folder, not one the test opened itself: the program has to
    // learn it from the host.
    EXPECT_NE(trace.find("MapShellFolder: [PexolProjectFolder] was mapped to '" + root_.File("plant") + "'"),
              std::string::npos);
    EXPECT_NE(trace.find("Trace file: " + (bin_ / "brennic_trace.txt").string()), std::string::npos);
}

}  // namespace
