/*
 * Makes the location hub reachable through the process-wide defaults: a client factory found by
 * type, and serializer settings that know the hub's types. InitializeProtocol first appends the
 * shared provider to both default registries and then installs the serializer options. Later,
 * StreamingHubClient::Create asks the streaming default for the hub and receiver pair, the
 * provider answers from its cache, and the factory it returns builds the LocationHubClient. A
 * client made without options of its own takes the default serializer options in its constructor,
 * so start-up has to come before the first client.
 */
#include "protocol/ProtocolStartup.h"

#include <mutex>

#include "engine/Log.h"
#include "protocol/LocationHubClient.h"

namespace TarnShared::Location {

namespace {

class LocationHubClientFactory final : public StreamingHub::IStreamingHubClientFactory {
  public:
    // The receiver comes untyped, so the pointer must have been an ILocationHubReceiver* when it
    // was turned into void*; the cast back cannot adjust the address of some other base or derived
    // type.
    std::shared_ptr<StreamingHub::StreamingHubClientBase> Create(
        void* receiver, std::shared_ptr<StreamingHub::CallInvoker> callInvoker,
        StreamingHub::StreamingHubClientOptions options) const override {
        return std::make_shared<LocationHubClient>(static_cast<ILocationHubReceiver*>(receiver),
                                                   std::move(callInvoker), std::move(options));
    }
};

}  // namespace

const StreamingHub::IClientFactory* GeneratedClientFactoryProvider::TryGetFactory(
    std::type_index service) const {
    std::lock_guard lock(mutex_);
    // The contract has no unary services: every answer is none, worked out once per type.
    return unary_.try_emplace(service, nullptr).first->second;
}

const StreamingHub::IStreamingHubClientFactory* GeneratedClientFactoryProvider::TryGetFactory(
    std::type_index hub, std::type_index receiver) const {
    std::lock_guard lock(mutex_);
    auto& byReceiver = hubs_[hub];
    const auto it = byReceiver.find(receiver);
    // A stored null is a hit too: an unknown pair is compared once and afterwards answered with
    // null from here.
    if (it != byReceiver.end()) return it->second;
    const StreamingHub::IStreamingHubClientFactory* factory = nullptr;
    if (hub == typeid(ILocationHub) && receiver == typeid(ILocationHubReceiver)) {
        // Not deleted at exit, so the raw pointers held in hubs_ and by callers stay valid during
        // static destruction.
        static const LocationHubClientFactory* locationHubFactory = new LocationHubClientFactory();
        factory = locationHubFactory;
    }
    byReceiver.emplace(receiver, factory);
    return factory;
}

const std::shared_ptr<GeneratedClientFactoryProvider> GeneratedHubClientInitializer::provider =
    std::make_shared<GeneratedClientFactoryProvider>();

std::shared_ptr<const MessagePack::IFormatterResolver> GeneratedHubClientInitializer::Resolver() {
    return MessagePackGeneratedResolver::Instance();
}

std::shared_ptr<const StreamingHub::IClientFactoryProvider>
GeneratedHubClientInitializer::ClientFactoryProvider() {
    return provider;
}

std::shared_ptr<const StreamingHub::IStreamingHubClientFactoryProvider>
GeneratedHubClientInitializer::StreamingHubClientFactoryProvider() {
    return provider;
}

void GeneratedHubClientInitializer::Register() { (void)TryRegisterProviderFactory(); }

bool GeneratedHubClientInitializer::TryRegisterProviderFactory() {
    using StreamingHub::ClientFactoryProviderRegistry;
    // Without this check a second call would append the same provider to both composites again.
    if (isRegistered) return false;
    isRegistered = true;

    // Append to a composite default; any other default is replaced by a composite of ours alone.
    {
        // The current default is const, so a new composite takes its place. A composite of [A]
        // becomes [A, provider]; the empty initial default becomes [provider].
        auto current = ClientFactoryProviderRegistry::UnaryDefault();
        std::vector<std::shared_ptr<const StreamingHub::IClientFactoryProvider>> list;
        if (auto composite =
                std::dynamic_pointer_cast<const StreamingHub::CompositeClientFactoryProvider>(
                    current))
            list = composite->Providers();
        list.push_back(ClientFactoryProvider());
        ClientFactoryProviderRegistry::SetUnaryDefault(
            std::make_shared<StreamingHub::CompositeClientFactoryProvider>(std::move(list)));
    }
    {
        auto current = ClientFactoryProviderRegistry::StreamingHubDefault();
        std::vector<std::shared_ptr<const StreamingHub::IStreamingHubClientFactoryProvider>> list;
        if (auto composite = std::dynamic_pointer_cast<
                const StreamingHub::CompositeStreamingHubClientFactoryProvider>(current))
            list = composite->Providers();
        list.push_back(StreamingHubClientFactoryProvider());
        ClientFactoryProviderRegistry::SetStreamingHubDefault(
            std::make_shared<StreamingHub::CompositeStreamingHubClientFactoryProvider>(
                std::move(list)));
    }
    return true;
}

namespace {

void InstallSerializerSettings() {
    MessagePack::MessagePackSerializer::SetDefaultOptions(HubSerializerOptions());
}

}  // namespace

void MessagePackInitializer::Initialize() {
    InstallSerializerSettings();
    engine::Log::Info("MessagePack の初期化が完了しました。");
}

void HubSerializerInitializer::Initialize() { InstallSerializerSettings(); }

void InitializeProtocol() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The last two hooks install the same options instance, so their order affects only when
        // the log line appears.
        GeneratedHubClientInitializer::Register();
        HubSerializerInitializer::Initialize();
        MessagePackInitializer::Initialize();
    });
}

}  // namespace TarnShared::Location
