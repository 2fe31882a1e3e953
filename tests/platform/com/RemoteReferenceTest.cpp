// The runtime's table of objects handed to other processes, seen from two
// connections (socket pairs that are never started).

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>

#include "TestObjects.h"
#include "platform/com/RemoteInternal.h"

namespace {

using com::detail::Connection;
using com::detail::InterfaceReference;

std::shared_ptr<Connection> Peer(int fds[2]) { return std::make_shared<Connection>(fds[0], Connection::Role::kServer); }

TEST(RemoteReferences, APeerGetsBackOnlyObjectsItWasGiven) {
    int first[2], second[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, first), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, second), 0);
    auto given = Peer(first);
    auto other = Peer(second);
    CountedObject object;
    {
        InterfaceReference reference{};
        ASSERT_EQ(com::detail::ExportInterface(*given, &object, IID_IUnknown, reference), S_OK);
        EXPECT_EQ(reference.tag, com::detail::kSendersObject);

        // The other peer names the object's number as one of ours coming back.
        void* reached = nullptr;
        EXPECT_EQ(com::detail::ImportInterface(*other, {com::detail::kReceiversObject, reference.object}, IID_IUnknown,
                                               &reached),
                  CO_E_OBJNOTCONNECTED);
        EXPECT_EQ(reached, nullptr);

        void* back = nullptr;
        ASSERT_EQ(com::detail::ImportInterface(*given, {com::detail::kReceiversObject, reference.object}, IID_IUnknown,
                                               &back),
                  S_OK);
        EXPECT_EQ(back, static_cast<IUnknown*>(&object));
        static_cast<IUnknown*>(back)->Release();
        com::detail::ConnectionBroken(*given);
    }
    EXPECT_EQ(object.References(), 1u);
    close(first[1]);
    close(second[1]);
}

}  // namespace
