// pexol-import --project DIR --connection NAME [--cycle MS] TEXT FOLDER...
// The test engineering system's tag import: has the tag browser's importer
// ("QVOpcUa.Importer.1", started by COM) read the tags of each FOLDER (a
// node id) of the server named by the connection text TEXT, and writes a
// host project into DIR with that connection and the tags it can hold.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/atl/ComBSTR.h"
#include "platform/atl/ComPtr.h"
#include "platform/com/Activation.h"
#include "platform/host/HostLibraries.h"
#include "platform/host/ImportedTags.h"
#include "platform/host/ImporterWrapper.h"
#include "platform/winapi/Text.h"

namespace {

using ATL::CComBSTR;
using ATL::CComPtr;

struct Options {
    std::string project;
    std::string connection;
    uint32_t cycle = 1000;
    std::string text;
    std::vector<std::string> folders;
};

int Usage() {
    std::fprintf(stderr, "usage: pexol-import --project DIR --connection NAME [--cycle MS] TEXT FOLDER...\n");
    return 1;
}

int Fail(const std::string& what, HRESULT hr) {
    std::fprintf(stderr, "pexol-import: %s (0x%08X)\n", what.c_str(), static_cast<unsigned>(hr));
    return 2;
}

CComBSTR Wide(const std::string& text) { return CComBSTR(winapi::Utf8ToWide(text).c_str()); }

std::string Narrow(BSTR text) { return text ? winapi::WideToUtf8(std::wstring(text, SysStringLen(text))) : ""; }

// The reader's results are the engineering system's codes: 0 is success.
int Import(const Options& options, host::Project& project) {
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(L"QVOpcUa.Importer.1", &clsid);
    if (FAILED(hr))
        return Fail("the importer QVOpcUa.Importer.1 is not registered", hr);
    CComPtr<IUnknown> importer;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, reinterpret_cast<void**>(&importer));
    if (FAILED(hr))
        return Fail("cannot create the importer", hr);
    CComPtr<IPlcImportDriver> driver;
    hr = importer->QueryInterface(IID_IPlcImportDriver, reinterpret_cast<void**>(&driver));
    if (FAILED(hr))
        return Fail("the importer does not offer the engineering system's driver", hr);

    LONG result = 0;
    hr = driver->CreateReader(&result);
    if (FAILED(hr) || result != 0)
        return Fail("the importer made no reader", FAILED(hr) ? hr : result);
    hr = driver->SetConnection(Wide(options.text));
    if (FAILED(hr))
        return Fail("the reader refused the connection", hr);
    // The engineering system edits in English.
    hr = driver->SetProperty(CComBSTR(L"EDITLANGUAGE"), CComBSTR(L"1033"), &result);
    if (FAILED(hr) || result != 0)
        return Fail("the reader refused the edit language", FAILED(hr) ? hr : result);
    CComBSTR errorText;
    hr = driver->Load(2, &errorText, &result);
    if (FAILED(hr) || result != 0)
        return Fail("the reader cannot load the connection: " + Narrow(errorText), FAILED(hr) ? hr : result);

    std::vector<host::ImportedObject> objects;
    for (const std::string& folder : options.folders) {
        CComBSTR listing;
        hr = driver->GetObjects(2, Wide(folder), &listing, &result);
        if (FAILED(hr) || result != 0)
            return Fail("the reader cannot read the tags of " + folder, FAILED(hr) ? hr : result);
        for (host::ImportedObject& object : host::ParseListing(std::wstring(listing, listing.Length())))
            objects.push_back(std::move(object));
    }
    driver->ReleaseReader();

    const size_t before = project.tags.size();
    for (const std::string& line : host::AddImportedTags(project, options.connection, objects, options.cycle))
        std::printf("left out %s\n", line.c_str());
    for (size_t i = before; i < project.tags.size(); ++i) {
        const host::ProjectTag& tag = project.tags[i];
        std::printf("tag %s: %s, host type %u, %u bits, namespace %u\n", tag.name.c_str(), tag.address.c_str(),
                    tag.type, tag.bits, tag.ns);
    }
    for (const auto& [number, uri] : project.namespaces)
        std::printf("namespace %u: %s\n", number, uri.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--project") == 0 && i + 1 < argc) {
            options.project = argv[++i];
        } else if (std::strcmp(argv[i], "--connection") == 0 && i + 1 < argc) {
            options.connection = argv[++i];
        } else if (std::strcmp(argv[i], "--cycle") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long cycle = std::strtoul(argv[++i], &end, 10);
            if (*argv[i] == '\0' || *end != '\0' || cycle > UINT32_MAX)
                return Usage();
            options.cycle = static_cast<uint32_t>(cycle);
        } else if (argv[i][0] == '-') {
            return Usage();
        } else if (options.text.empty()) {
            options.text = argv[i];
        } else {
            options.folders.push_back(argv[i]);
        }
    }
    if (options.project.empty() || options.connection.empty() || options.text.empty() || options.folders.empty())
        return Usage();

    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(options.project, ec).lexically_normal();
    if (ec)
        return Fail("cannot resolve the project folder " + options.project, E_FAIL);
    if (folder.filename().empty())
        folder = folder.parent_path();
    host::Project project;
    project.folder = folder.string();
    project.name = folder.filename().string();
    host::ProjectConnection connection;
    connection.name = options.connection;
    connection.text = options.text;
    project.connections.push_back(connection);

    // The engineering system's wrapper is installed beside this program;
    // the importer aggregates it.
    const std::string wrapper = host::ProgramFolder() + "/libpexol_host_importer.so";
    if (!host::RegisterServerLibrary(wrapper))
        return Fail("cannot register " + wrapper, E_FAIL);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return Fail("cannot initialise COM", E_FAIL);
    const int status = Import(options, project);
    CoUninitialize();
    if (status != 0)
        return status;

    try {
        // Read back before it is stored: a project the host would refuse
        // is not written.
        host::ParseProject(host::FormatProject(project), project.FilePath());
        std::filesystem::create_directories(folder);
        project.Save();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pexol-import: %s\n", e.what());
        return 2;
    }
    std::printf("project written: %s\n", project.FilePath().c_str());
    return 0;
}
