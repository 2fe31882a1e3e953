// Namespace 0 as the emulated model builds it (CreateTypes with the event
// types only) and built whole (every type group), each in a fresh process:
// the median of ten builds, each in a new namespace 0 with the types
// released in between, the time to release, the nodes and references made,
// the peak resident memory the first build adds, and a browse of the whole
// namespace from Root through the view service handler.
//
// Reference figures of the same run: the same number of plain objects made
// and registered in a namespace of their own with one reference each (the
// floor of any node build), and the browse walked through the node
// management directly instead of the service handler.
//
//     model_build_bench             runs every variant in a child process
//     model_build_bench VARIANT     one variant: emulated, full or plain N
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/ProcessUsage.h"
#include "tests/uasdk/server/NamespaceTestSupport.h"
#include "tests/uasdk/server/ServiceCallContext.h"
#include "uasdk/encoding/generated/BrowseRequest.h"
#include "uasdk/encoding/generated/BrowseResponse.h"
#include "uasdk/nodes/AddNode.h"
#include "uasdk/nodes/Object.h"

namespace {

using namespace Opc::Ua;
using namespace Opc::Ua::Sdk::Server;
using Clock = std::chrono::steady_clock;

constexpr int Builds = 10;
constexpr uint32_t RootFolder = 84;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Counts {
    size_t nodes = 0;
    size_t references = 0;
};

Counts Count(INodeMgt& ns) {
    Counts counts;
    const uint32_t next = ns.NewNodeId().GetNumeric();
    for (uint32_t id = 1; id < next; ++id)
        if (std::shared_ptr<INode> node = ns.TryFindNode(CNodeId(0, id))) {
            ++counts.nodes;
            counts.references += node->GetReferences().size();
        }
    return counts;
}

// Every forward reference from Root on, level by level; each node once.
// browse answers the references of one level's nodes.
struct Walk {
    size_t nodes = 0;
    size_t references = 0;
    double seconds = 0;
};

Walk WalkFromRoot(const std::function<std::vector<std::vector<CNodeId>>(const std::vector<CNodeId>&)>& browse) {
    Walk walk;
    const Clock::time_point start = Clock::now();
    std::set<uint32_t> seen{RootFolder};
    std::vector<CNodeId> level{CNodeId(0, RootFolder)};
    while (!level.empty()) {
        std::vector<CNodeId> next;
        for (const std::vector<CNodeId>& targets : browse(level))
            for (const CNodeId& target : targets) {
                ++walk.references;
                if (seen.insert(target.GetNumeric()).second)
                    next.push_back(target);
            }
        level.swap(next);
    }
    walk.seconds = Seconds(start);
    walk.nodes = seen.size();
    return walk;
}

CBrowseDescription Describe(const CNodeId& node) {
    CBrowseDescription description;
    description.NodeId = node;
    description.BrowseDirection = 0;
    description.ResultMask = 0x3F;
    return description;
}

Walk BrowseThroughTheViewHandler(CNamespace0& ns) {
    auto points = std::make_shared<CContinuationPointStore>(10, 10);
    return WalkFromRoot([&](const std::vector<CNodeId>& level) {
        CBrowseRequest request;
        for (const CNodeId& node : level)
            request.NodesToBrowse.push_back(Describe(node));
        CBrowseResponse response;
        response.Results.resize(request.NodesToBrowse.size());
        static_cast<CNamespace_View&>(ns).Browse(std::make_shared<test::ServiceCallContext>(request, response, points));
        std::vector<std::vector<CNodeId>> targets;
        for (const CBrowseResult& result : response.Results) {
            if (result.StatusCode != 0 || !result.ContinuationPoint.empty())
                std::fprintf(stderr, "browse result 0x%08X\n", result.StatusCode);
            targets.emplace_back();
            for (const CReferenceDescription& reference : result.References)
                targets.back().push_back(reference.NodeId.GetNodeId());
        }
        return targets;
    });
}

Walk BrowseThroughTheNodeManagement(INodeMgt& ns) {
    return WalkFromRoot([&](const std::vector<CNodeId>& level) {
        std::vector<std::vector<CNodeId>> targets;
        for (const CNodeId& node : level) {
            CBrowseResult result;
            ns.Browse(CViewDescription(), Describe(node), &result);
            targets.emplace_back();
            for (const CReferenceDescription& reference : result.References)
                targets.back().push_back(reference.NodeId.GetNodeId());
        }
        return targets;
    });
}

// One build of namespace 0 on a road; the namespace and the model it is in.
struct Built {
    std::shared_ptr<test::TestInformationModel> model;
    std::shared_ptr<CNamespace0> ns0;
};

Built Build(uint32_t flags) {
    Built built{std::make_shared<test::TestInformationModel>(), {}};
    built.ns0 = GetNamespace0(built.model);
    built.model->AddNamespace(built.ns0);
    built.ns0->PrepareTypes();
    built.ns0->CreateTypes(flags);
    built.ns0->CreateInstances();
    built.ns0->CreateViews();
    return built;
}

void Release(Built& built) {
    built.ns0->RemoveTypes(0x1F);
    built.model->RemoveNamespaces();
    built.ns0.reset();
    built.model.reset();
}

int RunRoad(const char* name, uint32_t flags) {
    const double baseline = pexol::bench::PeakResidentBytes();
    std::vector<double> builds;
    std::vector<double> releases;
    Counts counts;
    double peak = 0;
    for (int i = 0; i < Builds; ++i) {
        Clock::time_point start = Clock::now();
        Built built = Build(flags);
        builds.push_back(Seconds(start));
        if (i == 0) {
            peak = pexol::bench::PeakResidentBytes() - baseline;
            counts = Count(*built.ns0);
        }
        start = Clock::now();
        Release(built);
        releases.push_back(Seconds(start));
    }
    Built built = Build(flags);
    const Walk view = BrowseThroughTheViewHandler(*built.ns0);
    const Walk direct = BrowseThroughTheNodeManagement(*built.ns0);
    Release(built);

    std::printf("%s: build median %.2f ms (min %.2f, max %.2f), release median %.2f ms\n", name, Median(builds) * 1e3,
                *std::min_element(builds.begin(), builds.end()) * 1e3,
                *std::max_element(builds.begin(), builds.end()) * 1e3, Median(releases) * 1e3);
    std::printf("%s: %zu nodes, %zu references, peak resident +%.1f MiB, %.0f bytes per node\n", name, counts.nodes,
                counts.references, peak / 1048576.0, peak / static_cast<double>(counts.nodes));
    std::printf(
        "%s: browse from Root via CNamespace_View: %zu nodes, %zu references in %.2f ms "
        "(%.0f nodes/s, %.0f references/s)\n",
        name, view.nodes, view.references, view.seconds * 1e3, view.nodes / view.seconds,
        view.references / view.seconds);
    std::printf(
        "%s: reference, the same walk through the node management: %.2f ms (%.0f nodes/s, %.0f "
        "references/s)\n",
        name, direct.seconds * 1e3, direct.nodes / direct.seconds, direct.references / direct.seconds);
    return 0;
}

// The floor: count plain objects made and registered, each organized by
// the one before it.
int RunPlain(size_t count) {
    const double baseline = pexol::bench::PeakResidentBytes();
    std::vector<double> builds;
    std::vector<double> releases;
    double peak = 0;
    for (int i = 0; i < Builds; ++i) {
        Clock::time_point start = Clock::now();
        auto model = std::make_shared<test::TestInformationModel>();
        auto ns = test::OwnNamespace::Make(model, L"urn:bench:plain");
        model->AddNamespace(ns);
        CNodeId previous;
        for (size_t n = 0; n < count; ++n) {
            CAddObject record(previous, CNodeId(0, 35), 0, 0, 0, L"Plain", L"", L"", L"", L"", 0, 0);
            std::shared_ptr<INode> node = (new CObject(record))->SharedFromThisAs<INode>();
            ns->Register(node);
            if (!previous.IsNull())
                node->AddReference(CNodeId(0, 35), true, previous);
            previous = node->get_NodeId();
        }
        builds.push_back(Seconds(start));
        if (i == 0)
            peak = pexol::bench::PeakResidentBytes() - baseline;
        start = Clock::now();
        model->RemoveNamespaces();
        ns.reset();
        model.reset();
        releases.push_back(Seconds(start));
    }
    std::printf(
        "reference, %zu plain objects: build median %.2f ms, release median %.2f ms, peak resident +%.1f "
        "MiB, %.0f bytes per node\n",
        count, Median(builds) * 1e3, Median(releases) * 1e3, peak / 1048576.0, peak / static_cast<double>(count));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string variant = argc > 1 ? argv[1] : "";
    if (variant == "emulated")
        return RunRoad("emulated road (0x10)", 0x10);
    if (variant == "full")
        return RunRoad("full build (0x1F)", 0x1F);
    if (variant == "plain" && argc > 2)
        return RunPlain(std::strtoul(argv[2], nullptr, 10));
    if (!variant.empty()) {
        std::fprintf(stderr, "usage: %s [emulated | full | plain N]\n", argv[0]);
        return 2;
    }
    // Each variant in a process of its own, so each peak is its own.
    const std::string self = argv[0];
    for (const char* child : {"emulated", "full", "plain 1000", "plain 5000"})
        std::fputs(pexol::bench::RunCommand("'" + self + "' " + child).c_str(), stdout);
    return 0;
}
