#include "service/core/IAlarmManager.h"

#include <algorithm>
#include <exception>
#include <new>

#include "framework/ServicePrint.h"
#include "platform/com/SafeArray.h"
#include "service/core/texts/Telegram.h"

namespace QvDAS {
namespace {

AlarmManagerCreator g_creator = nullptr;

}  // namespace

void SetAlarmManagerCreator(AlarmManagerCreator creator) { g_creator = creator; }

std::shared_ptr<IAlarmManager> CreateAlarmManager() { return g_creator ? g_creator() : nullptr; }

std::shared_ptr<OPCUAQDX::Telegram> IAlarmManager::DecodeQdaTelegram(const tagITEMVQT& item) {
    const VARIANT& value = item.vaDataValue;
    if ((value.vt != (VT_ARRAY | VT_UI1) && value.vt != (VT_ARRAY | VT_I1)) || value.parray == nullptr)
        return {};
    try {
        LONG lower = 0;
        LONG upper = -1;
        if (FAILED(SafeArrayGetLBound(value.parray, 1, &lower)) || FAILED(SafeArrayGetUBound(value.parray, 1, &upper)))
            return {};
        const size_t size = upper >= lower ? static_cast<size_t>(int64_t{upper} - lower + 1) : 0;
        OPCUAQDX::DefaultObjectFactory factory;
        CObjectStream stream(&factory, value.parray->pvData, size);
        std::shared_ptr<OPCUAQDX::Telegram> telegram;
        stream.ReadObject(telegram);
        return telegram;
    } catch (const std::exception& e) {
        TraceErrorPrintf(L"CAlarmManager::DecodeQdaTelegram: %hs", e.what());
    } catch (...) {
        TraceErrorPrintf(L"CAlarmManager::DecodeQdaTelegram: an exception was caught!");
    }
    return {};
}

void IAlarmManager::EncodeQdaTelegram(const std::shared_ptr<OPCUAQDX::Telegram>& telegram, VARIANT& value) {
    VariantInit(&value);
    CObjectStream stream;
    stream.WriteObject(telegram);
    const std::vector<uint8_t>& bytes = stream.GetBytes();
    if (bytes.empty())
        return;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (array == nullptr)
        throw std::bad_alloc();
    std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(array->pvData));
    value.vt = VT_ARRAY | VT_UI1;
    value.parray = array;
}

}  // namespace QvDAS
