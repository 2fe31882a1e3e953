// pexol-import --project DIR --connection NAME [--cycle MS] [TEXT] FOLDER...
// The test engineering system's tag import: has the tag browser's importer
// ("QVOpcUa.Importer.1", started by COM) read the tags of each FOLDER (a
// node id) of the server named by the connection text TEXT, and writes a
// host project into DIR with that connection and the tags it can hold.
// TEXT may be left out for a connection the project holds: its own text
// is taken.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atl/ComBSTR.h"
#include "platform/atl/ComPtr.h"
#include "platform/com/Activation.h"
#include "platform/host/HostChannel.h"
#include "platform/host/HostLibraries.h"
#include "platform/host/ImportedTags.h"
#include "platform/host/ImporterWrapper.h"
#include "platform/host/Project.h"
#include "platform/winapi/Text.h"
#include "platform/uastack/opcua_statuscodes.h"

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
    std::fprintf(stderr,
                 "usage: pexol-import --project DIR --connection NAME [--cycle MS] [TEXT] FOLDER...\n"
                 "  NAME: the project's connection to import into, or a new one of that name (1 to %zu bytes)\n"
                 "  TEXT: the connection text; left out, the project's connection NAME keeps its own\n",
                 kConnectionNameSize - 1);
    return 1;
}

// Whether an argument begins as a node id ("ns=<index>;", or i, s, g or b
// and "="), as a FOLDER does and a connection text, which begins with the
// server's URL, never does.
bool BeginsAsNodeId(std::string_view text) {
    if (text.substr(0, 3) == "ns=")
        return true;
    return text.size() >= 2 && std::string_view("isgb").find(text[0]) != std::string_view::npos && text[1] == '=';
}

// The connection text and the folders of the arguments after the options:
// the first is the text unless the project holds the connection and it
// begins as a node id. False, with why, for a text left out that the
// project cannot give.
bool TakeArguments(const host::Project& project, Options& options, std::vector<std::string> arguments,
                   std::string& why) {
    const auto held = std::find_if(project.connections.begin(), project.connections.end(),
                                   [&](const host::ProjectConnection& c) { return c.name == options.connection; });
    if (!arguments.empty() && BeginsAsNodeId(arguments.front())) {
        if (held == project.connections.end()) {
            why = "the project has no connection " + options.connection +
                  " to take the text of: give its connection "
                  "text before the folders";
            return false;
        }
        options.text = held->text;
        options.folders = std::move(arguments);
        return true;
    }
    if (!arguments.empty()) {
        options.text = arguments.front();
        arguments.erase(arguments.begin());
    }
    options.folders = std::move(arguments);
    return true;
}

int Fail(const std::string& what, HRESULT hr) {
    std::fprintf(stderr, "pexol-import: %s (0x%08X)\n", what.c_str(), static_cast<unsigned>(hr));
    return 2;
}

std::string Hex(LONG code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

CComBSTR Wide(const std::string& text) { return CComBSTR(winapi::Utf8ToWide(text).c_str()); }

std::string Narrow(BSTR text) { return text ? winapi::WideToUtf8(std::wstring(text, SysStringLen(text))) : ""; }

// The folder a rejected certificate goes to for the browser to trust its
// server: the trusted store beside the rejected one in the browser's
// certificate stores (pki/rejected/certs, pki/trusted/certs).
std::string TrustedFolder(const std::string& rejectedCopy) {
    std::filesystem::path certs(rejectedCopy);
    if (certs.filename() != "certs")
        certs = certs.parent_path();
    if (certs.filename() != "certs" || certs.parent_path().filename() != "rejected")
        return "the browser's trusted certificate store";
    return (certs.parent_path().parent_path() / "trusted" / "certs").string();
}

// The reader gives the server's OPC UA status as the result of a failed
// connection load, and the file of a rejected certificate's copy in
// parentheses at the end of its text's first line.
std::string WhyNotLoaded(uint32_t result, const std::string& errorText) {
    switch (result) {
        case OpcUa_BadCommunicationError:
        case OpcUa_BadTimeout:
        case OpcUa_BadServerNotConnected:
        case OpcUa_BadTcpEndpointUrlInvalid:
        case OpcUa_BadSecureChannelClosed:
        case OpcUa_BadNotConnected:
        case OpcUa_BadConnectionRejected:
        case OpcUa_BadDisconnect:
        case OpcUa_BadConnectionClosed:
            return "server not reachable";
        case OpcUa_BadCertificateUntrusted: {
            const std::string first = errorText.substr(0, errorText.find('\n'));
            const size_t open = first.rfind(" (");
            if (open == std::string::npos || first.back() != ')')
                return "certificate not trusted";
            const std::string copy = first.substr(open + 2, first.size() - open - 3);
            return "certificate not trusted (copied to the rejected store at " + copy + "; move it to " +
                   TrustedFolder(copy) + " to trust the server)";
        }
        case OpcUa_BadUserAccessDenied:
        case OpcUa_BadIdentityTokenInvalid:
        case OpcUa_BadIdentityTokenRejected:
        case OpcUa_BadUserSignatureInvalid:
            return "user refused";
        default:
            return "the reader cannot load the connection";
    }
}

// What the browser told its progress window during the driver's last call,
// one text an element: each as said, or as the listing writes it where it
// holds what a line cannot show.
std::vector<std::string> StatusTexts(IPlcImportDriver* driver) {
    CComBSTR status;
    std::vector<std::string> texts;
    if (FAILED(driver->GetStatusText(&status)) || status.Length() == 0)
        return texts;
    const std::wstring lines(status, status.Length());
    for (size_t start = 0; start <= lines.size();) {
        size_t end = lines.find(L'\n', start);
        if (end == std::wstring::npos)
            end = lines.size();
        const std::wstring_view escaped(lines.data() + start, end - start);
        const std::wstring text = Nimbra::UnescapeListingValue(escaped);
        texts.push_back(winapi::WideToUtf8(
            text.find_first_of(std::wstring(L"\n\r\0", 3)) == std::wstring::npos ? text : std::wstring(escaped)));
        start = end + 1;
    }
    return texts;
}

// What the browser told its progress window when it could not read a
// folder: what happened, with the OPC UA status it met at the end, said
// first. The reader's own result says only that the browser caught a
// failure.
std::string WhyNotRead(const std::string& folder, IPlcImportDriver* driver, LONG result) {
    const std::vector<std::string> texts = StatusTexts(driver);
    std::string said = texts.empty() ? std::string() : texts.front();
    while (!said.empty() && said.back() == ' ')
        said.pop_back();
    if (said.empty())
        return "the reader cannot read the tags of " + folder + " and gave no reason (result " + Hex(result) + ")";
    return "cannot read the tags of " + folder + ": " + said;
}

// The connection NAME with TEXT in the project: an existing one keeps its
// number, unit and state, a new one gets the first number no other
// connection has, as the data manager numbers its objects. The number is
// the connection's own whatever item the text names: the text may name
// another connection's item, as the host lets two connections share one.
bool TakeConnection(host::Project& project, const std::string& name, const std::string& text,
                    std::optional<uint32_t>& item, std::string& why) {
    if (!host::ConnectionPasswordItem(text, item)) {
        why = "a password must be stored as a project item OPCUA_PWD_<n>: the connection text of " + name +
              " gives its user's password in place of the item's name";
        return false;
    }
    auto existing = std::find_if(project.connections.begin(), project.connections.end(),
                                 [&](const host::ProjectConnection& c) { return c.name == name; });
    if (existing == project.connections.end()) {
        host::ProjectConnection connection;
        connection.name = name;
        std::set<uint32_t> taken;
        for (const host::ProjectConnection& other : project.connections)
            taken.insert(other.number);
        connection.number = 1;
        while (taken.count(connection.number) != 0)
            ++connection.number;
        project.connections.push_back(connection);
        existing = project.connections.end() - 1;
    }
    existing->text = text;
    return true;
}

// The project as it would be written must read back as the host reads it.
// The text checked was never written: the reason is said without a line.
bool ReadsBack(const host::Project& project, std::string& why) {
    try {
        host::ParseProject(host::FormatProject(project), project.FilePath());
        return true;
    } catch (const host::ProjectError& e) {
        why = e.Reason();
        return false;
    }
}

// The browser logs the user on with the password the project holds under
// the item the text names: an item that is not there or holds no text is
// said before the server is asked, in place of a failed log-on.
bool PasswordReadable(const host::Project& project, uint32_t item, std::string& why) {
    const std::string name = "OPCUA_PWD_" + std::to_string(item);
    constexpr uint32_t kText = 8;
    constexpr uint32_t kNumber = 5;
    const host::ProjectDataItem* stored = project.FindData(name, kText);
    if (stored && !stored->text.empty())
        return true;
    if (stored)
        why = "the password item " + name + " of the project in " + project.folder + " is empty";
    else if (project.FindData(name, kNumber))
        why = "the project in " + project.folder + " holds " + name + " as a number, not as a password item";
    else
        why = "the project in " + project.folder + " holds no password item " + name;
    return false;
}

// The reader's results are the engineering system's codes: 0 is success.
// Nothing is added to the project unless every folder gives tags.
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
    if (FAILED(hr))
        return Fail("the reader cannot load the connection", hr);
    if (result != 0) {
        const std::string text = Narrow(errorText);
        return Fail(WhyNotLoaded(static_cast<uint32_t>(result), text) + ": " + text, result);
    }

    host::Project imported = project;
    // Folders that gave no tag: none listed at all (no such node, or an
    // empty one: most likely a mistyped id), or only what the host cannot
    // hold or the browser left out, said object by object above.
    std::vector<std::string> nothing;
    std::vector<std::string> noTags;
    for (const std::string& folder : options.folders) {
        CComBSTR listing;
        hr = driver->GetObjects(2, Wide(folder), &listing, &result);
        if (FAILED(hr))
            return Fail("the browser program cannot be asked for the tags of " + folder, hr);
        if (result != 0) {
            // The reader's result says only that the browser caught a
            // failure; the browser's words carry the status it met.
            std::fprintf(stderr, "pexol-import: %s\n", WhyNotRead(folder, driver, result).c_str());
            return 2;
        }
        // A listing comes with the tags the browser left out itself, each
        // said with its node id and why.
        const std::vector<std::string> leftOut = StatusTexts(driver);
        for (const std::string& line : leftOut)
            std::printf("%s\n", line.c_str());
        const std::vector<host::ImportedObject> objects = host::ParseListing(std::wstring(listing, listing.Length()));
        const size_t before = imported.tags.size();
        std::vector<std::string> present;
        for (const std::string& line :
             host::AddImportedTags(imported, options.connection, objects, options.cycle, &present))
            std::printf("left out %s\n", line.c_str());
        // An import made before has these: the engineer may have changed
        // them since, so they stay as the project holds them.
        for (const std::string& name : present)
            std::printf("tag %s: in the project already, kept as it is\n", name.c_str());
        if (imported.tags.size() == before && present.empty())
            (objects.empty() && leftOut.empty() ? nothing : noTags).push_back(folder);
    }
    driver->ReleaseReader();
    auto names = [](const std::vector<std::string>& folders) {
        std::string text;
        for (const std::string& folder : folders)
            text += (text.empty() ? "" : ", ") + folder;
        return text;
    };
    const bool anyTag =
        imported.tags.size() > project.tags.size() || noTags.size() + nothing.size() < options.folders.size();
    // A folder of nothing is refused: the import would be other than the
    // one asked for. A folder of objects only is said, and what the other
    // folders gave is imported.
    if (!nothing.empty() || !anyTag) {
        std::string why;
        if (!nothing.empty())
            why = names(nothing) + " (no such node, or nothing below it)";
        if (!anyTag && !noTags.empty())
            why += (why.empty() ? "" : ", ") + names(noTags);
        std::fprintf(stderr, "pexol-import: no tag to import from %s; the project is not written\n", why.c_str());
        return 3;
    }
    for (const std::string& folder : noTags)
        std::printf("no tag to import from %s: the tags of the other folders are imported\n", folder.c_str());

    for (size_t i = project.tags.size(); i < imported.tags.size(); ++i) {
        const host::ProjectTag& tag = imported.tags[i];
        std::printf("tag %s: %s, host type %u, %u bits, namespace %u\n", tag.name.c_str(), tag.address.c_str(),
                    tag.type, tag.bits, tag.ns);
    }
    for (const auto& [number, uri] : imported.namespaces)
        std::printf("namespace %u: %s\n", number, uri.c_str());
    project = std::move(imported);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Lines on the output and error lines keep their order when both go to
    // one file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options;
    std::vector<std::string> arguments;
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
            std::fprintf(stderr, "pexol-import: no option %s\n", argv[i]);
            return Usage();
        } else {
            arguments.push_back(argv[i]);
        }
    }
    if (options.project.empty() || options.connection.empty() || arguments.empty())
        return Usage();
    // The host holds a name of at most 33 bytes: a longer one is refused,
    // never cut.
    if (options.connection.size() >= kConnectionNameSize) {
        std::fprintf(stderr, "pexol-import: a connection name has 1 to %zu bytes: \"%s\" has %zu\n",
                     kConnectionNameSize - 1, options.connection.c_str(), options.connection.size());
        return 1;
    }

    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(options.project, ec).lexically_normal();
    if (ec)
        return Fail("cannot resolve the project folder " + options.project, E_FAIL);
    if (folder.filename().empty())
        folder = folder.parent_path();
    // An import adds to the project the folder holds: what it does not make
    // (data items, other connections and their tags, alarms) stays as it is.
    host::Project project;
    try {
        project = host::Project::LoadOrStart(folder.string());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pexol-import: %s\n", e.what());
        return 2;
    }
    project.folder = folder.string();
    if (project.name.empty())
        project.name = folder.filename().string();
    std::string why;
    if (!TakeArguments(project, options, std::move(arguments), why)) {
        std::fprintf(stderr, "pexol-import: %s\n", why.c_str());
        return 1;
    }
    if (options.text.empty() || options.folders.empty())
        return Usage();
    std::optional<uint32_t> item;
    // What the project refuses is said before the server is asked.
    if (!TakeConnection(project, options.connection, options.text, item, why) ||
        (item && !PasswordReadable(project, *item, why))) {
        std::fprintf(stderr, "pexol-import: %s\n", why.c_str());
        return 2;
    }
    if (!ReadsBack(project, why)) {
        std::fprintf(stderr, "pexol-import: the project cannot take connection %s: %s; nothing is written\n",
                     options.connection.c_str(), why.c_str());
        return 2;
    }

    // The engineering system belongs to the host installed beside it: an
    // installation the host made already is kept, else this folder is it
    // (the tag browser finds its texts under the installation's bin folder).
    if (host::InstallationFolder().empty() && !host::SetInstallationFolder(host::ProgramFolder()))
        return Fail("cannot write the host installation folder to the registry", E_FAIL);
    // The browser reads a login's password from the project through the
    // host's project manager: a platform root where the host never ran
    // has none registered, so the one installed beside this program is.
    if (!host::HostServersRegistered()) {
        const std::string problems = host::RegisterHostServers(host::ProgramFolder());
        if (!problems.empty())
            return Fail(
                "the browser reads the project through the host's project manager, which cannot be registered: " +
                    problems.substr(0, problems.find('\n')) + " (run pexol-host once on this project first)",
                E_FAIL);
    }
    // The engineering system's wrapper is installed beside this program;
    // the importer aggregates it.
    const std::string wrapper = host::ProgramFolder() + "/libpexol_host_importer.so";
    if (!host::RegisterServerLibrary(wrapper))
        return Fail("cannot register " + wrapper, E_FAIL);
    // The engineering system has the project it imports into open in its
    // own process: the browser reads the connection's password from this
    // project for the import's calls, whatever the host has open.
    if (!host::OpenProjectInThisProcess(project.folder))
        return Fail("cannot open the project in " + project.folder + " for the browser", E_FAIL);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return Fail("cannot initialise COM", E_FAIL);
    const int status = Import(options, project);
    CoUninitialize();
    if (status != 0)
        return status;

    // Read back before it is stored: a project the host would refuse is
    // not written (the server's names may hold what a project cannot).
    if (!ReadsBack(project, why)) {
        std::fprintf(stderr,
                     "pexol-import: the project with the imported tags would not read back: %s; nothing is written\n",
                     why.c_str());
        return 2;
    }
    try {
        std::filesystem::create_directories(folder);
        project.Save();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pexol-import: %s\n", e.what());
        return 2;
    }
    std::printf("project written: %s\n", project.FilePath().c_str());
    return 0;
}
