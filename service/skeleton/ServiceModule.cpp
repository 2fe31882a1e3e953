/*
 * Has each pool thread join COM's multithreaded apartment when it starts and leave it when it
 * ends, through two hooks.
 */
#include "service/skeleton/ServiceModule.h"

#include "framework/ThreadPool.h"

namespace QvDAS {

namespace {

void pe_CoInitMT(utils::pool_element&) {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_FALSE, meaning COM was already initialised on this thread, is traced too.
    if (hr != S_OK)
        utils::TraceError(L"pe_CoInitMT: CoInitializeEx returned 0x%02x ", hr);
}

void pe_CoUninit(utils::pool_element&) { CoUninitialize(); }

}  // namespace

void InstallComPoolHooks() {
    utils::thread_pool::set_thread_start_hook(&pe_CoInitMT);
    utils::thread_pool::set_thread_end_hook(&pe_CoUninit);
}

}  // namespace QvDAS
