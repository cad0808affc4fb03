#pragma once
// Per-type formatters, the formatter sources (resolvers) that find them, and the serializer entry
// points. A resolver answers a lookup by type; the answer for each type is worked out once and
// then served from a per-type slot, so encoding and decoding never search by name and allocate no
// lookup structures after the first use of a type.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "protocol/MessagePack.h"

namespace MessagePack {

class MessagePackSerializerOptions;

class IMessagePackFormatterBase {
  public:
    virtual ~IMessagePackFormatterBase() = default;
};

template <typename T>
class IMessagePackFormatter : public IMessagePackFormatterBase {
  public:
    virtual void Serialize(MessagePackWriter& writer, const T& value,
                           const MessagePackSerializerOptions& options) const = 0;
    virtual T Deserialize(MessagePackReader& reader,
                          const MessagePackSerializerOptions& options) const = 0;
};

// No formatter answers for a type that a serializer was asked to handle.
class FormatterNotRegisteredException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What a resolver is told about the type it is asked for.
struct FormatterTypeInfo {
    int id;  // dense, from 0: the index of the type's slot in every resolver's cache
    std::type_index type;
    const char* name;
    // For a list type (std::optional<std::vector<E>>): makes the standard list formatter.
    std::unique_ptr<IMessagePackFormatterBase> (*makeListFormatter)();
};

namespace detail {
int NextFormatterTypeId();
template <typename T>
struct IsList : std::false_type {};
template <typename E>
struct IsList<std::optional<std::vector<E>>> : std::true_type {
    using Element = E;
};
template <typename E>
std::unique_ptr<IMessagePackFormatterBase> MakeListFormatter();
}  // namespace detail

template <typename T>
const FormatterTypeInfo& TypeInfoOf() {
    static const FormatterTypeInfo info = [] {
        std::unique_ptr<IMessagePackFormatterBase> (*makeList)() = nullptr;
        if constexpr (detail::IsList<T>::value)
            makeList = &detail::MakeListFormatter<typename detail::IsList<T>::Element>;
        return FormatterTypeInfo{detail::NextFormatterTypeId(), std::type_index(typeid(T)),
                                 typeid(T).name(), makeList};
    }();
    return info;
}

class IFormatterResolver {
  public:
    virtual ~IFormatterResolver() = default;

    // The formatter for T, or nullptr when this resolver has none.
    template <typename T>
    const IMessagePackFormatter<T>* GetFormatter() const {
        return static_cast<const IMessagePackFormatter<T>*>(GetFormatterDynamic(TypeInfoOf<T>()));
    }
    template <typename T>
    const IMessagePackFormatter<T>& GetFormatterWithVerify() const {
        const auto* formatter = GetFormatter<T>();
        if (!formatter)
            throw FormatterNotRegisteredException(std::string(TypeInfoOf<T>().name) +
                                                  " is not registered in the resolver.");
        return *formatter;
    }

    virtual const IMessagePackFormatterBase* GetFormatterDynamic(
        const FormatterTypeInfo& type) const = 0;
};

// A resolver with a slot per type: Create runs at most once per type, and its answer (a formatter
// or none) is kept for the resolver's life.
class CachingResolver : public IFormatterResolver {
  public:
    static constexpr int kMaxTypes = 256;
    CachingResolver();
    ~CachingResolver() override;
    const IMessagePackFormatterBase* GetFormatterDynamic(const FormatterTypeInfo& type) const final;

  protected:
    // Returns the formatter this resolver owns for the type, or nullptr.
    virtual const IMessagePackFormatterBase* Create(const FormatterTypeInfo& type) const = 0;
    // Keeps a formatter alive as long as the resolver.
    const IMessagePackFormatterBase* Keep(
        std::unique_ptr<IMessagePackFormatterBase> formatter) const;

  private:
    mutable std::atomic<const IMessagePackFormatterBase*> slots_[kMaxTypes];
    mutable std::mutex createMutex_;
    mutable std::vector<std::unique_ptr<IMessagePackFormatterBase>> owned_;
};

// The built-in formatters: nil, bool, the integers, float, double, strings (std::optional<
// std::string>), and lists (std::optional<std::vector<E>>, whose elements use the options'
// resolver).
class StandardResolver final : public CachingResolver {
  public:
    static const std::shared_ptr<const StandardResolver>& Instance();

  protected:
    const IMessagePackFormatterBase* Create(const FormatterTypeInfo& type) const override;
};

// Asks its resolvers in order; the first answer wins. The list is fixed before the first lookup.
class CompositeResolver final : public CachingResolver {
  public:
    explicit CompositeResolver(std::vector<std::shared_ptr<const IFormatterResolver>> resolvers);
    // Adds a resolver at the end; refused with InvalidOperationException after the first lookup.
    void Add(std::shared_ptr<const IFormatterResolver> resolver);

  protected:
    const IMessagePackFormatterBase* Create(const FormatterTypeInfo& type) const override;

  private:
    mutable std::mutex mutex_;
    mutable bool frozen_ = false;
    std::vector<std::shared_ptr<const IFormatterResolver>> resolvers_;
};

class MessagePackSerializerOptions {
  public:
    explicit MessagePackSerializerOptions(
        std::shared_ptr<const IFormatterResolver> resolver,
        int maximumDepth = MessagePackReader::kDefaultMaximumDepth)
        : resolver_(std::move(resolver)), maximumDepth_(maximumDepth) {}

    // The standard settings: the standard resolver alone.
    static const std::shared_ptr<const MessagePackSerializerOptions>& Standard();

    const IFormatterResolver& Resolver() const { return *resolver_; }
    const std::shared_ptr<const IFormatterResolver>& ResolverPtr() const { return resolver_; }
    int MaximumDepth() const { return maximumDepth_; }
    std::shared_ptr<const MessagePackSerializerOptions> WithResolver(
        std::shared_ptr<const IFormatterResolver> resolver) const {
        return std::make_shared<MessagePackSerializerOptions>(std::move(resolver), maximumDepth_);
    }

  private:
    std::shared_ptr<const IFormatterResolver> resolver_;
    int maximumDepth_;
};

class MessagePackSerializer {
  public:
    // The process-wide default settings; the standard settings until start-up replaces them.
    static std::shared_ptr<const MessagePackSerializerOptions> DefaultOptions();
    static void SetDefaultOptions(std::shared_ptr<const MessagePackSerializerOptions> options);

    template <typename T>
    static void Serialize(MessagePackWriter& writer, const T& value,
                          const MessagePackSerializerOptions& options) {
        options.Resolver().GetFormatterWithVerify<T>().Serialize(writer, value, options);
    }
    template <typename T>
    static Bytes Serialize(const T& value, const MessagePackSerializerOptions& options) {
        Bytes out;
        out.reserve(64);
        MessagePackWriter writer(out);
        Serialize(writer, value, options);
        return out;
    }
    template <typename T>
    static T Deserialize(MessagePackReader& reader, const MessagePackSerializerOptions& options) {
        return options.Resolver().GetFormatterWithVerify<T>().Deserialize(reader, options);
    }
    // Reads one value from the start of the bytes; anything after it is left unread.
    template <typename T>
    static T Deserialize(ByteSpan bytes, const MessagePackSerializerOptions& options) {
        MessagePackReader reader(bytes, options.MaximumDepth());
        return Deserialize<T>(reader, options);
    }
};

// The standard list formatter: nil for an absent list, else an array of the elements.
template <typename E>
class ListFormatter final : public IMessagePackFormatter<std::optional<std::vector<E>>> {
  public:
    void Serialize(MessagePackWriter& writer, const std::optional<std::vector<E>>& value,
                   const MessagePackSerializerOptions& options) const override {
        if (!value) {
            writer.WriteNil();
            return;
        }
        const auto& element = options.Resolver().GetFormatterWithVerify<E>();
        writer.WriteArrayHeader(static_cast<std::uint32_t>(value->size()));
        for (const E& item : *value) element.Serialize(writer, item, options);
    }
    std::optional<std::vector<E>> Deserialize(
        MessagePackReader& reader, const MessagePackSerializerOptions& options) const override {
        if (reader.TryReadNil()) return std::nullopt;
        const auto& element = options.Resolver().GetFormatterWithVerify<E>();
        const std::uint32_t count = reader.ReadArrayHeader();
        MessagePackReader::DepthScope depth(reader);
        std::vector<E> items;
        // The count is bounded by the bytes left; reserve less so a bogus header stays cheap.
        items.reserve(count < 256 ? count : 256);
        for (std::uint32_t i = 0; i < count; ++i)
            items.push_back(element.Deserialize(reader, options));
        return items;
    }
};

template <typename E>
std::unique_ptr<IMessagePackFormatterBase> detail::MakeListFormatter() {
    return std::make_unique<ListFormatter<E>>();
}

}  // namespace MessagePack
