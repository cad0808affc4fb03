#include "item_test_scene.h"

#include <utility>

#include "engine/EngineContext.h"
#include "engine/Humanoid.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "engine/Settings.h"
#include "engine/physics/Physics.h"
#include "protocol/GrpcChannel.h"
#include "protocol/HubFrames.h"
#include "protocol/ProtocolStartup.h"
#include "protocol/StreamingHubClient.h"
#include "session/TarnAvatarsManager.h"
#include "session_access.h"

namespace hollowfen::test {

using namespace engine;
using TarnSystem::TarnAvatarsManagerTestAccess;

void ItemsTest::SetUp() {
    // Only the printing to stderr stops; log_ still captures the entries that tests compare.
    // TearDown switches the printing on again.
    Log::SetStderrEnabled(false);
    outline_ = std::make_shared<Material>("TarnOutline");
    outline_->name = "TarnOutline";
    Resources::Register("TarnOutline", outline_);
    // Dropped logs need something to land on; the drop tests wait for the body to rest at height
    // 0.05.
    GameObject* floor = GameObject::Create("Floor");
    floor->AddComponent<PlaneCollider>();
}

void ItemsTest::TearDown() {
    // The session goes back first, while the avatars registered in it still exist; the context
    // reset comes after.
    ResetSession();
    EngineContext::Current().Reset();
    Log::SetStderrEnabled(true);
}

void ItemsTest::RunSeconds(double seconds, float frameTime) {
    // Rounds to the nearest whole frame. The float 1/60 is slightly too large, so 0.55 s gives
    // just under 33 frames, and plain truncation would run 32.
    const int frames = static_cast<int>(seconds / frameTime + 0.5);
    loop_.RunFrames(frames, frameTime);
}

GameObject* MakeHolder(const std::string& name, const Vector3& position, bool withHand) {
    using Type = AnimatorControllerParameterType;
    // Built once, on the first call, and shared by every holder. The parameters must be declared
    // because an animator refuses writes to unknown names with a warning, which would end up in
    // the captured log. With no transitions, the state stays Idle whatever is written.
    static const auto controller = [] {
        auto c = std::make_shared<AnimatorController>();
        c->name = "DorvAnimController";
        c->parameters = {{"Move", Type::Int},
                         {"Swim", Type::Int},
                         {"IsSitting", Type::Bool},
                         {"IsGroundSitting", Type::Bool},
                         {"IsStoke", Type::Bool},
                         {"Drink", Type::Trigger},
                         {"SittingDrink", Type::Trigger},
                         {"PickUp", Type::Trigger}};
        c->states.push_back({"Idle", 0.0f, {}, {}});
        c->Validate();
        return c;
    }();
    GameObject* root = GameObject::Create(name);
    root->transform()->SetPosition(position);
    auto* map = root->AddComponent<HumanoidBoneMap>();
    GameObject* hips = GameObject::Create("Hips", root->transform());
    // Heights add up along the bones: 0.9 for the hips and 0.1 for the hand put the hand at height
    // 1. A log held at offset (0.09, -0.04, 0) is then at (0.39, 0.96, 0) from the root, as the
    // carry test expects.
    hips->transform()->localPosition = {0.0f, 0.9f, 0.0f};
    map->SetBone(HumanBodyBones::Hips, hips->transform());
    if (withHand) {
        GameObject* hand = GameObject::Create("RightHand", hips->transform());
        hand->transform()->localPosition = {0.3f, 0.1f, 0.0f};
        map->SetBone(HumanBodyBones::RightHand, hand->transform());
    }
    root->AddComponent<Animator>()->SetController(controller);
    return root;
}

// The holder must have an Animator. The result is null for a holder made with withHand false,
// since its map has no such bone.
Transform* RightHand(GameObject* holder) {
    return holder->GetComponent<Animator>()->GetBoneTransform(HumanBodyBones::RightHand);
}

TarnSystem::TarnItemWoods* MakeLog(const std::string& name, const Vector3& position, int materials,
                                   Transform* parent) {
    GameObject* log = GameObject::Create(name, parent);
    log->transform()->SetPosition(position);
    auto* renderer = log->AddComponent<MeshRenderer>();
    std::vector<std::shared_ptr<Material>> list;
    for (int i = 0; i < materials; ++i) {
        // Each slot gets its own material object, named Bark0, Bark1 and so on, so comparing
        // pointers also proves the order.
        auto m = std::make_shared<Material>("Standard");
        m->name = "Bark" + std::to_string(i);
        list.push_back(m);
    }
    renderer->SetSharedMaterials(list);
    auto* capsule = log->AddComponent<CapsuleCollider>();
    capsule->direction = 0;
    // Also the height of the centre of a log lying on the floor, so tests place logs at y = 0.05.
    capsule->radius = 0.05f;
    capsule->height = 0.6f;
    log->AddComponent<Rigidbody>();
    // Added last, when the renderer, collider and body it works with are already on the object.
    return log->AddComponent<TarnSystem::TarnItemWoods>();
}

TarnSystem::TarnItemChair* MakeChair(const std::string& name, const Vector3& position,
                                     const Quaternion& rotation) {
    GameObject* chair = GameObject::Create(name);
    chair->transform()->SetPositionAndRotation(position, rotation);
    chair->AddComponent<BoxCollider>()->size = {0.5f, 0.5f, 0.5f};
    return chair->AddComponent<TarnSystem::TarnItemChair>();
}

// The hub may be null: the firewood fixture joins with ids only.
void JoinSession(std::shared_ptr<TarnShared::Location::ILocationHub> hub,
                 const std::optional<std::string>& playerId,
                 const std::optional<std::string>& roomId) {
    TarnAvatarsManagerTestAccess::Join(std::move(hub), playerId, roomId);
}

void RegisterAvatar(const std::string& playerId, GameObject* avatar) {
    TarnAvatarsManagerTestAccess::Register(playerId, avatar);
}

void ResetSession() { TarnAvatarsManagerTestAccess::Reset(); }

RealRoom::RealRoom(FrameLoop& loop) : loop_(loop) {
    TarnShared::Location::InitializeProtocol();
    Settings::Set(Settings());
    RoomServer::RoomServerOptions options;
    // The span only views the frame, so the bytes are copied. The lock pairs with the one in
    // RequestCount, which reads the list from the test's side.
    options.onClientFrame = [this](MessagePack::ByteSpan frame) {
        std::lock_guard lock(mutex_);
        received_.emplace_back(frame.begin(), frame.end());
    };
    server_ = std::make_unique<RoomServer::RoomServer>(std::move(options));
    server_->Start();
}

RealRoom::~RealRoom() {
    // The session shares ownership of the hub and must let go first, so that the reset below can
    // release it. The server goes last, after its client, and while the mutex and list used by its
    // callback still exist.
    ResetSession();
    hub.reset();
    server_.reset();
}

// Await runs frames of the test's loop until each call has finished. A failed ASSERT leaves only
// this function, so the calling test goes on with empty ids.
void RealRoom::JoinAsSession() {
    auto channel = StreamingHub::GrpcChannel::ForAddress(server_->Url());
    auto connect =
        StreamingHub::StreamingHubClient::ConnectAsync<TarnShared::Location::ILocationHub,
                                                       TarnShared::Location::ILocationHubReceiver>(
            *channel, &receiver, {});
    ASSERT_TRUE(Await(loop_, connect));
    hub = connect.GetResult();
    auto join = hub->JoinAsync(std::string("Campfire"), std::string("Ann"), std::nullopt);
    ASSERT_TRUE(Await(loop_, join));
    auto result = join.GetResult();
    ASSERT_TRUE(result && result->PlayerId && result->RoomId);
    playerId = *result->PlayerId;
    roomId = *result->RoomId;
    JoinSession(hub, playerId, roomId);
}

// Counts calls that expect an answer and fire-and-forget calls alike. A frame is classified first
// because each kind has its own reader.
int RealRoom::RequestCount(std::int32_t methodId) const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& frame : received_) {
        const auto kind = StreamingHub::ClassifyClientFrame(frame);
        if (kind == StreamingHub::ClientFrameKind::Request &&
            StreamingHub::ReadRequest(frame).methodId == methodId)
            ++count;
        if (kind == StreamingHub::ClientFrameKind::FireAndForget &&
            StreamingHub::ReadFireAndForget(frame).methodId == methodId)
            ++count;
    }
    return count;
}

}  // namespace hollowfen::test
