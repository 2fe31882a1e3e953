/*
 * Checks objects that carry their own reference block and hand out strong, weak and typed
 * references to themselves. The ownership tests take references in different orders, drop them and
 * compare the destruction count with its value at the start of the test. With the default block
 * the last strong reference deletes the object, unless a weak one was taken first; the fake block
 * leaves the object alone. The last test covers the object's mutex and the lock type used with it.
 */
#include "framework/SharedObject.h"

#include "tests/framework/FrameworkTestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace utils::test {
namespace {

class IShape {
public:
    virtual ~IShape() = default;
    virtual int corners() const = 0;
};

// Square does not implement this interface, so casts to it must come back empty.
class IColour {
public:
    virtual ~IColour() = default;
};

// Shared by the tests and never reset, so each check is made against a value saved beforehand.
std::atomic<int> g_destroyed{0};

class Square : public IShape, public tshared_object<Square> {
public:
    ~Square() override { ++g_destroyed; }
    int corners() const override { return 4; }
    std::shared_ptr<IShape> as_shape() { return SharedFromThis(); }
};

bool same_block(const std::shared_ptr<Square>& a, const std::shared_ptr<Square>& b) {
    // Compares control blocks, not addresses: two pointers share a block when neither orders
    // before the other.
    return !a.owner_before(b) && !b.owner_before(a);
}

TEST(SharedObject, AllReferencesShareTheObjectsOwnBlock) {
    int before = g_destroyed;
    auto first = create_shared_object<Square>();
    auto second = first->SharedFromThis();
    EXPECT_TRUE(same_block(first, second));
    EXPECT_EQ(first.use_count(), 2);

    // Typed references to an interface part point at that part.
    std::shared_ptr<IShape> shape = first->as_shape();
    EXPECT_EQ(shape.get(), static_cast<IShape*>(first.get()));
    EXPECT_EQ(shape->corners(), 4);
    EXPECT_EQ(first->SharedFromThisAs<IShape>().get(), shape.get());
    EXPECT_EQ(first->SharedFromThisAs<IColour>(), nullptr);

    std::weak_ptr<Square> weak = first->WeakFromThis();
    first.reset();
    second.reset();
    EXPECT_EQ(g_destroyed, before);  // the interface reference still holds it
    shape.reset();
    EXPECT_EQ(g_destroyed, before + 1);
    EXPECT_TRUE(weak.expired());  // valid, expired
    EXPECT_EQ(weak.lock(), nullptr);
}

TEST(SharedObject, FirstReferenceTakenConcurrentlyMakesOneBlock) {
    int before = g_destroyed;
    for (int round = 0; round < 20; ++round) {
        auto* object = new Square;  // owned through its block from here on
        // No reference exists until the four threads race for the first one. The futures and then
        // refs keep every result until the round ends, so the object cannot die between takers. A
        // second block would delete it twice and push the count past 20.
        std::vector<std::future<std::shared_ptr<Square>>> takers;
        for (int i = 0; i < 4; ++i)
            takers.push_back(std::async(std::launch::async, [object] { return object->SharedFromThis(); }));
        std::vector<std::shared_ptr<Square>> refs;
        for (auto& f : takers)
            refs.push_back(f.get());
        for (const auto& r : refs)
            EXPECT_TRUE(same_block(r, refs.front()));
    }
    EXPECT_EQ(g_destroyed, before + 20);
}

TEST(SharedObject, WeakReferenceFirstMakesTheObjectImmortal) {
    int before = g_destroyed;
    auto* object = new Square;  // deliberately never deleted
    // Taken before any strong reference exists, unlike in the first test. The strong one below
    // then comes and goes without destroying the object, so the count stays unchanged.
    std::weak_ptr<Square> weak = object->WeakFromThis();
    {
        auto strong = object->SharedFromThis();
        EXPECT_EQ(strong.get(), object);
    }
    EXPECT_FALSE(weak.expired());
    EXPECT_EQ(g_destroyed, before);
}

TEST(SharedObject, FailedCastOnANewObjectLeavesItUnowned) {
    int before = g_destroyed;
    auto* object = new Square;
    // Taking the block first would have handed the only reference to the
    // empty result and deleted the object here.
    EXPECT_EQ(object->SharedFromThisAs<IColour>(), nullptr);
    EXPECT_EQ(g_destroyed, before);
    // The failed cast left no owner behind, so this is the first and only reference, and dropping
    // it deletes the object.
    std::shared_ptr<IShape> shape = object->SharedFromThisAs<IShape>();
    EXPECT_EQ(shape.use_count(), 1);
    shape.reset();
    EXPECT_EQ(g_destroyed, before + 1);
}

TEST(SharedObject, PartsAreReachedThroughTheOneBlock) {
    int before = g_destroyed;
    auto square = create_shared_object<Square>();
    std::shared_ptr<IShape> shape = square->SharedFromThis<IShape>();
    std::weak_ptr<IShape> weakShape = square->WeakFromThis<IShape>();
    EXPECT_EQ(shape.get(), static_cast<IShape*>(square.get()));
    EXPECT_TRUE(!weakShape.owner_before(square) && !square.owner_before(weakShape));
    // Counts square and shape; the weak reference adds nothing.
    EXPECT_EQ(square.use_count(), 2);
    square.reset();
    EXPECT_FALSE(weakShape.expired());
    shape.reset();
    EXPECT_EQ(g_destroyed, before + 1);
    EXPECT_TRUE(weakShape.expired());
}

class Module : public tshared_object<Module, _Ref_count_fake<Module>> {
public:
    ~Module() { ++g_destroyed; }
    int value = 7;
};

TEST(SharedObject, FakeBlockNeverDeletesItsObject) {
    // Static storage was not obtained with new, so a block that deleted the object when a and b go
    // would be an error.
    static Module module;
    int before = g_destroyed;
    {
        auto a = module.SharedFromThis();
        auto b = module.SharedFromThis();
    }
    EXPECT_EQ(g_destroyed, before);
    EXPECT_EQ(module.SharedFromThis()->value, 7);
}

TEST(SharedObject, ObjectLockReleasesEarlyAndRetakes) {
    auto square = create_shared_object<Square>();
    auto try_from_other_thread = [&] {
        // The attempt needs another thread: on the holding thread a recursive mutex would grant
        // it, and a plain one leaves the behaviour undefined.
        return std::async(std::launch::async,
                          [&] {
                              bool got = square->object_mutex().try_lock();
                              // A successful probe gives the mutex back at once, on the thread
                              // that took it, so that later attempts start from a free mutex.
                              if (got)
                                  square->object_mutex().unlock();
                              return got;
                          })
            .get();
    };
    ObjectLock lock(square->object_mutex());
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_FALSE(try_from_other_thread());
    lock.unlock();
    EXPECT_FALSE(lock.owns_lock());
    EXPECT_TRUE(try_from_other_thread());
    // A second unlock must throw, as with std::unique_lock, and leave the lock usable for the
    // retake below.
    try {
        lock.unlock();
        FAIL() << "unlock of a lock not held";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::operation_not_permitted);
    }
    lock.lock();
    EXPECT_FALSE(try_from_other_thread());
}

}  // namespace
}  // namespace utils::test
