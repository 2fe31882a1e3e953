// The project access against a project manager of this process whose
// project storage says what each case needs.

#include <gtest/gtest.h>

#include <string>

#include "tests/framework/FrameworkTestSupport.h"
#include "framework/host/PexolUtils.h"
#include "framework/host/ProjectMgtBase.h"
#include "framework/Trace.h"
#include "platform/atl/Atl.h"
#include "platform/com/Activation.h"
#include "platform/com/EnumVariant.h"
#include "platform/com/Remote.h"
#include "tests/support/TempRoot.h"

namespace {

// Runs QvProjectMgtBase and CPexolUtils against in-process COM fakes chained from manager to list
// to storage. Offer registers FakeOrg under CLSID_QVProjectOrg; its list hands out FakeStorage
// objects, and each of these answers from the one global script. A test therefore calls Offer
// before it uses the access, sets the script to choose the path or its failure, and reads the name
// counter back from it. The last test leaves Offer out to see what happens with no manager.
struct StorageScript {
    std::wstring path;
    HRESULT pathResult = S_OK;
    int nameCalls = 0;
};

class FakeStorage : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IQVProjectStorage> {
public:
    BEGIN_COM_MAP(FakeStorage)
    COM_INTERFACE_ENTRY(IQVProjectStorage)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()
    StorageScript* script = nullptr;
    STDMETHODIMP get_ProjectFlag(LONG* flag) override {
        *flag = 1;
        return S_OK;
    }
    STDMETHODIMP CreateProjectObject(BSTR, IUnknown**) override { return REGDB_E_CLASSNOTREG; }
    STDMETHODIMP get_Name(BSTR* name) override {
        ++script->nameCalls;
        *name = SysAllocString(L"Plant");
        return S_OK;
    }
    // A failing pathResult comes with a null path, so the caller has no string to free on that
    // route.
    STDMETHODIMP get_LocalPath(BSTR* path) override {
        *path = SUCCEEDED(script->pathResult) ? SysAllocString(script->path.c_str()) : nullptr;
        return script->pathResult;
    }
    // S_FALSE is a success code, so a caller that tested with SUCCEEDED would take this project
    // for active.
    STDMETHODIMP GetActivationState(LONG* state) override {
        *state = 3;
        return S_FALSE;
    }
};

class FakeProjects : public CComObjectRootEx<CComMultiThreadModel>, public IEnumVARIANT {
public:
    BEGIN_COM_MAP(FakeProjects)
    COM_INTERFACE_ENTRY(IEnumVARIANT)
    END_COM_MAP()
    StorageScript* script = nullptr;
    // The requested count is ignored and one item is given per call, with no end of the list. Each
    // call makes a new storage, so the call counter has to live in the script and not in the
    // storage.
    STDMETHODIMP Next(ULONG, VARIANT* items, ULONG* fetched) override {
        CComObject<FakeStorage>* storage = nullptr;
        CComObject<FakeStorage>::CreateInstance(&storage);
        storage->script = script;
        VariantInit(&items[0]);
        items[0].vt = VT_DISPATCH;
        // CreateInstance leaves the reference count at zero; this query takes the first reference,
        // which the VARIANT then owns and VariantClear gives back.
        storage->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&items[0].pdispVal));
        if (fetched)
            *fetched = 1;
        return S_OK;
    }
    STDMETHODIMP Skip(ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP Reset() override { return E_NOTIMPL; }
    STDMETHODIMP Clone(IEnumVARIANT**) override { return E_NOTIMPL; }
};

// Global because FakeOrg is created through its class factory, where a test has no chance to pass
// a script in.
StorageScript g_script;

class FakeOrg : public CComObjectRootEx<CComMultiThreadModel>,
                public CComCoClass<FakeOrg, &CLSID_QVProjectOrg>,
                public IDispatchImpl<IQVProjectOrg> {
public:
    DECLARE_NO_REGISTRY()
    BEGIN_COM_MAP(FakeOrg)
    COM_INTERFACE_ENTRY(IQVProjectOrg)
    END_COM_MAP()
    STDMETHODIMP put_EnumProjectType(LONG) override { return S_OK; }
    STDMETHODIMP get_EnumOpenProject(IUnknown** projects) override {
        CComObject<FakeProjects>* list = nullptr;
        CComObject<FakeProjects>::CreateInstance(&list);
        list->script = &g_script;
        return list->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(projects));
    }
};

class ProjectMgtBaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        utils::set_trace_service(trace_);
        // The script outlives each test, so a failure code or name count left by one would
        // otherwise reach the next.
        g_script = {};
    }
    void TearDown() override {
        // The cookie stays 0 in a test that never called Offer, and then there is nothing to
        // revoke. Revoking has to come before CoUninitialize.
        if (cookie_)
            CoRevokeClassObject(cookie_);
        utils::set_trace_service(nullptr);
        CoUninitialize();
    }
    void Offer() {
        IUnknown* factory = nullptr;
        ASSERT_EQ(FakeOrg::CreateClassObject(IID_IUnknown, reinterpret_cast<void**>(&factory)), S_OK);
        ASSERT_EQ(
            CoRegisterClassObject(CLSID_QVProjectOrg, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
            S_OK);
        // The registration holds its own reference to the factory, so the local one is given up
        // here.
        factory->Release();
    }

    TempRoot root_;
    DWORD cookie_ = 0;
    std::shared_ptr<utils::test::RecordingTraceSrv> trace_ = std::make_shared<utils::test::RecordingTraceSrv>();
};

TEST_F(ProjectMgtBaseTest, TheFolderLosesOneTrailingSeparatorAndAFailureThrows) {
    Offer();
    const struct {
        const wchar_t* path;
        const wchar_t* folder;
    } cases[] = {{L"C:\\Plant\\", L"C:\\Plant"},
                 {L"C:\\Plant", L"C:\\Plant"},
                 {L"C:\\Plant\\\\", L"C:\\Plant\\"},
                 {L"/plant/", L"/plant"},
                 {L"", L""}};
    for (const auto& c : cases) {
        g_script.path = c.path;
        // A new access for each row, so that nothing kept from an earlier path can answer for this
        // one.
        auto access = utils::create_shared_object<QvProjectMgtBase>();
        // Starts non-empty so that the last row proves an empty path is written to the result and
        // not just skipped.
        std::wstring folder = L"x";
        EXPECT_TRUE(access->GetProjectFolder(folder));
        EXPECT_EQ(folder, c.folder);
    }
    g_script.pathResult = E_ACCESSDENIED;
    auto access = utils::create_shared_object<QvProjectMgtBase>();
    std::wstring folder;
    try {
        access->GetProjectFolder(folder);
        // Without this a call that returned normally would pass, since the checks sit in the
        // handler.
        ADD_FAILURE() << "no exception";
    } catch (const QvException& e) {
        EXPECT_STREQ(e.what(), "COM error");
        EXPECT_EQ(e.result(), E_ACCESSDENIED);
        EXPECT_STREQ(e.call(), "get_LocalPath");
    }
}

TEST_F(ProjectMgtBaseTest, TheNameIsAskedOnceAndTheStateAndFlagAreRead) {
    Offer();
    auto access = utils::create_shared_object<QvProjectMgtBase>();
    std::wstring name;
    EXPECT_TRUE(access->GetProjectName(name));
    EXPECT_TRUE(access->GetProjectName(name));
    EXPECT_EQ(name, L"Plant");
    // Two successful reads but one call to the storage: the second name comes from what the access
    // kept.
    EXPECT_EQ(g_script.nameCalls, 1);
    EXPECT_FALSE(access->QueryActivationState());  // S_FALSE is not S_OK
    EXPECT_TRUE(access->IsProjectFlagSet());
}

TEST_F(ProjectMgtBaseTest, WithoutAProjectManagerThePasswordStaysAndTheFailureIsTraced) {
    // Nothing offers the project manager and nothing is registered.
    auto access = utils::create_shared_object<QvProjectMgtBase>();
    EXPECT_THROW(access->GetProjectOrg(), QvException);
    utils::CPexolUtils pexol;
    std::wstring password = L"before";
    EXPECT_FALSE(pexol.TryDecodeProjectData(L"OPCUA_PWD_1", password));
    pexol.DecodeProjectData(L"OPCUA_PWD_1", password);
    EXPECT_EQ(password, L"before");
    // Each line adds 1 if it holds the message and 0 if not. TryDecodeProjectData and
    // DecodeProjectData each trace it once, under the same method name, which makes 2.
    size_t traced = 0;
    for (const auto& line : trace_->lines())
        traced +=
            line.text.find(L"CPexolUtils::DecodeProjectData: Exception was caught! COM error.") != std::wstring::npos;
    EXPECT_EQ(traced, 2u);
}

}  // namespace
