// CObject with run-time class information: DECLARE_DYNAMIC/IMPLEMENT_DYNAMIC
// give a class its CRuntimeClass record and IsKindOf; DECLARE_DYNCREATE/
// IMPLEMENT_DYNCREATE add creation by class record.
#pragma once

struct CRuntimeClass;

class CObject {
public:
    virtual ~CObject() = default;
    virtual CRuntimeClass* GetRuntimeClass() const;
    bool IsKindOf(const CRuntimeClass* cls) const;

    static CRuntimeClass classCObject;
    static CRuntimeClass* GetThisClass() { return &classCObject; }

protected:
    CObject() = default;
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;
};

struct CRuntimeClass {
    const char* m_lpszClassName;
    int m_nObjectSize;
    unsigned m_wSchema;
    CObject* (*m_pfnCreateObject)();
    CRuntimeClass* (*m_pfnGetBaseClass)();

    // A new object of the class, or null when the class is not creatable.
    CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
    bool IsDerivedFrom(const CRuntimeClass* base) const;
    // The registered class of that name, when one was declared creatable or
    // dynamic and its translation unit is linked in.
    static CRuntimeClass* FromName(const char* className);
};

// Records a class record so FromName finds it; used by IMPLEMENT_DYNAMIC.
struct AFX_CLASSINIT {
    explicit AFX_CLASSINIT(CRuntimeClass* cls);
};

#define RUNTIME_CLASS(class_name) (class_name::GetThisClass())

#define DECLARE_DYNAMIC(class_name)         \
public:                                     \
    static CRuntimeClass class##class_name; \
    static CRuntimeClass* GetThisClass();   \
    CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
    DECLARE_DYNAMIC(class_name)       \
    static CObject* CreateObject();

#define PEXOL_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, pfnNew)                                           \
    CRuntimeClass class_name::class##class_name = {#class_name, static_cast<int>(sizeof(class class_name)), 0xFFFF, \
                                                   pfnNew, &base_class_name::GetThisClass};                         \
    static AFX_CLASSINIT _init_##class_name(&class_name::class##class_name);                                        \
    CRuntimeClass* class_name::GetThisClass() { return &class_name::class##class_name; }                            \
    CRuntimeClass* class_name::GetRuntimeClass() const { return &class_name::class##class_name; }

#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
    PEXOL_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, nullptr)

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)           \
    CObject* class_name::CreateObject() { return new class_name; } \
    PEXOL_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, &class_name::CreateObject)
