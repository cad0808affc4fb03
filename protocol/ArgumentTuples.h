#pragma once
// Argument tuples: the body of a call or callback with two or more parameters, one array element
// per parameter in parameter order.
#include <cstddef>
#include <tuple>
#include <utility>

#include "protocol/Formatters.h"

namespace StreamingHub {

template <typename... T>
struct DynamicArgumentTuple {
    DynamicArgumentTuple() = default;  // every item absent or 0
    explicit DynamicArgumentTuple(T... values) : items(std::move(values)...) {}
    template <std::size_t I>
    const auto& Item() const {
        return std::get<I>(items);
    }
    bool operator==(const DynamicArgumentTuple&) const = default;

    std::tuple<T...> items{};
};

// Reading: an array of n elements (nil fails); element i fills parameter i, elements beyond the
// parameters are skipped, parameters beyond n keep their defaults.
template <typename... T>
class DynamicArgumentTupleFormatter final
    : public MessagePack::IMessagePackFormatter<DynamicArgumentTuple<T...>> {
  public:
    void Serialize(MessagePack::MessagePackWriter& writer, const DynamicArgumentTuple<T...>& value,
                   const MessagePack::MessagePackSerializerOptions& options) const override {
        writer.WriteArrayHeader(sizeof...(T));
        std::apply(
            [&](const auto&... item) {
                (options.Resolver()
                     .GetFormatterWithVerify<std::decay_t<decltype(item)>>()
                     .Serialize(writer, item, options),
                 ...);
            },
            value.items);
    }

    DynamicArgumentTuple<T...> Deserialize(
        MessagePack::MessagePackReader& reader,
        const MessagePack::MessagePackSerializerOptions& options) const override {
        const std::uint32_t count = reader.ReadArrayHeader();
        MessagePack::MessagePackReader::DepthScope depth(reader);
        DynamicArgumentTuple<T...> result;
        ReadItems(reader, options, count, result, std::index_sequence_for<T...>{});
        for (std::uint32_t i = sizeof...(T); i < count; ++i) reader.Skip();
        return result;
    }

  private:
    template <std::size_t... I>
    static void ReadItems(MessagePack::MessagePackReader& reader,
                          const MessagePack::MessagePackSerializerOptions& options,
                          std::uint32_t count, DynamicArgumentTuple<T...>& result,
                          std::index_sequence<I...>) {
        ((I < count
              ? (void)(std::get<I>(result.items) =
                           options.Resolver()
                               .GetFormatterWithVerify<std::tuple_element_t<I, std::tuple<T...>>>()
                               .Deserialize(reader, options))
              : (void)0),
         ...);
    }
};

}  // namespace StreamingHub
