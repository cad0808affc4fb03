/*
 * Walks agents over the navigation meshes. Enabled agents sit in a per-context list, and one
 * Animation-phase driver steps them. Each agent's State ties it to one mesh through a Detour path
 * corridor: Sync keeps that tie current, SetDestination marks a path as pending, Plan turns it
 * into a corridor during the next Step, and Step follows the corners and writes the transform.
 * Most public calls run Sync first, since a mesh can be replaced or removed between them. The
 * surface position and the transform differ by baseOffset along kUp.
 */
#include "engine/navigation/NavigationAgent.h"

#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>
#include <DetourPathCorridor.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "NavigationGraph.h"
#include "engine/EngineContext.h"
#include "engine/FrameLoop.h"
#include "engine/Time.h"

namespace engine {
namespace {

// Sizes both the corridor and Plan's polygon buffer, so whatever findPath returns fits into the
// corridor.
constexpr int kMaxPath = 512;
constexpr int kMaxCorners = 64;
// A corner this close counts as reached.
constexpr float kArrived = 1e-3f;

// The enabled agents, and the frame loop system that steps them in the animation phase. Main
// thread only.
struct AgentState {
    std::vector<NavMeshAgent*> agents;
    FrameLoopHook driver;
};
AgentState& State() { return EngineContext::Current().State<AgentState>(); }
std::vector<NavMeshAgent*>& Agents() { return State().agents; }

void EnsureDriven() {
    State().driver.Ensure(FramePhase::Animation, [] {
        // Iterates over a copy and looks each agent up in the live list before stepping it, so one
        // that leaves during another's step is not touched, and one that joins waits for the next
        // run.
        std::vector<NavMeshAgent*> agents = Agents();
        for (NavMeshAgent* a : agents)
            if (std::find(Agents().begin(), Agents().end(), a) != Agents().end())
                a->Step(Time::deltaTime());
    });
}

bool InUse(const std::shared_ptr<NavMeshData>& data) {
    for (const auto& m : NavMesh::Meshes())
        if (m == data) return true;
    return false;
}

// Relies on x, y and z lying next to each other; the pointer is good only while the vector lives.
const float* F(const Vector3& v) { return &v.x; }
Vector3 V(const float* f) { return Vector3(f[0], f[1], f[2]); }

}  // namespace

struct NavMeshAgent::State {
    enum class PathState { None, Pending, Ready };

    std::shared_ptr<NavMeshData> data;
    // Kept apart from data so that Sync can notice a Replace by comparing the two. It also keeps
    // the old graph alive while the corridor still holds its polygon refs.
    std::shared_ptr<detail::NavMeshGraph> graph;
    dtPathCorridor corridor;
    dtQueryFilter filter;
    bool onMesh = false;
    Vector3 pos{0.0f};  // on the surface
    PathState path = PathState::None;
    bool hasTarget = false;
    // The requested point snapped to the mesh; Plan overwrites it with the goal it can actually
    // reach.
    Vector3 target{0.0f};
    Vector3 velocity{0.0f};

    State() { corridor.init(kMaxPath); }

    void SetMask(int mask) {
        filter.setIncludeFlags(static_cast<unsigned short>(static_cast<unsigned>(mask) & 0xffffu));
        filter.setExcludeFlags(0);
    }

    // The nearest polygon of any mesh in use within the search box.
    bool FindNearest(const Vector3& p, const Vector3& extents,
                     std::shared_ptr<NavMeshData>& outData, dtPolyRef& outRef, Vector3& outPoint) {
        float best = std::numeric_limits<float>::infinity();
        for (const auto& m : NavMesh::Meshes()) {
            const auto& g = m->graph();
            if (!g || !g->query) continue;
            dtPolyRef ref = 0;
            float nearest[3];
            if (dtStatusFailed(
                    g->query->findNearestPoly(F(p), F(extents), &filter, &ref, nearest)) ||
                !ref)
                continue;
            float d = glm::length(V(nearest) - p);
            if (d < best) {
                best = d;
                outData = m;
                outRef = ref;
                outPoint = V(nearest);
            }
        }
        return best < std::numeric_limits<float>::infinity();
    }

    // On success the corridor shrinks to the single polygon under the agent, but path is left as
    // it was, so the caller decides whether to plan again.
    bool Place(const Vector3& p) {
        std::shared_ptr<NavMeshData> d;
        dtPolyRef ref = 0;
        Vector3 point;
        if (!FindNearest(p, kPlacementSearch, d, ref, point)) {
            Leave();
            return false;
        }
        data = d;
        graph = d->graph();
        corridor.reset(ref, F(point));
        pos = point;
        onMesh = true;
        return true;
    }

    // pos and the target survive; the corridor's first polygon becomes 0, which Plan takes as
    // having no start.
    void Leave() {
        onMesh = false;
        data.reset();
        graph.reset();
        corridor.reset(0, F(pos));
        path = PathState::None;
        velocity = Vector3(0.0f);
    }

    // Follows a replaced or removed mesh, and places an agent that has no mesh yet.
    void Sync(const NavMeshAgent& agent) {
        SetMask(agent.areaMask);
        if (onMesh) {
            // Nothing has changed, which is the usual case and keeps the frequent Sync calls
            // cheap.
            if (InUse(data) && data->graph() == graph) return;
            PathState had = path;
            // The old corridor's refs mean nothing on the new graph, so an agent with a path goes
            // back to Pending and is planned again toward the same target. If Place fails, Leave
            // has already cleared the path.
            if (Place(pos) && had != PathState::None) path = PathState::Pending;
            return;
        }
        if (!NavMesh::Meshes().empty())
            Place(agent.transform()->position() - kUp * agent.baseOffset);
    }

    // Path is set to None up front, so each early return leaves the agent without a path, and the
    // plan is not tried again until a new destination is set.
    void Plan() {
        path = PathState::None;
        velocity = Vector3(0.0f);
        dtPolyRef start = corridor.getFirstPoly();
        dtPolyRef end = 0;
        float endPoint[3];
        if (!start ||
            dtStatusFailed(graph->query->findNearestPoly(F(target), F(kDestinationSearch), &filter,
                                                         &end, endPoint)) ||
            !end)
            return;
        dtPolyRef polys[kMaxPath];
        int count = 0;
        dtStatus status =
            graph->query->findPath(start, end, F(pos), endPoint, &filter, polys, &count, kMaxPath);
        if (dtStatusFailed(status) || count == 0) return;
        Vector3 goal = V(endPoint);
        // findPath succeeds with a partial path when the end cannot be reached or the buffer
        // fills. If polys ends at C instead of the end polygon, the goal becomes the point on C
        // nearest to endPoint.
        if (polys[count - 1] != end) {
            // Unreachable: walk to the closest point of the last polygon reached.
            float closest[3];
            bool over = false;
            if (dtStatusFailed(
                    graph->query->closestPointOnPoly(polys[count - 1], endPoint, closest, &over)))
                return;
            goal = V(closest);
        }
        corridor.setCorridor(F(goal), polys, count);
        // From here destination and any later replanning use the reachable goal.
        target = goal;
        path = PathState::Ready;
    }

    int Corners(float* verts, unsigned char* flags, dtPolyRef* refs) {
        return corridor.findCorners(verts, flags, refs, kMaxCorners, graph->query, &filter);
    }

    // Sums the straight legs from pos through the corners: from (0, 0, 0), corners at (3, 0, 0)
    // and (3, 0, 4) give 3 + 4 = 7. When the corner buffer is full before the path's end, the rest
    // is taken as a straight line to the target, so the result can be too short.
    float Remaining() {
        float verts[kMaxCorners * 3];
        unsigned char flags[kMaxCorners];
        dtPolyRef refs[kMaxCorners];
        int n = Corners(verts, flags, refs);
        float total = 0.0f;
        Vector3 from = pos;
        for (int i = 0; i < n; ++i) {
            Vector3 c = V(&verts[i * 3]);
            total += glm::length(c - from);
            from = c;
        }
        if (n == kMaxCorners && !(flags[n - 1] & DT_STRAIGHTPATH_END))
            total += glm::length(target - from);
        return total;
    }

    void MoveTo(const Vector3& p) {
        // The corridor slides along the surface and stops at its edges, so pos is read back
        // instead of being set to p.
        corridor.movePosition(F(p), graph->query, &filter);
        pos = V(corridor.getPos());
    }
};

NavMeshAgent::NavMeshAgent() : state_(std::make_unique<State>()) {}

NavMeshAgent::~NavMeshAgent() {
    // The list holds raw pointers, so an agent that was not disabled first still has to take
    // itself out.
    if (registered_) {
        auto& list = Agents();
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

void NavMeshAgent::OnEnable() {
    if (!registered_) {
        Agents().push_back(this);
        registered_ = true;
    }
    EnsureDriven();
}

void NavMeshAgent::OnDisable() {
    if (registered_) {
        auto& list = Agents();
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        registered_ = false;
    }
    // The path does not survive disabling; once enabled again, the agent is placed anew from its
    // transform.
    state_->Leave();
}

void NavMeshAgent::OnDestroy() { OnDisable(); }

// Does not go through Sync, hence the explicit SetMask. With no mesh in reach the transform still
// moves to the exact position given, and the result is false; otherwise it lands on the surface
// point plus baseOffset.
bool NavMeshAgent::Warp(const Vector3& position) {
    State& s = *state_;
    s.SetMask(areaMask);
    s.path = State::PathState::None;
    s.hasTarget = false;
    s.velocity = Vector3(0.0f);
    if (!s.Place(position)) {
        transform()->SetPosition(position);
        return false;
    }
    transform()->SetPosition(s.pos + kUp * baseOffset);
    return true;
}

// True means that a polygon was found near the target, not that it can be reached, which Plan
// finds out later. On false after a failed lookup, the earlier target and path stay as they were.
bool NavMeshAgent::SetDestination(const Vector3& target) {
    State& s = *state_;
    s.Sync(*this);
    if (!s.onMesh) return false;
    dtPolyRef ref = 0;
    float point[3];
    if (dtStatusFailed(s.graph->query->findNearestPoly(F(target), F(kDestinationSearch), &s.filter,
                                                       &ref, point)) ||
        !ref)
        return false;
    s.target = V(point);
    s.hasTarget = true;
    s.path = State::PathState::Pending;
    s.velocity = Vector3(0.0f);
    return true;
}

void NavMeshAgent::ResetPath() {
    State& s = *state_;
    s.path = State::PathState::None;
    s.velocity = Vector3(0.0f);
    // Shrinks the corridor to the agent's own polygon, so it stays on the mesh and can be planned
    // from again.
    if (s.onMesh) s.corridor.reset(s.corridor.getFirstPoly(), F(s.pos));
}

bool NavMeshAgent::isOnNavMesh() const {
    // Even this const query can place the agent on a mesh or take it off, because Sync works on
    // the separately held state.
    state_->Sync(*this);
    return state_->onMesh;
}

bool NavMeshAgent::pathPending() const {
    state_->Sync(*this);
    return state_->path == State::PathState::Pending;
}

bool NavMeshAgent::hasPath() const {
    state_->Sync(*this);
    return state_->path == State::PathState::Ready;
}

float NavMeshAgent::remainingDistance() const {
    State& s = *state_;
    s.Sync(*this);
    switch (s.path) {
        case State::PathState::Pending:
            // Infinity keeps a test such as "remaining below 0.5" from passing before the path is
            // planned. Having no path gives 0, so callers need hasPath to tell that from arrival.
            return std::numeric_limits<float>::infinity();
        case State::PathState::Ready:
            return s.Remaining();
        case State::PathState::None:
            break;
    }
    return 0.0f;
}

Vector3 NavMeshAgent::destination() const {
    return state_->hasTarget ? state_->target : transform()->position();
}

Vector3 NavMeshAgent::desiredVelocity() const {
    state_->Sync(*this);
    return state_->velocity;
}

Vector3 NavMeshAgent::nextPosition() const {
    state_->Sync(*this);
    return state_->onMesh ? state_->pos + kUp * baseOffset : transform()->position();
}

// Takes a transform-level position and removes baseOffset. Only the surface position moves here;
// the transform follows in the next Step if updatePosition is set.
void NavMeshAgent::SetNextPosition(const Vector3& position) {
    State& s = *state_;
    s.Sync(*this);
    if (!s.onMesh) return;
    s.MoveTo(position - kUp * baseOffset);
}

void NavMeshAgent::Step(float deltaTime) {
    State& s = *state_;
    s.Sync(*this);
    if (!s.onMesh) return;
    if (s.path == State::PathState::Pending) s.Plan();
    s.velocity = Vector3(0.0f);
    if (s.path == State::PathState::Ready) {
        // The distance this step may cover: speed 3.5 over 0.02 s gives 0.07. Negative speed or
        // time counts as zero.
        float budget = std::max(0.0f, speed) * std::max(0.0f, deltaTime);
        float verts[kMaxCorners * 3];
        unsigned char flags[kMaxCorners];
        dtPolyRef refs[kMaxCorners];
        // Walk corner by corner while this step's distance lasts; each leg is straight and
        // inside the corridor.
        for (int leg = 0; leg < 8 && budget > 0.0f; ++leg) {
            int n = s.Corners(verts, flags, refs);
            if (n == 0) break;
            Vector3 to = V(verts) - s.pos;
            float len = glm::length(to);
            // Also keeps the division by len below away from zero.
            if (len <= kArrived) break;
            // With a budget of 0.5 and a corner 0.3 away, the agent moves to the corner and has
            // 0.2 left for the next leg.
            if (len <= budget) {
                s.MoveTo(V(verts));
                budget -= len;
            } else {
                s.MoveTo(s.pos + to / len * budget);
                budget = 0.0f;
            }
        }
        // Where it heads from here: toward the next corner, or nowhere once arrived.
        if (s.Corners(verts, flags, refs) > 0) {
            Vector3 to = V(verts) - s.pos;
            float len = glm::length(to);
            // The heading at full speed, not the distance covered in this step.
            if (len > kArrived) s.velocity = to / len * std::max(0.0f, speed);
        }
    }
    Transform* t = transform();
    // Runs without a path too, so the transform is held to the surface. With updatePosition off,
    // the agent moves on internally and nextPosition reports where it is.
    if (updatePosition) t->SetPosition(s.pos + kUp * baseOffset);
    // Dropping the vertical part keeps the agent upright on slopes; a nearly zero vector has no
    // direction to face, so the rotation is then left alone.
    Vector3 flat(s.velocity.x, 0.0f, s.velocity.z);
    if (updateRotation && glm::length(flat) > 1e-4f)
        t->SetRotation(RotateTowards(t->rotation(), LookRotation(flat), angularSpeed * deltaTime));
}

}  // namespace engine
