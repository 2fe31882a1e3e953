// A server's attribute and method services for the service's one-time
// reads and writes and the alarm side's method calls in this process: its
// calls wait at a gate the test opens.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "tests/service/alarms/SessionDoubles.h"
#include "uasdk/encoding/generated/CallRequest.h"
#include "uasdk/encoding/generated/CallResponse.h"
#include "uasdk/encoding/generated/HistoryReadResult.h"
#include "uasdk/encoding/generated/HistoryUpdateResult.h"
#include "uasdk/encoding/generated/ReadRequest.h"
#include "uasdk/encoding/generated/ReadResponse.h"
#include "uasdk/encoding/generated/WriteRequest.h"
#include "uasdk/encoding/generated/WriteResponse.h"

namespace QvDAS::test {

// The server: Int32 writes and reads of the test's nodes, and methods that
// answer Good. A call of the kinds it stalls (every write; reads and
// methods when asked) waits at the gate while it is closed; the writes it
// executed, in order.
class ScriptedServer final : public ISvcSetAttribute, public ISvcSetMethod {
public:
    std::shared_ptr<CReadResponse> Read(CReadRequest& request) override {
        const InCall call(*this);
        if (stallReads)
            WaitAtGate();
        auto response = std::make_shared<CReadResponse>();
        for (int32_t i = 0; i < request.NodesToRead.size(); ++i) {
            CDataValue value;
            value.Value.SetInt32(42);
            response->Results.push_back(value);
        }
        return response;
    }
    std::shared_ptr<CWriteResponse> Write(CWriteRequest& request) override {
        const InCall call(*this);
        if (stallWrites)
            WaitAtGate();
        {
            std::lock_guard lock(mutex_);
            if (failure != 0)
                throw CStatusCodeException(failure, "scripted failure");
            for (int32_t i = 0; i < request.NodesToWrite.size(); ++i)
                written_.push_back(request.NodesToWrite[i].Value.Value.GetInt32());
        }
        auto response = std::make_shared<CWriteResponse>();
        response->Results.resize(request.NodesToWrite.size());
        return response;
    }
    std::shared_ptr<CCallResponse> Call(CCallRequest& request) override {
        const InCall call(*this);
        bool refresh = false;
        {
            std::lock_guard lock(mutex_);
            for (int32_t i = 0; i < request.MethodsToCall.size(); ++i) {
                calledOn_.push_back(request.MethodsToCall[i].ObjectId);
                refresh = refresh || request.MethodsToCall[i].MethodId == CNodeId(0, kConditionRefresh);
            }
        }
        if (stallCalls && (stallRefreshes || !refresh))
            WaitAtGate();
        {
            std::lock_guard lock(mutex_);
            ++methodsCalled_;
        }
        auto response = std::make_shared<CCallResponse>();
        response->Results.resize(request.MethodsToCall.size());
        return response;
    }
    CCallMethodResult CallMethod(const CCallMethodRequest&) override { NotHere(); }
    CDataValue ReadValue(const CReadValueId&, int32_t, double) override { NotHere(); }
    CHistoryReadResult HistoryReadValue(const std::shared_ptr<IEncodeable>&, const CHistoryReadValueId&, int32_t,
                                        bool) override {
        NotHere();
    }
    std::shared_ptr<CHistoryReadResponse> HistoryRead(CHistoryReadRequest&) override { NotHere(); }
    void WriteValue(const CWriteValue&) override { NotHere(); }
    CHistoryUpdateResult HistoryUpdateValue(const std::shared_ptr<IEncodeable>&) override { NotHere(); }
    std::shared_ptr<CHistoryUpdateResponse> HistoryUpdate(CHistoryUpdateRequest&) override { NotHere(); }

    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        gate_.notify_all();
    }
    std::vector<int32_t> Written() {
        std::lock_guard lock(mutex_);
        return written_;
    }
    int Waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    int MethodsCalled() {
        std::lock_guard lock(mutex_);
        return methodsCalled_;
    }
    // The objects of the methods called, in the order the calls came.
    std::vector<CNodeId> CalledOn() {
        std::lock_guard lock(mutex_);
        return calledOn_;
    }
    int MostAtOnce() {
        std::lock_guard lock(mutex_);
        return mostAtOnce_;
    }
    // The most calls that waited at the closed gate at once.
    int MostHeldAtOnce() {
        std::lock_guard lock(mutex_);
        return mostHeld_;
    }

    static constexpr uint32_t kConditionRefresh = 3875;  // the method of ConditionType

    bool stallReads = false;
    bool stallWrites = true;
    bool stallCalls = false;
    // With stallCalls: whether ConditionRefresh waits at the gate too, or
    // the server holds only the other methods (a slow acknowledge).
    bool stallRefreshes = true;
    uint32_t failure = 0;  // thrown by every write once the gate opens

private:
    struct InCall {
        explicit InCall(ScriptedServer& server) : server(server) {
            std::lock_guard lock(server.mutex_);
            server.mostAtOnce_ = std::max(server.mostAtOnce_, ++server.inCall_);
        }
        ~InCall() {
            std::lock_guard lock(server.mutex_);
            --server.inCall_;
        }
        ScriptedServer& server;
    };
    void WaitAtGate() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        if (!open_)
            mostHeld_ = std::max(mostHeld_, waiting_);
        gate_.wait(lock, [this] { return open_; });
        --waiting_;
    }

    std::mutex mutex_;
    std::condition_variable gate_;
    bool open_ = false;
    int inCall_ = 0;
    int mostAtOnce_ = 0;
    int waiting_ = 0;
    int mostHeld_ = 0;
    int methodsCalled_ = 0;
    std::vector<CNodeId> calledOn_;
    std::vector<int32_t> written_;
};

}  // namespace QvDAS::test
