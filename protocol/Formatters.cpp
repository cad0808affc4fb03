/*
 * Finds the formatter for a C++ type and supplies the built-in ones. A lookup goes through the
 * resolver's slot for that type: the first one runs Create under a lock and stores the answer,
 * found or not, and later ones read the slot without locking. The standard resolver creates and
 * owns its formatters, while a composite caches pointers to formatters that its child resolvers
 * own. The process-wide default options sit behind a mutex of their own and start as the standard
 * options.
 */
#include "protocol/Formatters.h"

#include <cstdint>

namespace MessagePack {

int detail::NextFormatterTypeId() {
    static std::atomic<int> next{0};
    const int id = next.fetch_add(1);
    // Ids index the fixed slot array of each resolver, so with 256 slots id 255 is the last
    // accepted and 256 throws. GetFormatterDynamic relies on this and does no range check.
    if (id >= CachingResolver::kMaxTypes)
        throw std::length_error("too many types for the formatter caches");
    return id;
}

namespace {
// Marks a slot whose type has no formatter in this resolver.
const IMessagePackFormatterBase* const kNone =
    reinterpret_cast<const IMessagePackFormatterBase*>(static_cast<std::uintptr_t>(1));
}  // namespace

CachingResolver::CachingResolver() {
    // Relaxed is enough here, as no other thread can reach the resolver during construction.
    for (auto& slot : slots_) slot.store(nullptr, std::memory_order_relaxed);
}

CachingResolver::~CachingResolver() = default;

const IMessagePackFormatterBase* CachingResolver::GetFormatterDynamic(
    const FormatterTypeInfo& type) const {
    auto& slot = slots_[type.id];
    const IMessagePackFormatterBase* cached = slot.load(std::memory_order_acquire);
    // Null means the type was never looked up; kNone means it was and has no formatter. Callers
    // see nullptr for the latter, and Create is not run again.
    if (cached) return cached == kNone ? nullptr : cached;
    std::lock_guard lock(createMutex_);
    // Another thread may have filled the slot while this one waited for the lock.
    cached = slot.load(std::memory_order_acquire);
    if (!cached) {
        // Create runs with createMutex_ held, and that mutex is not recursive, so a Create that
        // looks a type up in its own resolver would deadlock. If it throws, the slot stays null
        // and the next lookup tries again.
        cached = Create(type);
        if (!cached) cached = kNone;
        // Pairs with the acquire load above, so a thread that sees the pointer also sees the
        // finished formatter behind it.
        slot.store(cached, std::memory_order_release);
    }
    return cached == kNone ? nullptr : cached;
}

// Must be called from within Create, whose caller holds createMutex_, because owned_ has no lock
// of its own. The returned pointer survives growth of the vector, which moves the unique_ptrs and
// not the formatters.
const IMessagePackFormatterBase* CachingResolver::Keep(
    std::unique_ptr<IMessagePackFormatterBase> formatter) const {
    owned_.push_back(std::move(formatter));
    return owned_.back().get();
}

namespace {

class NilFormatter final : public IMessagePackFormatter<Nil> {
  public:
    void Serialize(MessagePackWriter& writer, const Nil&,
                   const MessagePackSerializerOptions&) const override {
        writer.WriteNil();
    }
    Nil Deserialize(MessagePackReader& reader, const MessagePackSerializerOptions&) const override {
        reader.ReadNil();
        return {};
    }
};

class StringFormatter final : public IMessagePackFormatter<std::optional<std::string>> {
  public:
    void Serialize(MessagePackWriter& writer, const std::optional<std::string>& value,
                   const MessagePackSerializerOptions&) const override {
        writer.Write(value);
    }
    std::optional<std::string> Deserialize(MessagePackReader& reader,
                                           const MessagePackSerializerOptions&) const override {
        return reader.ReadString();
    }
};

// The read method is a template argument because its name differs per type, while Write is picked
// by overload on T.
template <typename T, T (MessagePackReader::*Read)()>
class ScalarFormatter final : public IMessagePackFormatter<T> {
  public:
    void Serialize(MessagePackWriter& writer, const T& value,
                   const MessagePackSerializerOptions&) const override {
        writer.Write(value);
    }
    T Deserialize(MessagePackReader& reader, const MessagePackSerializerOptions&) const override {
        return (reader.*Read)();
    }
};

class DoubleFormatter final : public IMessagePackFormatter<double> {
  public:
    void Serialize(MessagePackWriter& writer, const double& value,
                   const MessagePackSerializerOptions&) const override {
        writer.Write(value);
    }
    double Deserialize(MessagePackReader& reader,
                       const MessagePackSerializerOptions&) const override {
        // Only float32 precision is ever read back by this client.
        return static_cast<double>(reader.ReadSingle());
    }
};

}  // namespace

const std::shared_ptr<const StandardResolver>& StandardResolver::Instance() {
    // Allocated once and never deleted, so it stays usable while other statics are destroyed at
    // exit.
    static const auto* instance =
        new std::shared_ptr<const StandardResolver>(std::make_shared<StandardResolver>());
    return *instance;
}

// Types must match exactly: a plain std::string finds nothing here, only
// std::optional<std::string> does.
const IMessagePackFormatterBase* StandardResolver::Create(const FormatterTypeInfo& type) const {
    const std::type_index t = type.type;
    if (t == typeid(Nil)) return Keep(std::make_unique<NilFormatter>());
    if (t == typeid(std::optional<std::string>)) return Keep(std::make_unique<StringFormatter>());
    if (t == typeid(bool))
        return Keep(std::make_unique<ScalarFormatter<bool, &MessagePackReader::ReadBoolean>>());
    if (t == typeid(std::int32_t))
        return Keep(
            std::make_unique<ScalarFormatter<std::int32_t, &MessagePackReader::ReadInt32>>());
    if (t == typeid(std::int64_t))
        return Keep(
            std::make_unique<ScalarFormatter<std::int64_t, &MessagePackReader::ReadInt64>>());
    if (t == typeid(std::int16_t))
        return Keep(
            std::make_unique<ScalarFormatter<std::int16_t, &MessagePackReader::ReadInt16>>());
    if (t == typeid(std::uint8_t))
        return Keep(
            std::make_unique<ScalarFormatter<std::uint8_t, &MessagePackReader::ReadByte>>());
    if (t == typeid(float))
        return Keep(std::make_unique<ScalarFormatter<float, &MessagePackReader::ReadSingle>>());
    if (t == typeid(double)) return Keep(std::make_unique<DoubleFormatter>());
    // Set only for list types. The element type is not checked here: its formatter is looked up
    // when a list that is present is written or read, and a missing one throws then.
    if (type.makeListFormatter) return Keep(type.makeListFormatter());
    return nullptr;
}

CompositeResolver::CompositeResolver(
    std::vector<std::shared_ptr<const IFormatterResolver>> resolvers)
    : resolvers_(std::move(resolvers)) {}

void CompositeResolver::Add(std::shared_ptr<const IFormatterResolver> resolver) {
    std::lock_guard lock(mutex_);
    // A resolver added after a lookup would be ignored for types already cached, including those
    // cached as having no formatter.
    if (frozen_)
        throw InvalidOperationException(
            "The composite resolver cannot be changed after its first lookup.");
    resolvers_.push_back(std::move(resolver));
}

const IMessagePackFormatterBase* CompositeResolver::Create(const FormatterTypeInfo& type) const {
    {
        // Once frozen_ is set under the lock, Add can no longer change resolvers_, so the loop
        // below reads it unlocked.
        std::lock_guard lock(mutex_);
        frozen_ = true;
    }
    // The answer is not passed to Keep: the child owns it, and the shared_ptr held here keeps the
    // child alive.
    for (const auto& resolver : resolvers_)
        if (const auto* formatter = resolver->GetFormatterDynamic(type)) return formatter;
    return nullptr;
}

const std::shared_ptr<const MessagePackSerializerOptions>&
MessagePackSerializerOptions::Standard() {
    static const auto* standard = new std::shared_ptr<const MessagePackSerializerOptions>(
        std::make_shared<MessagePackSerializerOptions>(StandardResolver::Instance()));
    return *standard;
}

namespace {
std::mutex& DefaultOptionsMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}
std::shared_ptr<const MessagePackSerializerOptions>& DefaultOptionsSlot() {
    static auto* slot = new std::shared_ptr<const MessagePackSerializerOptions>(
        MessagePackSerializerOptions::Standard());
    return *slot;
}
}  // namespace

std::shared_ptr<const MessagePackSerializerOptions> MessagePackSerializer::DefaultOptions() {
    std::lock_guard lock(DefaultOptionsMutex());
    // The copy is made under the lock, so the caller's options stay alive even if
    // SetDefaultOptions replaces them right after.
    return DefaultOptionsSlot();
}

void MessagePackSerializer::SetDefaultOptions(
    std::shared_ptr<const MessagePackSerializerOptions> options) {
    std::lock_guard lock(DefaultOptionsMutex());
    DefaultOptionsSlot() = std::move(options);
}

}  // namespace MessagePack
