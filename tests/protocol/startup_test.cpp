// Start-up registration. One test, because what it checks is once per process.
#include <gtest/gtest.h>

#include "engine/Log.h"
#include "protocol/LocationHubClient.h"
#include "protocol/ProtocolStartup.h"

namespace {

using namespace TarnShared::Location;
using StreamingHub::ClientFactoryProviderRegistry;

// Walks through process-wide start-up in one fixed order: register the client factories, query
// them, look for a formatter before the serializer is set up, set it up, then query the resolvers.
// The order matters, because the first registration and the empty lookup can each be seen only
// once in a process. Anything that registers or initializes earlier in the same process would
// break the expectations here. The empty class serves as a type that no factory knows.
class OtherReceiver {};

TEST(ProtocolStartup, RegistersOnceAndResolvesEveryHubType) {
    // Opened ahead of the set-up calls, so that the messages they log are counted further down.
    engine::LogCapture log;

    // Only the call that really registers answers true. Later calls, Register included, must leave
    // the registries as they are.
    EXPECT_TRUE(GeneratedHubClientInitializer::TryRegisterProviderFactory());
    EXPECT_FALSE(GeneratedHubClientInitializer::TryRegisterProviderFactory());
    GeneratedHubClientInitializer::Register();
    EXPECT_TRUE(GeneratedHubClientInitializer::isRegistered);

    auto hubs =
        std::dynamic_pointer_cast<const StreamingHub::CompositeStreamingHubClientFactoryProvider>(
            ClientFactoryProviderRegistry::StreamingHubDefault());
    ASSERT_NE(hubs, nullptr);
    // Three attempts were made above, yet the composite holds one provider, so the repeats added
    // nothing.
    ASSERT_EQ(hubs->Providers().size(), 1u);
    EXPECT_EQ(hubs->Providers()[0],
              GeneratedHubClientInitializer::StreamingHubClientFactoryProvider());
    auto unary = std::dynamic_pointer_cast<const StreamingHub::CompositeClientFactoryProvider>(
        ClientFactoryProviderRegistry::UnaryDefault());
    ASSERT_NE(unary, nullptr);
    EXPECT_EQ(unary->Providers().size(), 1u);

    // A factory for exactly the hub pair; none for anything else, asked twice.
    const auto& provider = *GeneratedHubClientInitializer::provider;
    // One object serves both hub and unary lookups. Binding it to each interface makes clear which
    // TryGetFactory is being asked.
    const StreamingHub::IStreamingHubClientFactoryProvider& hubProvider = provider;
    const StreamingHub::IClientFactoryProvider& unaryProvider = provider;
    EXPECT_NE(hubProvider.TryGetFactory(typeid(ILocationHub), typeid(ILocationHubReceiver)),
              nullptr);
    // Both lookups must give the same factory, so a repeated lookup may not build a new one.
    EXPECT_EQ(hubProvider.TryGetFactory(typeid(ILocationHub), typeid(ILocationHubReceiver)),
              hubProvider.TryGetFactory(typeid(ILocationHub), typeid(ILocationHubReceiver)));
    // Both types have to match: a known hub with a foreign receiver finds nothing, and neither
    // does the reverse.
    EXPECT_EQ(hubProvider.TryGetFactory(typeid(ILocationHub), typeid(OtherReceiver)), nullptr);
    EXPECT_EQ(hubProvider.TryGetFactory(typeid(OtherReceiver), typeid(ILocationHubReceiver)),
              nullptr);
    // The hub has no unary factory. The second call checks that a repeated miss is still null.
    EXPECT_EQ(unaryProvider.TryGetFactory(typeid(ILocationHub)), nullptr);
    EXPECT_EQ(unaryProvider.TryGetFactory(typeid(ILocationHub)), nullptr);

    // Before the serializer set-up the default knows no record; after it, every hub type.
    EXPECT_EQ(
        MessagePack::MessagePackSerializer::DefaultOptions()->Resolver().GetFormatter<Location>(),
        nullptr);
    InitializeProtocol();
    InitializeProtocol();
    MessagePackInitializer::Initialize();  // a second set-up gives the same result
    // Three set-up calls leave two messages: the repeated InitializeProtocol logs nothing more,
    // while the direct Initialize runs again.
    EXPECT_EQ(log.Count(engine::LogLevel::Info, "MessagePack の初期化が完了しました。"), 2u);

    const auto& resolver = MessagePack::MessagePackSerializer::DefaultOptions()->Resolver();
    EXPECT_NE(resolver.GetFormatter<FaceAngle>(), nullptr);
    EXPECT_NE(resolver.GetFormatter<ItemLocation>(), nullptr);
    EXPECT_NE(resolver.GetFormatter<JoinResultPtr>(), nullptr);
    EXPECT_NE(resolver.GetFormatter<Location>(), nullptr);
    EXPECT_NE(resolver.GetFormatter<StringInt32Tuple>(), nullptr);
    EXPECT_NE(resolver.GetFormatter<StringStringStringTuple>(), nullptr);
    EXPECT_NE(resolver.GetFormatter<StringStringTuple>(), nullptr);
    EXPECT_NE(resolver.GetFormatter<MessagePack::Nil>(), nullptr);
    EXPECT_NE(resolver.GetFormatter<std::int32_t>(), nullptr);
    EXPECT_NE(resolver.GetFormatter<float>(), nullptr);
    EXPECT_NE(resolver.GetFormatter<StringOrAbsent>(), nullptr);
    EXPECT_NE(resolver.GetFormatter<LocationList>(), nullptr);
    EXPECT_NE(resolver.GetFormatter<ItemLocationList>(), nullptr);
    using StringFloatTuple = StreamingHub::DynamicArgumentTuple<StringOrAbsent, float>;
    // A tuple shape without a formatter gives null, not an exception, even though both of its
    // element types are known.
    EXPECT_EQ(resolver.GetFormatter<StringFloatTuple>(), nullptr);
    // Served from the per-type cache: the same formatter every time.
    EXPECT_EQ(resolver.GetFormatter<Location>(), resolver.GetFormatter<Location>());

    // The fixed indices of the two generated sources.
    using MessagePack::TypeInfoOf;
    // The positions are part of what is checked, so reordering the entries fails here even if
    // every type still resolves.
    EXPECT_EQ(GeneratedMessagePackResolver::IndexOf(TypeInfoOf<ItemLocationList>()), 0);
    EXPECT_EQ(GeneratedMessagePackResolver::IndexOf(TypeInfoOf<LocationList>()), 1);
    EXPECT_EQ(GeneratedMessagePackResolver::IndexOf(TypeInfoOf<JoinResultPtr>()), 2);
    EXPECT_EQ(GeneratedMessagePackResolver::IndexOf(TypeInfoOf<FaceAngle>()), 3);
    EXPECT_EQ(GeneratedMessagePackResolver::IndexOf(TypeInfoOf<ItemLocation>()), 4);
    EXPECT_EQ(GeneratedMessagePackResolver::IndexOf(TypeInfoOf<Location>()), 5);
    // The combined resolver does find float, but this source does not hold it and answers -1.
    EXPECT_EQ(GeneratedMessagePackResolver::IndexOf(TypeInfoOf<float>()), -1);
    EXPECT_EQ(MessagePackGeneratedResolver::IndexOf(TypeInfoOf<StringInt32Tuple>()), 0);
    EXPECT_EQ(MessagePackGeneratedResolver::IndexOf(TypeInfoOf<StringStringStringTuple>()), 1);
    EXPECT_EQ(MessagePackGeneratedResolver::IndexOf(TypeInfoOf<StringStringTuple>()), 2);

    // A composite's list is fixed by its first lookup.
    MessagePack::CompositeResolver composite({MessagePack::StandardResolver::Instance()});
    // Adding is still allowed here because nothing has been looked up yet. The GetFormatter call
    // below closes the list, and the next Add throws.
    composite.Add(GeneratedMessagePackResolver::Instance());
    EXPECT_NE(composite.GetFormatter<Location>(), nullptr);
    EXPECT_THROW(composite.Add(MessagePackGeneratedResolver::Instance()),
                 MessagePack::InvalidOperationException);
}

}  // namespace
