// The host project's data items: reading and writing them, telling
// ordinary projects from generated ones, and turning a stored connection
// password back into the password.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "platform/atl/ComPtr.h"
#include "platform/host/HostInterfaces.h"

namespace utils {

// A connection text's password field that names a password item of the
// project ("OPCUA_PWD_<n>") rather than holding a password.
bool IsPasswordItemName(const std::wstring& field);

class CPexolUtils {
public:
    CPexolUtils() = default;
    virtual ~CPexolUtils() = default;

    void EncodeProjectData(const std::wstring& name, const std::wstring& value);
    // Leaves password as it was on any failure (and traces it).
    void DecodeProjectData(const std::wstring& field, std::wstring& password);
    // The same, telling whether a password came: false for an item that
    // cannot be read or holds no text, a key or field that does not decode,
    // and a decryption that fails. Log-ons use it, so that such a password
    // fails the log-on instead of sending an empty one.
    bool TryDecodeProjectData(const std::wstring& field, std::wstring& password);
    // The same, saying on failure why in words the user can act on: a
    // field that names no password item, the item it names missing or
    // empty, a generated project's password that does not decipher. The
    // words hold the field only where it names an item.
    bool TryDecodeProjectData(const std::wstring& field, std::wstring& password, std::wstring& why);
    HRESULT GetProjectType();
    std::wstring GetConnectionPassword(const std::wstring& name);
    HRESULT ReadProjectData(LONG category, const std::wstring& name, VARIANT& value);
    static bool DecryptPasswordWithPrivateKey(std::vector<uint8_t>& key, std::vector<uint8_t>& data);
    ATL::CComPtr<IQVProjectMoxAso> CreateProjectAso();
    ATL::CComPtr<IQVProjectMoxAsoRw> CreateProjectAsoRw(LONG category);

    // The generated project's steps with the caller's buffers, which hold
    // only zeros afterwards (the caller keeps them to see that they do).
    bool DecodeGeneratedPassword(const std::wstring& field, std::vector<uint8_t>& keyBlob, std::vector<uint8_t>& bytes,
                                 std::wstring& password);

    // The host's data manager bound to the open project (empty without one).
    ATL::CComPtr<IQVDataManager> GetDataManager(LONG value);
    ATL::CComPtr<IQVDmObject> CreateQueryObject();
    // The numbers of the data manager's object named `name` (a connection).
    HRESULT FindObjectNumbers(const std::wstring& name, uint32_t& number, uint16_t& shortNumber);
    // The first comma fields of the texts of the objects with that short number.
    HRESULT CollectObjectTexts(uint16_t shortNumber, std::list<std::wstring>& texts);

    bool IsGeneratedProject() const { return m_generatedProject != 0; }

private:
    // GetConnectionPassword with how the read went: S_OK with a text,
    // S_FALSE for an item without one, the host's failure otherwise.
    HRESULT ReadConnectionPassword(const std::wstring& name, std::wstring& text);

    int32_t m_generatedProject = 0;
};

}  // namespace utils
