/*
 * Keeps one process-wide creator function; until it is set, CreateAlarmManager returns a null
 * pointer, which callers must expect.
 */
#include "service/core/IAlarmManager.h"

namespace QvDAS {
namespace {

AlarmManagerCreator g_creator = nullptr;

}  // namespace

void SetAlarmManagerCreator(AlarmManagerCreator creator) { g_creator = creator; }

std::shared_ptr<IAlarmManager> CreateAlarmManager() { return g_creator ? g_creator() : nullptr; }

}  // namespace QvDAS
