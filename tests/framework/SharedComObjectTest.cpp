// COM objects with the self-owning part: COM's reference count owns them,
// shared pointers taken from them only look at them, and their own mutex is
// the lock ATL takes.
#include "framework/SharedComObject.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <utility>

#include "platform/atl/Atl.h"

namespace utils::test {
namespace {

PEXOL_DEFINE_IID(IThing, 0x6B1D2C3E, 0x41F0, 0x4A57, 0x9C, 0x0D, 0x2E, 0x73, 0x15, 0xA8, 0x44, 0x01)
struct IThing : IUnknown {
    STDMETHOD(Touch)() = 0;

protected:
    ~IThing() = default;
};

PEXOL_DEFINE_IID(IOther, 0x6B1D2C3E, 0x41F0, 0x4A57, 0x9C, 0x0D, 0x2E, 0x73, 0x15, 0xA8, 0x44, 0x02)
struct IOther : IUnknown {
    STDMETHOD(Poke)() = 0;

protected:
    ~IOther() = default;
};

class CThing : public tshared_com_object<CThing, IThing>, public IThing {
public:
    BEGIN_COM_MAP(CThing)
    COM_INTERFACE_ENTRY(IThing)
    END_COM_MAP()

    STDMETHOD(Touch)() override { return S_OK; }
    void FinalRelease() {
        *destroyed = true;
        if (seenAtFinalRelease)
            *seenAtFinalRelease = {watched.expired(), SharedFromThis() != nullptr};
    }

    bool* destroyed = nullptr;
    // What another thread would find as the last release tears the object
    // down: whether a weak reference taken before has expired, and whether
    // a new strong one can be taken.
    std::weak_ptr<CThing> watched;
    std::pair<bool, bool>* seenAtFinalRelease = nullptr;
};

// A new object held by one COM reference.
CComObject<CThing>* NewThing(bool& destroyed) {
    CComObject<CThing>* thing = nullptr;
    EXPECT_EQ(CComObject<CThing>::CreateInstance(&thing), S_OK);
    thing->destroyed = &destroyed;
    thing->AddRef();
    return thing;
}

TEST(SharedComObject, SharedReferencesNeverDeleteTheObjectAndExpireWithIt) {
    bool destroyed = false;
    CComObject<CThing>* thing = NewThing(destroyed);
    std::weak_ptr<CThing> weak;
    {
        std::shared_ptr<CThing> strong = thing->SharedFromThis();
        std::shared_ptr<IThing> typed = thing->SharedInterface();
        EXPECT_EQ(typed.get(), static_cast<IThing*>(thing));
        weak = thing->WeakFromThis();
        // One block behind every reference.
        EXPECT_FALSE(weak.owner_before(typed) || typed.owner_before(weak));
        EXPECT_FALSE(thing->SharedFromThisAs<IOther>());
    }
    EXPECT_FALSE(destroyed);
    EXPECT_FALSE(weak.expired());
    EXPECT_EQ(thing->Touch(), S_OK);
    EXPECT_EQ(thing->Release(), 0u);
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(weak.expired());
}

// Whichever reference a task or a subscription takes first, the object's
// references expire once COM has destroyed it: a weak one taken first must
// not leave a strong one behind.
TEST(SharedComObject, ReferencesExpireWithTheObjectWhateverReferenceCameFirst) {
    struct Case {
        const char* name;
        std::function<std::weak_ptr<const void>(CThing&)> first;
    };
    const Case cases[] = {
        {"shared", [](CThing& thing) { return std::weak_ptr<const void>(thing.SharedFromThis()); }},
        {"weak", [](CThing& thing) { return std::weak_ptr<const void>(thing.WeakFromThis()); }},
        {"weak interface", [](CThing& thing) { return std::weak_ptr<const void>(thing.WeakFromThis<IThing>()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool destroyed = false;
        CComObject<CThing>* thing = NewThing(destroyed);
        const std::weak_ptr<const void> first = c.first(*thing);
        const std::weak_ptr<CThing> later = thing->WeakFromThis();
        EXPECT_FALSE(first.expired());
        EXPECT_EQ(thing->Release(), 0u);
        EXPECT_TRUE(destroyed);
        EXPECT_TRUE(first.expired());
        EXPECT_TRUE(later.expired());
    }
}

TEST(SharedComObject, NoReferenceIsTakenWhileTheLastReleaseTearsTheObjectDown) {
    bool destroyed = false;
    CComObject<CThing>* thing = NewThing(destroyed);
    std::pair<bool, bool> seen{false, true};
    thing->watched = thing->WeakFromThis();
    thing->seenAtFinalRelease = &seen;
    EXPECT_EQ(thing->Release(), 0u);
    ASSERT_TRUE(destroyed);
    EXPECT_TRUE(seen.first) << "a weak reference still led to the object in its FinalRelease";
    EXPECT_FALSE(seen.second) << "a strong reference could be taken in its FinalRelease";
}

TEST(SharedComObject, TheAtlLockIsTheObjectsOwnMutex) {
    bool destroyed = false;
    CComObject<CThing>* thing = NewThing(destroyed);
    auto tryLockElsewhere = [&] {
        return std::async(std::launch::async,
                          [&] {
                              const bool taken = thing->object_mutex().try_lock();
                              if (taken)
                                  thing->object_mutex().unlock();
                              return taken;
                          })
            .get();
    };
    thing->Lock();
    EXPECT_FALSE(tryLockElsewhere());
    thing->Lock();  // recursive, as ATL's critical section is
    thing->Unlock();
    EXPECT_FALSE(tryLockElsewhere());
    thing->Unlock();
    EXPECT_TRUE(tryLockElsewhere());
    thing->Release();
}

}  // namespace
}  // namespace utils::test
