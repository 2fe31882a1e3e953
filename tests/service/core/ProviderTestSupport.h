// The channel provider as the channel meets it: korvex registered in a
// platform root of its own (with the interface library, the simulated
// host's project and its namespace table), started by COM, and sinks that
// record what the service calls back.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "channel-interface/Ottwyn.h"
#include "platform/atl/Atl.h"
#include "platform/com/Activation.h"
#include "platform/com/SafeArray.h"
#include "platform/host/Project.h"
#include "service/texts/ObjectStream.h"
#include "service/texts/Telegram.h"
#include "tests/service/core/ProviderSinks.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LocalServerFixture.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TraceAssert.h"

namespace provider_test {

namespace fs = std::filesystem;
using namespace Ottwyn;

// The peer's namespace 1 is its application URI; the host project maps
// its own index 1 to it, and index 7 to nothing.
inline void InstallKorvexAndHost(const TempRoot& root, const std::string& projectExtra = "") {
    setenv("PEXOL_PROJECTMGR_SHUTDOWN_MS", "300", 1);
    RegisterLibrary(PEXOL_OTTWYN_LIBRARY);
    RegisterLibrary(PEXOL_HOST_PS_LIBRARY);
    RegisterLibrary(PEXOL_HOST_DM_LIBRARY);
    ASSERT_EQ(ChildProcess({PEXOL_PROJECTMGR, "-RegServer"}).Wait(), 0);
    root.Write("plant/project.pexol",
               "[project]\nname=Plant\n[namespace]\nindex=1\nuri=urn:PexolTestPeer\n" + projectExtra);
    ASSERT_TRUE(host::SetOpenProjectFolder(root.File("plant")));
    const fs::path bin = fs::path(root.path()) / "bin";
    fs::create_directories(bin);
    fs::copy_file(PEXOL_KORVEX, bin / "korvex", fs::copy_options::overwrite_existing);
    // The program's trace at information level, so tests can see what it
    // did to its clients.
    std::ifstream in(PEXOL_KORVEX_CONFIG);
    std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string level = "<TraceLevel>warning</TraceLevel>";
    config.replace(config.find(level), level.size(), "<TraceLevel>info</TraceLevel>");
    std::ofstream(bin / "korvex.xml") << config;
    ASSERT_EQ(ChildProcess({(bin / "korvex").string(), "-RegServer"}).Wait(), 0);
}

// The korvex trace's text.
inline std::wstring KorvexTrace(const TempRoot& root) {
    return pexol::test::ReadTraceFile(fs::path(root.path()) / "bin" / "korvex_trace.txt");
}

// How often part occurs in text.
inline size_t Occurrences(const std::wstring& text, const std::wstring& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

inline HRESULT CreateProvider(IChannelProvider** provider) {
    CLSID clsid{};
    const HRESULT hr = CLSIDFromProgID(L"Tessaro.QvUaProvider.1", &clsid);
    if (FAILED(hr))
        return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IChannelProvider,
                            reinterpret_cast<void**>(provider));
}

inline std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// "opc.tcp://127.0.0.1:<port>,<mode>,<policy>,<token>[,user,password]; <UA2>; ..."
inline std::wstring ConnectionText(const std::string& url, const std::wstring& security = L"1,1,0",
                                   int writeWithoutIndex = 0) {
    return Wide(url) + L"," + security + L"; <UA2>; 10000; 30000; 10000; " + std::to_wstring(writeWithoutIndex);
}

inline std::wstring Address(const std::wstring& item, const std::wstring& dims = L"0") {
    return L"\"" + item + L"\",\"11;-1\"," + dims;
}

// The bytes of a telegram as the host writes them to the telegram variable.
inline std::vector<uint8_t> TelegramBytes(const std::shared_ptr<OPCUAQDX::Telegram>& telegram) {
    CObjectStream stream;
    stream.WriteObject(telegram);
    return stream.GetBytes();
}

// The bytes of a value the service fired; empty for any other value.
inline std::vector<uint8_t> BytesOf(const VARIANT& value) {
    if (value.vt != (VT_ARRAY | VT_UI1) || value.parray == nullptr)
        return {};
    const auto* data = static_cast<const uint8_t*>(value.parray->pvData);
    return {data, data + value.parray->rgsabound[0].cElements};
}

// The telegram a fired value holds; empty for any other value.
inline std::shared_ptr<OPCUAQDX::Telegram> TelegramOf(const tagVARIABLERESULT& result) {
    const VARIANT& value = result.vaData;
    if (value.vt != (VT_ARRAY | VT_UI1) || value.parray == nullptr)
        return {};
    OPCUAQDX::DefaultObjectFactory factory;
    CObjectStream stream(&factory, value.parray->pvData, value.parray->rgsabound[0].cElements);
    std::shared_ptr<OPCUAQDX::Telegram> telegram;
    stream.ReadObject(telegram);
    return telegram;
}

}  // namespace provider_test
