/*
 * Answers questions about an object's class at run time by following links from each class record
 * to its base, and finds records by name in a process-wide list. Static AFX_CLASSINIT objects fill
 * that list, one for each class that uses the implementing macros.
 */
#include "platform/ui/Object.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

// A function-local static is built on first use, so records can register during static
// initialization in whatever order the source files run.
std::vector<CRuntimeClass*>& Registry() {
    static std::vector<CRuntimeClass*> classes;
    return classes;
}

}  // namespace

CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), 0xFFFF, nullptr, nullptr};

CRuntimeClass* CObject::GetRuntimeClass() const { return &classCObject; }

bool CObject::IsKindOf(const CRuntimeClass* cls) const { return cls && GetRuntimeClass()->IsDerivedFrom(cls); }

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
    for (const CRuntimeClass* c = this; c; c = c->m_pfnGetBaseClass ? c->m_pfnGetBaseClass() : nullptr) {
        if (c == base)
            return true;
    }
    return false;
}

CRuntimeClass* CRuntimeClass::FromName(const char* className) {
    if (!className)
        return nullptr;
    // CObject's own record is defined without an AFX_CLASSINIT, so the list does not hold it.
    if (std::strcmp(className, CObject::classCObject.m_lpszClassName) == 0)
        return &CObject::classCObject;
    std::lock_guard<std::mutex> lock(RegistryMutex());
    for (CRuntimeClass* c : Registry()) {
        if (std::strcmp(c->m_lpszClassName, className) == 0)
            return c;
    }
    return nullptr;
}

AFX_CLASSINIT::AFX_CLASSINIT(CRuntimeClass* cls) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry().push_back(cls);
}
