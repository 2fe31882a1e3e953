// The service program: COM starts it with "-Embedding" as the local server
// of its channel-provider class, or the service control manager as the
// service "Korvex"; "-RegServer" and "-Service" register it for either.
#include <malloc.h>

#include "service/KorvexModule.h"
#include "platform/winapi/StringResource.h"
#include "framework/ServicePrint.h"

// The program's string table; string 100 is the service's name.
extern "C" __attribute__((visibility("default"))) const STRING_RESOURCE PexolStringTable[] = {
    {100, "Korvex"},
    {0, nullptr},
};

namespace {
KorvexModule _AtlModule;
}  // namespace

KorvexModule& TheKorvexModule() { return _AtlModule; }

int wWinMain(int nShowCmd) {
    SetPrintPrefix(L"[Korvex] ");
    TracePrint(L"_tWinMain...\n");
    const int result = _AtlModule.WinMain(nShowCmd);
    TracePrint(L"_tWinMain: r=0x%02x\n", result);
    return result;
}

int main() {
    // A publish answer's events are made and freed together on a pool
    // thread. Handing the freed top of that thread's heap back to the system
    // after every answer costs a TLB flush on every processor and the page
    // faults of the next answer; a busy alarm road spent a fifth of its time
    // so. Freed memory up to this much stays with the process.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // Setting a threshold stops glibc from raising its bound for blocks of
    // their own mappings as it sees large blocks freed: a publish answer of
    // 100,000 values would then be decoded into fresh mappings every time,
    // their page faults and unmapping costing more than the decoding (four
    // fifths of korvex's time at a million values a second). Blocks up to
    // the largest bound glibc takes come from the heap, and the threads
    // share four heaps: each heap keeps the large blocks freed in it for the
    // next answer, so one per thread would keep a resident answer each
    // (eight heaps: 2.0 KiB per tag at 100,000 tags, four: 1.8). Two were
    // too few: the threads decoding publish answers and the one delivering
    // them queued for the same heap's lock at every block, and a burst of
    // 100,000 alarms took twice as long.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_ARENA_MAX, 4);
    return ExitStatusOf(static_cast<HRESULT>(wWinMain(SW_HIDE)));
}
