#pragma once
// Start-up registration, once per process before the first scene: the client factory through
// which the hub connect makes a LocationHubClient, and the process-wide serializer settings whose
// formatter lookup finds every type the hub sends or receives.
#include <memory>
#include <optional>
#include <typeindex>
#include <unordered_map>

#include "protocol/Resolvers.h"
#include "protocol/StreamingHubClient.h"

namespace TarnShared::Location {

// Answers the hub package's factory questions: no unary client; for exactly (ILocationHub,
// ILocationHubReceiver) a factory that makes a LocationHubClient. Each answer is worked out once
// per type or pair and kept.
class GeneratedClientFactoryProvider final
    : public StreamingHub::IClientFactoryProvider,
      public StreamingHub::IStreamingHubClientFactoryProvider {
  public:
    const StreamingHub::IClientFactory* TryGetFactory(std::type_index service) const override;
    const StreamingHub::IStreamingHubClientFactory* TryGetFactory(
        std::type_index hub, std::type_index receiver) const override;

  private:
    mutable std::mutex mutex_;
    mutable std::unordered_map<std::type_index, const StreamingHub::IClientFactory*> unary_;
    mutable std::unordered_map<
        std::type_index,
        std::unordered_map<std::type_index, const StreamingHub::IStreamingHubClientFactory*>>
        hubs_;
};

class GeneratedHubClientInitializer {
  public:
    static inline bool isRegistered = false;
    static const std::shared_ptr<GeneratedClientFactoryProvider> provider;

    static std::shared_ptr<const MessagePack::IFormatterResolver> Resolver();
    static std::shared_ptr<const StreamingHub::IClientFactoryProvider> ClientFactoryProvider();
    static std::shared_ptr<const StreamingHub::IStreamingHubClientFactoryProvider>
    StreamingHubClientFactoryProvider();

    // Start-up hook.
    static void Register();
    // True when this call registered the provider, false when it had been registered before.
    static bool TryRegisterProviderFactory();
};

class MessagePackInitializer {
  public:
    // Start-up hook: the serializer set-up, and the log line "MessagePack
    // の初期化が完了しました。".
    static void Initialize();
};

class HubSerializerInitializer {
  public:
    // Start-up hook: the same serializer set-up, without the log line.
    static void Initialize();
};

// Runs the three start-up hooks, once per process; later calls do nothing.
void InitializeProtocol();

}  // namespace TarnShared::Location
