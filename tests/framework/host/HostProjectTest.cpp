// The host project reached from another process: the project manager's open
// project through IEnumVARIANT and IDispatch, its project data, and stored
// connection passwords of ordinary and generated projects.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/framework/FrameworkTestSupport.h"
#include "framework/host/DmGDOEnumSink.h"
#include "framework/host/PexolUtils.h"
#include "framework/host/ProjectMgtBase.h"
#include "framework/Trace.h"
#include "platform/com/Activation.h"
#include "platform/com/EnumVariant.h"
#include "platform/host/Project.h"
#include "platform/winapi/Crypt.h"
#include "platform/winapi/System.h"
#include "platform/winapi/Text.h"
#include "framework/Base64.h"
#include "tests/support/LocalServerFixture.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TestRsaKey.h"

namespace {

// Runs a program to its end and returns its exit code, 127 if it could not be started, or -1 if it
// did not exit normally, for example after a signal. The first argument must be a path, since
// execv does not search PATH.
int RunProgram(const std::vector<std::string>& arguments) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit leaves the child without running the exit handlers
        // and buffer flushes copied from the test process.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An empty vector counts as all zero, so callers check the size as well.
bool AllZero(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes)
        if (b)
            return false;
    return true;
}

class HostProjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A process gets its environment when it is started, so this has to be set before the
        // project manager is run below.
        setenv("PEXOL_PROJECTMGR_SHUTDOWN_MS", "300", 1);
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        // A failed assertion inside a helper only leaves that helper; the wrapper makes it end
        // SetUp too.
        ASSERT_NO_FATAL_FAILURE(RegisterLibrary(PEXOL_HOST_PS_LIBRARY));
        ASSERT_EQ(RunProgram({PEXOL_PROJECTMGR, "-RegServer"}), 0);
        ASSERT_NO_FATAL_FAILURE(RegisterLibrary(PEXOL_HOST_DM_LIBRARY));
        utils::set_trace_service(trace_);
    }
    void TearDown() override {
        utils::set_trace_service(nullptr);
        CoUninitialize();
    }

    // Writes the project and opens it in the host.
    void Open(const std::string& dataSections) {
        // Each call overwrites the same project file, so a test can change the project by calling
        // Open again. A failed assertion below leaves Open but not the calling test.
        root_.Write("plant/project.pexol", "[project]\nname=Plant\n" + dataSections);
        ASSERT_TRUE(host::SetOpenProjectFolder(root_.File("plant")));
    }
    // Name and value go into the file as they are, so a line feed in either would start a new line
    // of the project file.
    static std::string TextItem(const std::string& name, const std::string& value) {
        return "[data]\nname=" + name + "\ncategory=8\nvalue=" + value + "\n";
    }
    static std::string NumberItem(const std::string& name, int value) {
        return "[data]\nname=" + name + "\ncategory=5\nvalue=" + std::to_string(value) + "\n";
    }
    // Looks for a part of a line, so callers can leave out prefix and line feed. The recorder is
    // not emptied between calls, so a match may stem from an earlier step of the same test.
    bool TraceHolds(const std::wstring& text) {
        for (const auto& line : trace_->lines())
            if (line.text.find(text) != std::wstring::npos)
                return true;
        return false;
    }

    TempRoot root_;
    // The fixture has to own the recorder, because the trace module does not keep its service
    // alive.
    std::shared_ptr<utils::test::RecordingTraceSrv> trace_ = std::make_shared<utils::test::RecordingTraceSrv>();
};

TEST_F(HostProjectTest, TheOpenProjectIsReachedThroughTheEnumerationAndDispatchProxies) {
    Open("");
    auto access = utils::create_shared_object<QvProjectMgtBase>();
    std::wstring name, folder;
    ASSERT_TRUE(access->GetProjectName(name));
    EXPECT_EQ(name, L"Plant");
    ASSERT_TRUE(access->GetProjectFolder(folder));
    // Compare the LocalPath property below, which still ends in "/".
    EXPECT_EQ(folder, winapi::Utf8ToWide(root_.File("plant")));  // the host's trailing separator removed
    EXPECT_TRUE(access->QueryActivationState());
    EXPECT_FALSE(access->IsProjectFlagSet());

    // The project item of the enumeration is an IDispatch of the other
    // process, and late binding works across.
    ATL::CComPtr<IQVProjectOrg> org = access->GetProjectOrg();
    ASSERT_EQ(org->put_EnumProjectType(1), S_OK);
    ATL::CComPtr<IUnknown> projects;
    ASSERT_EQ(org->get_EnumOpenProject(&projects), S_OK);
    ATL::CComPtr<IEnumVARIANT> items;
    ASSERT_EQ(projects->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items)), S_OK);
    VARIANT item[2];
    ULONG fetched = 0;
    // Two items are asked for and one project is open, so the answer is S_FALSE with one fetched.
    // Only item[0] is filled, and only it is read and cleared.
    ASSERT_EQ(items->Next(2, item, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    ASSERT_EQ(item[0].vt, VT_DISPATCH);
    // Borrowed from item[0] without a reference of its own, so it must not be used after item[0]
    // is cleared.
    IDispatch* project = item[0].pdispVal;
    const wchar_t* names[] = {L"LocalPath", L"Colour"};
    DISPID ids[2] = {};
    // One unknown name fails the whole call, yet the known name still gets its id: ids[0] is used
    // in the calls below.
    EXPECT_EQ(project->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(names), 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT path;
    VariantInit(&path);
    ASSERT_EQ(project->Invoke(ids[0], IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &path, nullptr, nullptr), S_OK);
    ASSERT_EQ(path.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(path.bstrVal), winapi::Utf8ToWide(root_.File("plant")) + L"/");
    // LocalPath can be read as a property but not called as a method.
    EXPECT_EQ(project->Invoke(ids[0], IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    VariantClear(&path);
    // Arguments travel by value; references cannot cross.
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = VT_I4;
    argument.lVal = 3;
    DISPPARAMS one{&argument, nullptr, 1, 0};
    EXPECT_EQ(project->Invoke(ids[0], IID_NULL, 0, DISPATCH_PROPERTYGET, &one, &path, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    LONG referenced = 3;
    // A reference points into this process's memory, which means nothing in the other one, so the
    // call is refused by its argument type and not by the argument count as above.
    argument.vt = VT_BYREF | VT_I4;
    argument.plVal = &referenced;
    EXPECT_EQ(project->Invoke(ids[0], IID_NULL, 0, DISPATCH_PROPERTYGET, &one, &path, nullptr, nullptr),
              DISP_E_BADVARTYPE);
    // The pointer starts as a non-null value that is never followed, so the null seen afterwards
    // must have been written by the call.
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_EQ(project->GetTypeInfo(0, 0, &info), E_NOTIMPL);
    EXPECT_EQ(info, nullptr);
    VariantClear(&path);
    VariantClear(&item[0]);
    EXPECT_EQ(items->Reset(), S_OK);
    ATL::CComPtr<IEnumVARIANT> copy;
    // The clone is made at the start of the list. Skip(2) then runs the original past its single
    // item, and the clone still delivers that item.
    ASSERT_EQ(items->Clone(&copy), S_OK);
    EXPECT_EQ(items->Skip(2), S_FALSE);
    VARIANT again;
    ASSERT_EQ(copy->Next(1, &again, nullptr), S_OK);  // the clone kept its own place
    EXPECT_EQ(again.vt, VT_DISPATCH);
    VariantClear(&again);
}

TEST_F(HostProjectTest, WithoutAnOpenProjectNamesAndFoldersAreNotAnswered) {
    Open("");
    // An empty folder leaves no project open, although one was open a moment before.
    ASSERT_TRUE(host::SetOpenProjectFolder(""));
    auto access = utils::create_shared_object<QvProjectMgtBase>();
    // The preset texts show that a failed question does not write to its output.
    std::wstring name = L"untouched", folder = L"untouched";
    EXPECT_FALSE(access->GetProjectName(name));
    EXPECT_FALSE(access->GetProjectFolder(folder));
    EXPECT_EQ(name, L"untouched");
    EXPECT_EQ(folder, L"untouched");
    utils::CPexolUtils pexol;
    std::wstring password = L"before";
    EXPECT_FALSE(pexol.TryDecodeProjectData(L"OPCUA_PWD_7", password));
    EXPECT_EQ(password, L"before");
    pexol.EncodeProjectData(L"OPCUA_PWD_7", L"lost");  // traced, nothing thrown
    // 0x80004005 is E_FAIL. The read and the read-write interface are obtained separately, and
    // each failure has its own line.
    EXPECT_TRUE(TraceHolds(L"CPexolUtils::CreateProjectAso: Failed to get ProjectAso interface, hr = 0x80004005."));
    EXPECT_TRUE(TraceHolds(L"CPexolUtils::CreateProjectAsoRw: Failed to get ProjectAsoRw interface, hr = 0x80004005."));
}

TEST_F(HostProjectTest, AnOrdinaryProjectsPasswordItemIsReadWrittenAndMissedAsFailure) {
    Open(TextItem("OPCUA_PWD_7", "s3cret pass") + NumberItem("Mox.Generated", 2));
    utils::CPexolUtils pexol;
    std::wstring password;
    // In an ordinary project the field is the name of an item, and the item's text is the password
    // itself.
    ASSERT_TRUE(pexol.TryDecodeProjectData(L"OPCUA_PWD_7", password));
    EXPECT_EQ(password, L"s3cret pass");
    EXPECT_FALSE(pexol.IsGeneratedProject());  // 2 is not 1

    password = L"before";
    // The item does not exist yet; it is created by EncodeProjectData further down.
    EXPECT_FALSE(pexol.TryDecodeProjectData(L"OPCUA_PWD_8", password));
    EXPECT_EQ(password, L"before");
    EXPECT_TRUE(TraceHolds(L"CPexolUtils::GetConnectionPassword: Failed to read project data, hr = 0x80004005."));
    // The Part's own form hands the empty password on.
    pexol.DecodeProjectData(L"OPCUA_PWD_8", password);
    EXPECT_EQ(password, L"");

    // Writing to a missing item adds it. The character U+00E9 is outside ASCII and must arrive in
    // the file as the two UTF-8 bytes C3 A9.
    pexol.EncodeProjectData(L"OPCUA_PWD_8", L"n\u00e9w");
    EXPECT_EQ(pexol.GetConnectionPassword(L"OPCUA_PWD_8"), L"n\u00e9w");
    EXPECT_NE(root_.Read("plant/project.pexol").find("name=OPCUA_PWD_8\ncategory=8\nvalue=n\xc3\xa9w"),
              std::string::npos);
    // Neither the password read nor the one written may show up in a trace line.
    for (const auto& line : trace_->lines()) {
        EXPECT_EQ(line.text.find(L"s3cret"), std::wstring::npos) << line.text;
        EXPECT_EQ(line.text.find(L"n\u00e9w"), std::wstring::npos) << line.text;
    }
}

TEST_F(HostProjectTest, AGeneratedProjectsPasswordDecryptsAndItsBuffersAreWiped) {
    TestRsaKey key;
    // 0xE9 alone is not valid UTF-8, so a decoder that took the deciphered bytes for UTF-8 would
    // not return this password.
    const std::vector<uint8_t> secret = {'p', 'w', 0xE9, '!'};
    const std::vector<uint8_t> blob = key.Blob();
    const std::string field = winapi::WideToUtf8(Base64Encode(key.Encrypt(secret)));
    // In a generated project the field carries the enciphered password itself in Base64, and the
    // project holds the key blob, also in Base64, under QuorvPlus_Key.
    Open(NumberItem("Mox.Generated", 1) + TextItem("QuorvPlus_Key", winapi::WideToUtf8(Base64Encode(blob))));

    utils::CPexolUtils pexol;
    ASSERT_EQ(pexol.GetProjectType(), S_OK);
    ASSERT_TRUE(pexol.IsGeneratedProject());
    // The working buffers belong to the caller, which lets the test look at them after the call.
    std::vector<uint8_t> keyBuffer, bytes;
    std::wstring password;
    ASSERT_TRUE(pexol.DecodeGeneratedPassword(winapi::Utf8ToWide(field), keyBuffer, bytes, password));
    EXPECT_EQ(password, L"pw\u00e9!");  // one character per byte, above 0x7F too
    // The sizes are checked too, because a buffer that was emptied instead of overwritten would
    // also pass AllZero.
    EXPECT_EQ(keyBuffer.size(), blob.size());
    EXPECT_TRUE(AllZero(keyBuffer));
    // The buffer keeps the full 256 bytes of the RSA block although the password has only four,
    // and the whole length must be wiped.
    EXPECT_EQ(bytes.size(), 256u);
    EXPECT_TRUE(AllZero(bytes));

    // Cleared so that the result of the call above cannot pass for the result of this one.
    password.clear();
    EXPECT_TRUE(pexol.TryDecodeProjectData(winapi::Utf8ToWide(field), password));
    EXPECT_EQ(password, L"pw\u00e9!");
    for (const auto& line : trace_->lines())
        EXPECT_EQ(line.text.find(L"pw\u00e9"), std::wstring::npos);

    // Fields and keys that do not decode leave the password as it was.
    struct Case {
        std::wstring field;
        std::wstring trace;
    };
    std::string tampered = field;
    // The changed character is still a Base64 character and always differs from the old one, so
    // the field decodes and only the deciphering can fail.
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    // One case for each stage: "abc" is not a multiple of four characters long, "ab!=" has the
    // right length but a character outside the alphabet, and the tampered field gets as far as
    // CryptDecrypt.
    const std::vector<Case> cases = {
        {L"abc", L"Non-Valid base64!"},
        {L"ab!=", L"Non-Valid Character in Base 64!"},
        {winapi::Utf8ToWide(tampered), L"CPexolUtils::DecryptPasswordWithPrivateKey: CryptDecrypt is failed."},
    };
    // The recorder keeps the lines of earlier rounds, so the cases can be told apart only because
    // each expects a different text.
    for (const Case& c : cases) {
        password = L"before";
        EXPECT_FALSE(pexol.TryDecodeProjectData(c.field, password)) << winapi::WideToUtf8(c.trace);
        EXPECT_EQ(password, L"before");
        EXPECT_TRUE(TraceHolds(c.trace)) << winapi::WideToUtf8(c.trace);
    }
}

TEST_F(HostProjectTest, AGeneratedProjectWithoutItsKeyFailsTheDecoding) {
    TestRsaKey key;
    // The field is properly enciphered, so the absent key item is the only thing that can go
    // wrong, and the failure is reported at the key import.
    const std::string field = winapi::WideToUtf8(Base64Encode(key.Encrypt({'x'})));
    Open(NumberItem("Mox.Generated", 1));
    utils::CPexolUtils pexol;
    std::wstring password = L"before";
    EXPECT_FALSE(pexol.TryDecodeProjectData(winapi::Utf8ToWide(field), password));
    EXPECT_EQ(password, L"before");
    EXPECT_TRUE(TraceHolds(L"CPexolUtils::DecryptPasswordWithPrivateKey: CryptImportKey for key is failed."));
}

// A password that does not come is said in words a user can act on: the
// item the field names, or that the field must name one; a password typed
// in its place never shows.
TEST_F(HostProjectTest, AFailedDecodingSaysWhyAndNeverRepeatsATypedPassword) {
    struct Case {
        const char* project;
        std::wstring field;
        std::wstring why;
    };
    // This reason does not quote the field, since the field may hold a password typed there by
    // mistake. The other reasons name the item, which is possible because the field then has the
    // form OPCUA_PWD_<n>.
    const std::wstring mustName =
        L"the password field of the connection text must name a password item of the project (OPCUA_PWD_<n>)";
    // "OPCUA_PWD_x1" has the prefix but no number after it, so it is treated like typed text. Item
    // 5 exists but holds a number, and is reported like a missing one; item 4 exists with an empty
    // text and gets its own reason.
    const std::vector<Case> cases = {
        {"typed", L"Typed-Pw-1", mustName},
        {"typed, like an item", L"OPCUA_PWD_x1", mustName},
        {"empty field", L"", mustName},
        {"missing", L"OPCUA_PWD_9", L"the project's password item OPCUA_PWD_9 is missing or cannot be read"},
        {"a number", L"OPCUA_PWD_5", L"the project's password item OPCUA_PWD_5 is missing or cannot be read"},
        {"empty", L"OPCUA_PWD_4", L"the project's password item OPCUA_PWD_4 holds no password"},
    };
    Open(TextItem("OPCUA_PWD_7", "s3cret pass") + TextItem("OPCUA_PWD_4", "") + NumberItem("OPCUA_PWD_5", 12));
    utils::CPexolUtils pexol;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.project);
        std::wstring password = L"before";
        // A leftover reason must be replaced on failure and, as checked after the loop, emptied on
        // success.
        std::wstring why = L"stale";
        EXPECT_FALSE(pexol.TryDecodeProjectData(c.field, password, why));
        EXPECT_EQ(password, L"before");
        EXPECT_EQ(why, c.why);
    }
    std::wstring password;
    std::wstring why = L"stale";
    ASSERT_TRUE(pexol.TryDecodeProjectData(L"OPCUA_PWD_7", password, why));
    EXPECT_EQ(password, L"s3cret pass");
    EXPECT_EQ(why, L"");

    // A generated project holds the enciphered password in the field.
    TestRsaKey key;
    // The same pexol object has just served an ordinary project, so it must notice that the
    // project now open is a generated one.
    Open(NumberItem("Mox.Generated", 1) + TextItem("QuorvPlus_Key", winapi::WideToUtf8(Base64Encode(key.Blob()))));
    // An item name gets no special treatment here: it is taken as enciphered text like any other
    // field. With 11 and 3 characters, neither field is valid Base64.
    for (const std::wstring& field : {std::wstring(L"OPCUA_PWD_7"), std::wstring(L"abc")}) {
        EXPECT_FALSE(pexol.TryDecodeProjectData(field, password, why));
        EXPECT_EQ(why,
                  L"the connection's enciphered password cannot be deciphered with the project's key QuorvPlus_Key");
    }
    for (const auto& line : trace_->lines()) {
        EXPECT_EQ(line.text.find(L"s3cret"), std::wstring::npos) << line.text;
        EXPECT_EQ(line.text.find(L"Typed-Pw"), std::wstring::npos) << line.text;
    }
}

TEST_F(HostProjectTest, TheDataManagerFindsConnectionsAndTheTransmuterNamespaceTexts) {
    // PLC1 to PLC3 share unit 3 and Other has unit 4. The texts differ in what stands before the
    // first comma, which is the part CollectObjectTexts returns.
    const char* connections =
        "[connection]\nname=PLC1\ntext=opc.tcp://a:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0\nnumber=7\nunit=3\n"
        "[connection]\nname=PLC2\ntext=,x\nnumber=9\nunit=3\n"
        "[connection]\nname=PLC3\ntext=12,ab\nnumber=11\nunit=3\n"
        "[connection]\nname=Other\ntext=7\nnumber=12\nunit=4\n"
        "[namespace]\nindex=2\nuri=urn:plant:plc1\n";
    utils::CPexolUtils pexol;
    // The numbers start at 5 to show that a failed search sets both to zero, unlike the password
    // calls, which leave their output alone.
    uint32_t number = 5;
    uint16_t unit = 5;
    // No open project: nothing to bind to.
    EXPECT_EQ(pexol.FindObjectNumbers(L"PLC1", number, unit), E_FAIL);
    EXPECT_EQ(number, 0u);
    EXPECT_EQ(unit, 0u);

    Open(connections);
    // The failure without a project is not remembered: the same object binds once a project is
    // open.
    ASSERT_EQ(pexol.FindObjectNumbers(L"PLC1", number, unit), S_OK);
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(unit, 3u);
    // A search that finds something replaces the list, so "kept" is gone after unit 4. Unit 9
    // finds nothing, and the two texts of unit 3 stay.
    std::list<std::wstring> texts = {L"kept"};
    ASSERT_EQ(pexol.CollectObjectTexts(4, texts), S_OK);
    EXPECT_EQ(texts, (std::list<std::wstring>{L"7"}));
    ASSERT_EQ(pexol.CollectObjectTexts(3, texts), S_OK);
    EXPECT_EQ(texts, (std::list<std::wstring>{L"opc.tcp://a:4840", L"12"}));  // ",x" gives nothing
    ASSERT_EQ(pexol.CollectObjectTexts(9, texts), S_OK);
    EXPECT_EQ(texts.size(), 2u);  // nothing collected leaves the list

    auto* transmuter = new utils::CTransmuterAso();
    BSTR text = nullptr;
    // GetText works only between Create and Close; before and after it answers E_FAIL.
    EXPECT_EQ(transmuter->GetText(2, &text, 2), E_FAIL);
    ASSERT_EQ(transmuter->Create(), S_OK);
    const struct {
        uint16_t id;
        LONG language;
        const wchar_t* text;
    } cases[] = {
        // The tags' namespaces and the alarm notifiers' are the one table.
        {2, 2, L"urn:plant:plc1"}, {2, 3, L"urn:plant:plc1"}, {3, 2, L""}, {3, 3, L""}, {2, 1, L""}, {2, 4, L""}};
    for (const auto& c : cases) {
        ASSERT_EQ(transmuter->GetText(c.id, &text, c.language), S_OK);
        // A null pointer does not equal "" in this comparison, so an empty answer must still be a
        // real string.
        EXPECT_STREQ(text, c.text);
        SysFreeString(text);
        // The caller owns the returned string and frees it. Resetting the pointer keeps a freed
        // one from being taken for the next answer.
        text = nullptr;
    }
    // The transmuter keeps the namespace table between questions: a rewritten
    // project file, a table without the namespace and no open project are
    // still seen.
    const struct {
        const char* sections;  // nullptr: no project open
        const wchar_t* text;
    } changes[] = {{"[namespace]\nindex=2\nuri=urn:plant:plc1:changed\n", L"urn:plant:plc1:changed"},
                   {"[namespace]\nindex=2\nuri=urn:plant:plc9\n", L"urn:plant:plc9"},
                   {"", L""},
                   {nullptr, L""}};
    // The steps build on each other with one transmuter: two rewritten files, then a project
    // without any namespace, then no project. Each question must be answered from the state at
    // that moment.
    for (const auto& c : changes) {
        if (c.sections)
            Open(c.sections);
        else
            ASSERT_TRUE(host::SetOpenProjectFolder(""));
        ASSERT_EQ(transmuter->GetText(2, &text, 2), S_OK);
        EXPECT_STREQ(text, c.text) << (c.sections ? c.sections : "no project open");
        SysFreeString(text);
        text = nullptr;
    }
    EXPECT_EQ(transmuter->Close(), S_OK);
    EXPECT_EQ(transmuter->GetText(2, &text, 2), E_FAIL);
    // The object is counted, so it is given back with Release and not deleted.
    transmuter->Release();
}

TEST(DmGDOEnumSink, KeepsTheLastNumbersOrCollectsFirstFields) {
    // Objects as the data manager reports them.
    class Item : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IQVDmObject> {
    public:
        BEGIN_COM_MAP(Item)
        COM_INTERFACE_ENTRY(IQVDmObject)
        END_COM_MAP()
        LONG number = 0;
        USHORT shortNumber = 0;
        std::wstring text;
        STDMETHODIMP put_Name(BSTR) override { return S_OK; }
        STDMETHODIMP get_Number(LONG* v) override {
            *v = number;
            return S_OK;
        }
        // Hands out a new string on each call, which the caller has to free.
        STDMETHODIMP get_Text(BSTR* v) override {
            *v = SysAllocString(text.c_str());
            return S_OK;
        }
        STDMETHODIMP get_ShortNumber(USHORT* v) override {
            *v = shortNumber;
            return S_OK;
        }
        STDMETHODIMP put_ShortNumber(USHORT) override { return S_OK; }
    };
    // CreateInstance returns an object with a count of zero, so AddRef takes the test's own
    // reference, which is released at the end. The lambda returns a value, so it cannot use ASSERT
    // and aborts instead.
    auto make = [](LONG number, USHORT shortNumber, std::wstring text) {
        CComObject<Item>* item = nullptr;
        if (FAILED(CComObject<Item>::CreateInstance(&item)) || !item)
            std::abort();
        item->AddRef();
        item->number = number;
        item->shortNumber = shortNumber;
        item->text = std::move(text);
        return item;
    };
    CComObject<utils::CDmGDOEnumSink>* sink = nullptr;
    ASSERT_EQ(CComObject<utils::CDmGDOEnumSink>::CreateInstance(&sink), S_OK);
    sink->AddRef();
    auto* first = make(1, 2, L"12,ab");
    auto* second = make(3, 4, L"7");
    auto* third = make(5, 6, L",x");
    // The first field has 256 characters, and the sink is expected to leave it out, not to shorten
    // it.
    auto* longField = make(7, 8, std::wstring(256, L'a') + L",b");
    // In mode 1 each reported object overwrites the numbers of the one before: 1 and 2 from first
    // give way to 3 and 4 from second.
    sink->SetMode(1);
    EXPECT_EQ(sink->OnEnumObject(7, static_cast<IQVDmObject*>(first)), S_OK);  // another kind: ignored
    EXPECT_EQ(sink->GetNumber(), 0);
    EXPECT_EQ(sink->OnEnumObject(kDmObjectKind, static_cast<IQVDmObject*>(first)), S_OK);
    EXPECT_EQ(sink->OnEnumObject(kDmObjectKind, static_cast<IQVDmObject*>(second)), S_OK);
    EXPECT_EQ(sink->GetNumber(), 3);
    EXPECT_EQ(sink->GetShortNumber(), 4);
    // In mode 2 the sink gathers the text before the first comma. "12,ab" gives "12", "7" has no
    // comma and counts whole, and ",x" has an empty field and adds nothing.
    sink->SetMode(2);
    for (auto* item : {first, second, third, longField})
        EXPECT_EQ(sink->OnEnumObject(kDmObjectKind, static_cast<IQVDmObject*>(item)), S_OK);
    std::list<std::wstring> texts;
    sink->GetTexts(texts);
    EXPECT_EQ(texts, (std::list<std::wstring>{L"12", L"7"}));
    for (auto* item : {first, second, third, longField})
        item->Release();
    sink->Release();
}

TEST(ProjectMgtNames, ActivationStatesAndLocalNames) {
    const struct {
        int32_t state;
        const wchar_t* name;
    } states[] = {{0, L"ACTIVATION_START"}, {3, L"ACTIVATION_END"}, {7, L"DE_ACTIVATION_END"}, {8, L"??"}, {-1, L"??"}};
    for (const auto& s : states)
        EXPECT_STREQ(ActivationStateName(s.state), s.name);
    wchar_t computer[100] = {};
    // Holds the buffer's capacity going in and the length of the name coming out.
    DWORD size = 100;
    ASSERT_TRUE(GetComputerNameW(computer, &size));
    std::wstring lower = computer;
    // The lowered name shows that the comparison ignores case, provided the computer's name has
    // capital letters.
    for (auto& c : lower)
        c = static_cast<wchar_t>(std::towlower(c));
    EXPECT_TRUE(IsLocalComputerName(L"localhost"));
    EXPECT_TRUE(IsLocalComputerName(lower));
    // An empty name does not stand for the local computer.
    EXPECT_FALSE(IsLocalComputerName(L""));
    EXPECT_FALSE(IsLocalComputerName(L"elsewhere.example"));
}

}  // namespace
