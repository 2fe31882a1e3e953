/*
 * Reads and writes data items of the host's project, decodes the connection passwords kept there,
 * and looks up objects through the host's data manager. GetProjectType sets m_generatedProject,
 * which picks the password path: in a generated project the field itself is Base64 ciphertext,
 * decrypted with a key stored as a project item, while otherwise the field names the item that
 * holds the password. ReadProjectData serves both paths. Lookups by name or short number share
 * EnumerateObjects, which runs one enumeration with a sink of its own.
 */
#include "framework/host/PexolUtils.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "framework/host/DmGDOEnumSink.h"
#include "framework/host/ProjectMgtBase.h"
#include "framework/Trace.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "platform/winapi/Crypt.h"
#include "platform/winapi/Sync.h"
#include "framework/Base64.h"

namespace utils {
namespace {

// The category also sets the shape of a read in ReadProjectData: this one sends and receives
// arrays of variants, any other sends the plain name.
constexpr LONG kCategoryNumbers = 5;
constexpr LONG kCategoryTexts = 8;

// Overwrites the elements but keeps the size, so it must run before the buffer is cleared or
// freed.
void Wipe(std::vector<uint8_t>& bytes) { std::fill(bytes.begin(), bytes.end(), uint8_t{0}); }
void Wipe(std::wstring& text) { std::fill(text.begin(), text.end(), L'\0'); }

// Decodes into bytes without reallocating, so no copy of a secret is left
// behind in freed memory.
void DecodeInPlace(const std::wstring& text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    // Four characters give three bytes, and the extra 3 covers an incomplete last group: 10
    // characters reserve 10 / 4 * 3 + 3 = 9 bytes for the 7 they can hold.
    bytes.reserve(text.size() / 4 * 3 + 3);
    Base64Decode(text, bytes);
}

SAFEARRAY* VariantVector(ULONG count) { return SafeArrayCreateVector(VT_VARIANT, 0, count); }

HRESULT PutText(SAFEARRAY* array, LONG index, const std::wstring& text) {
    VARIANT item;
    VariantInit(&item);
    item.vt = VT_BSTR;
    item.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!item.bstrVal)
        return E_OUTOFMEMORY;
    // SafeArrayPutElement stores a copy of the string, so the local variant is cleared in either
    // case.
    const HRESULT hr = SafeArrayPutElement(array, &index, &item);
    VariantClear(&item);
    return hr;
}

constexpr wchar_t kNotDeciphered[] =
    L"the connection's enciphered password cannot be deciphered with the project's key QuorvPlus_Key";

}  // namespace

// The name the connection-parameter object gives a stored password's item:
// the prefix and the connection's number.
bool IsPasswordItemName(const std::wstring& field) {
    constexpr std::wstring_view kPrefix = L"OPCUA_PWD_";
    // The size test is needed because all_of accepts an empty range: OPCUA_PWD_12 passes,
    // OPCUA_PWD_ alone and OPCUA_PWD_1a do not.
    return field.size() > kPrefix.size() && field.compare(0, kPrefix.size(), kPrefix) == 0 &&
           std::all_of(field.begin() + static_cast<std::ptrdiff_t>(kPrefix.size()), field.end(),
                       [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

ATL::CComPtr<IQVProjectMoxAso> CPexolUtils::CreateProjectAso() {
    std::shared_ptr<QvProjectMgtBase> access = create_shared_object<QvProjectMgtBase>();
    ATL::CComPtr<IQVProjectMoxAso> aso;
    HRESULT hr = E_FAIL;
    ATL::CComPtr<IQVProjectStorage> storage = access->GetStorage();
    if (storage) {
        BSTR progId = SysAllocString(kProjectDataProgId);
        ATL::CComPtr<IUnknown> object;
        hr = progId ? storage->CreateProjectObject(progId, &object) : E_OUTOFMEMORY;
        SysFreeString(progId);
        if (SUCCEEDED(hr) && object)
            hr = object->QueryInterface(IID_IQVProjectMoxAso, reinterpret_cast<void**>(&aso));
    }
    if (FAILED(hr) || !aso)
        TraceError(L"CPexolUtils::CreateProjectAso: Failed to get ProjectAso interface, hr = 0x%lx.", hr);
    return aso;
}

ATL::CComPtr<IQVProjectMoxAsoRw> CPexolUtils::CreateProjectAsoRw(LONG category) {
    ATL::CComPtr<IQVProjectMoxAsoRw> rw;
    HRESULT hr = E_FAIL;
    ATL::CComPtr<IQVProjectMoxAso> aso = CreateProjectAso();
    if (aso)
        hr = aso->GetProjectAsoRw(category, &rw);
    if (FAILED(hr) || !rw)
        TraceError(L"CPexolUtils::CreateProjectAsoRw: Failed to get ProjectAsoRw interface, hr = 0x%lx.", hr);
    return rw;
}

// For numbers, value.vt on entry selects the element wanted, and value changes only on success.
// For other categories value is cleared before the read, so its type on entry has no effect. The
// caller clears value afterwards.
HRESULT CPexolUtils::ReadProjectData(LONG category, const std::wstring& name, VARIANT& value) {
    ATL::CComPtr<IQVProjectMoxAsoRw> rw = CreateProjectAsoRw(category);
    if (!rw)
        return E_FAIL;
    const LONG processId = static_cast<LONG>(GetCurrentProcessId());
    VARIANT request;
    VariantInit(&request);
    VARIANT extra;
    VariantInit(&extra);
    HRESULT hr = S_OK;
    if (category == kCategoryNumbers) {
        SAFEARRAY* array = VariantVector(4);
        if (!array)
            return E_OUTOFMEMORY;
        request.vt = VT_ARRAY | VT_VARIANT;
        request.parray = array;
        // Only element 0 is filled; SafeArrayCreateVector leaves the other three as VT_EMPTY.
        hr = PutText(array, 0, name);
        VARIANT values;
        VariantInit(&values);
        if (SUCCEEDED(hr))
            hr = rw->Read(request, processId, &values, &extra);
        if (SUCCEEDED(hr)) {
            // The element follows the type the caller asks for.
            LONG index = 1;
            switch (value.vt) {
                case VT_R4:
                case VT_R8:
                    index = 2;
                    break;
                case VT_BSTR:
                    index = 3;
                    break;
                default:
                    index = 1;
                    break;
            }
            VARIANT element;
            VariantInit(&element);
            hr = values.vt == (VT_ARRAY | VT_VARIANT) && values.parray
                     ? SafeArrayGetElement(values.parray, &index, &element)
                     : DISP_E_TYPEMISMATCH;
            if (SUCCEEDED(hr)) {
                VariantClear(&value);
                // A plain assignment hands over what element owns, so element is not cleared;
                // clearing both would free a string twice.
                value = element;
            }
        }
        VariantClear(&values);
    } else {
        request.vt = VT_BSTR;
        request.bstrVal = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
        if (!request.bstrVal)
            return E_OUTOFMEMORY;
        VariantClear(&value);
        hr = rw->Read(request, processId, &value, &extra);
    }
    VariantClear(&request);
    VariantClear(&extra);
    return hr;
}

HRESULT CPexolUtils::GetProjectType() {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = 0;
    const HRESULT hr = ReadProjectData(kCategoryNumbers, L"Mox.Generated", value);
    // A failed read, another type and any number but 1 all count as not generated.
    m_generatedProject = SUCCEEDED(hr) && value.vt == VT_I4 && value.lVal == 1 ? 1 : 0;
    VariantClear(&value);
    TraceInfo(L"CPexolUtils::GetProjectType: Read Project type is %s, hr = 0x%lx.",
              m_generatedProject ? L"Pexol Ovenna(Mox.Generated)" : L"Pexol SCADA", hr);
    return hr;
}

std::wstring CPexolUtils::GetConnectionPassword(const std::wstring& name) {
    std::wstring text;
    ReadConnectionPassword(name, text);
    return text;
}

// Changes text only when it returns S_OK. An empty or non-text item gives S_FALSE, which SUCCEEDED
// accepts, so a caller must compare with S_OK.
HRESULT CPexolUtils::ReadConnectionPassword(const std::wstring& name, std::wstring& text) {
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = ReadProjectData(kCategoryTexts, name, value);
    if (FAILED(hr)) {
        TraceError(L"CPexolUtils::GetConnectionPassword: Failed to read project data, hr = 0x%lx.", hr);
    } else if (value.vt != VT_BSTR || !value.bstrVal || SysStringLen(value.bstrVal) == 0) {
        TraceError(L"CPexolUtils::GetConnectionPassword: unexpected value vt=%d.", value.vt);
        hr = S_FALSE;
    } else {
        text.assign(value.bstrVal, SysStringLen(value.bstrVal));
        // The text is a secret: the copy in the variant is wiped first.
        std::fill(value.bstrVal, value.bstrVal + SysStringLen(value.bstrVal), L'\0');
        hr = S_OK;
    }
    VariantClear(&value);
    return hr;
}

// Sends the name and the value as a two-element array. Failures are only traced, so the caller
// does not learn of them.
void CPexolUtils::EncodeProjectData(const std::wstring& name, const std::wstring& value) {
    try {
        ATL::CComPtr<IQVProjectMoxAsoRw> rw = CreateProjectAsoRw(kCategoryTexts);
        if (!rw)
            return;
        SAFEARRAY* array = VariantVector(2);
        if (!array)
            throw std::bad_alloc();
        VARIANT values;
        VariantInit(&values);
        values.vt = VT_ARRAY | VT_VARIANT;
        // The variant owns the array from here, so its VariantClear frees it even when PutText
        // fails and nothing is written.
        values.parray = array;
        HRESULT hr = PutText(array, 0, name);
        if (SUCCEEDED(hr))
            hr = PutText(array, 1, value);
        VARIANT answer;
        VariantInit(&answer);
        if (SUCCEEDED(hr))
            hr = rw->Write(values, 0, 0, &answer);
        VariantClear(&answer);
        VariantClear(&values);
        if (FAILED(hr))
            TraceError(L"CPexolUtils::EncodeProjectData: Failed to create project data, hr = 0x%lx.", hr);
    } catch (const std::exception& e) {
        TraceError(L"CPexolUtils::EncodeProjectData: Exception was caught! %hs.", e.what());
    }
}

// Decrypts in place: key must be a blob that CryptImportKey accepts, and data holds the ciphertext
// in CryptoAPI byte order on entry and the plain bytes on success.
bool CPexolUtils::DecryptPasswordWithPrivateKey(std::vector<uint8_t>& key, std::vector<uint8_t>& data) {
    HCRYPTPROV provider = 0;
    // The default key container is opened first and created when NTE_BAD_KEYSET comes back; if
    // that fails too, one named Container is created. Any other error on opening ends the attempt.
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, 0) &&
        !(GetLastError() == NTE_BAD_KEYSET &&
          (CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET) ||
           CryptAcquireContextW(&provider, L"Container", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET)))) {
        TraceError(L"CPexolUtils::DecryptPasswordWithPrivateKey: CryptAcquireContext is failed.");
        return false;
    }
    bool decrypted = false;
    HCRYPTKEY imported = 0;
    if (!CryptImportKey(provider, key.data(), static_cast<DWORD>(key.size()), 0, 0, &imported)) {
        TraceError(L"CPexolUtils::DecryptPasswordWithPrivateKey: CryptImportKey for key is failed.");
    } else {
        DWORD length = static_cast<DWORD>(data.size());
        if (!CryptDecrypt(imported, 0, TRUE, CRYPT_OAEP, data.data(), &length)) {
            TraceError(L"CPexolUtils::DecryptPasswordWithPrivateKey: CryptDecrypt is failed.");
        } else {
            // CryptDecrypt sets length to the plain size but data keeps its own: 12 plain bytes in
            // a 256-byte buffer get a zero at index 12, which ends the reading loop in
            // DecodeGeneratedPassword.
            if (length < data.size())
                data[length] = 0;
            decrypted = true;
        }
        // The key goes before the provider, since its handle is not valid once the context is
        // released.
        CryptDestroyKey(imported);
    }
    CryptReleaseContext(provider, 0);
    return decrypted;
}

// Base64-decodes field and the stored key, then decrypts the one with the other. The caller owns
// keyBlob and bytes, but they are wiped here after success, failure and exception alike. password
// changes only when decryption succeeds.
bool CPexolUtils::DecodeGeneratedPassword(const std::wstring& field, std::vector<uint8_t>& keyBlob,
                                          std::vector<uint8_t>& bytes, std::wstring& password) {
    bool decrypted = false;
    try {
        DecodeInPlace(field, bytes);
        // CryptDecrypt takes the ciphertext with its least significant byte first, so the decoded
        // bytes 01 02 03 are passed as 03 02 01.
        std::reverse(bytes.begin(), bytes.end());
        std::wstring keyText = GetConnectionPassword(L"QuorvPlus_Key");
        // The outer handler cannot reach keyText, so it is wiped here before the exception goes
        // on.
        try {
            DecodeInPlace(keyText, keyBlob);
        } catch (...) {
            Wipe(keyText);
            throw;
        }
        Wipe(keyText);
        decrypted = DecryptPasswordWithPrivateKey(keyBlob, bytes);
        Wipe(keyBlob);
        if (decrypted) {
            std::wstring text;
            for (uint8_t b : bytes) {
                if (!b)
                    break;
                // Each byte becomes one character with the same code: 0xE4 gives U+00E4, and UTF-8
                // sequences are not combined.
                text += static_cast<wchar_t>(b);
            }
            password.swap(text);
            // After the swap text holds the caller's former password, which is what gets wiped.
            Wipe(text);
        }
        Wipe(bytes);
    } catch (...) {
        Wipe(keyBlob);
        Wipe(bytes);
        throw;
    }
    return decrypted;
}

bool CPexolUtils::TryDecodeProjectData(const std::wstring& field, std::wstring& password) {
    std::wstring why;
    return TryDecodeProjectData(field, password, why);
}

// Returns true only with password set; each false return leaves a reason in why. Errors derived
// from std::exception are turned into false as well.
bool CPexolUtils::TryDecodeProjectData(const std::wstring& field, std::wstring& password, std::wstring& why) {
    why.clear();
    try {
        GetProjectType();
        if (!m_generatedProject) {
            std::wstring text;
            const HRESULT hr = ReadConnectionPassword(field, text);
            if (hr == S_OK) {
                password.swap(text);
                Wipe(text);
                return true;
            }
            // A field that names no item may be a password typed in its
            // place: the words never repeat it.
            if (!IsPasswordItemName(field))
                why =
                    L"the password field of the connection text must name a password item of the project "
                    L"(OPCUA_PWD_<n>)";
            else if (FAILED(hr))
                why = L"the project's password item " + field + L" is missing or cannot be read";
            else
                why = L"the project's password item " + field + L" holds no password";
            return false;
        }
        std::vector<uint8_t> keyBlob;
        std::vector<uint8_t> bytes;
        if (DecodeGeneratedPassword(field, keyBlob, bytes, password))
            return true;
        why = kNotDeciphered;
        return false;
    } catch (const std::exception& e) {
        TraceError(L"CPexolUtils::DecodeProjectData: Exception was caught! %hs.", e.what());
        why = m_generatedProject ? kNotDeciphered : L"the connection's password cannot be read from the project";
        return false;
    }
}

// Differs from TryDecodeProjectData in giving no result: in a project that is not generated a
// failed read leaves password empty, while a failed decryption in a generated one leaves it as it
// was.
void CPexolUtils::DecodeProjectData(const std::wstring& field, std::wstring& password) {
    try {
        GetProjectType();
        if (!m_generatedProject) {
            password = GetConnectionPassword(field);
            return;
        }
        std::vector<uint8_t> keyBlob;
        std::vector<uint8_t> bytes;
        DecodeGeneratedPassword(field, keyBlob, bytes, password);
    } catch (const std::exception& e) {
        TraceError(L"CPexolUtils::DecodeProjectData: Exception was caught! %hs.", e.what());
    }
}

ATL::CComPtr<IQVDataManager> CPexolUtils::GetDataManager(LONG value) {
    ATL::CComPtr<IQVDataManager> manager;
    if (FAILED(manager.CoCreateInstance(CLSID_QVDataManager, nullptr, CLSCTX_INPROC_SERVER)))
        return {};
    QvProjectMgtBase access;
    std::wstring name;
    // Without a project name the manager is returned unbound; if binding fails it is dropped and
    // the caller gets an empty pointer.
    if (access.GetProjectName(name)) {
        BSTR text = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
        const HRESULT hr = text ? manager->BindProject(text) : E_OUTOFMEMORY;
        SysFreeString(text);
        if (FAILED(hr))
            manager.Release();
    }
    if (manager)
        manager->put_Setting(value);
    return manager;
}

ATL::CComPtr<IQVDmObject> CPexolUtils::CreateQueryObject() {
    ATL::CComPtr<IQVDataManager> manager = GetDataManager(1000);
    if (!manager)
        return {};
    ATL::CComPtr<IUnknown> object;
    ATL::CComPtr<IQVDmObject> query;
    if (FAILED(manager->CreateObject(kDmObjectKind, &object)) || !object ||
        FAILED(object->QueryInterface(IID_IQVDmObject, reinterpret_cast<void**>(&query))))
        return {};
    return query;
}

namespace {

// One enumeration of the data manager with a fresh sink in `mode`; the
// query object is prepared by `prepare`.
template <class Prepare, class Take>
HRESULT EnumerateObjects(CPexolUtils& pexol, int32_t mode, Prepare prepare, Take take) {
    ATL::CComPtr<IQVDataManager> manager = pexol.GetDataManager(1000);
    if (!manager)
        return E_FAIL;
    ATL::CComPtr<IQVDmObject> query = pexol.CreateQueryObject();
    CComObject<CDmGDOEnumSink>* sink = nullptr;
    if (!query || FAILED(CComObject<CDmGDOEnumSink>::CreateInstance(&sink)) || !sink)
        return E_FAIL;
    // CreateInstance returns the sink with a count of 0. Without this reference, the first AddRef
    // and Release pair during Enumerate would delete it before take reads it.
    sink->AddRef();
    sink->SetMode(mode);
    prepare(query.p);
    const HRESULT hr = manager->Enumerate(query, sink);
    // Any code but S_OK, S_FALSE included, skips take, so the caller's results stay as they were.
    if (hr == S_OK)
        take(*sink);
    sink->Release();
    return hr;
}

}  // namespace

// Both numbers are 0 unless the enumeration ends with S_OK. When several objects are reported, the
// last one wins.
HRESULT CPexolUtils::FindObjectNumbers(const std::wstring& name, uint32_t& number, uint16_t& shortNumber) {
    number = 0;
    shortNumber = 0;
    return EnumerateObjects(
        *this, 1,
        [&](IQVDmObject* query) {
            BSTR text = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
            query->put_Name(text);
            SysFreeString(text);
        },
        [&](const CDmGDOEnumSink& sink) {
            number = static_cast<uint32_t>(sink.GetNumber());
            shortNumber = sink.GetShortNumber();
        });
}

// The list is replaced as a whole, and only when at least one field was collected; otherwise it
// keeps its old content.
HRESULT CPexolUtils::CollectObjectTexts(uint16_t shortNumber, std::list<std::wstring>& texts) {
    return EnumerateObjects(
        *this, 2, [&](IQVDmObject* query) { query->put_ShortNumber(shortNumber); },
        [&](const CDmGDOEnumSink& sink) { sink.GetTexts(texts); });
}

}  // namespace utils
