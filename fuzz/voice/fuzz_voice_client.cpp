// What the voice server (or anyone in its place) can send a client: the message reader, then the
// Opus frame through the jitter buffer and the decoder, whose output must stay finite.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "voice/sdk/VoiceAudio.h"
#include "voice/wire/VoiceWire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static VoiceSdk::VoiceDecoder decoder;
    static VoiceSdk::VoiceJitterBuffer jitter;
    VoiceWire::Message m;
    try {
        m = VoiceWire::Decode({data, size});
    } catch (const VoiceWire::FormatError&) {
        // The payload alone, as if a frame carried these bytes.
        m.type = VoiceWire::Type::Audio;
        m.opus.assign(data, data + std::min<std::size_t>(size, VoiceWire::kMaxOpusBytes));
    }
    if (m.type != VoiceWire::Type::Audio) return 0;
    if (m.hasPosition && !VoiceWire::IsUsablePosition(m.position)) std::abort();
    jitter.Put(m.sequence, m.opus);
    VoiceSdk::Frame pcm{};
    if (auto packet = jitter.Take())
        decoder.Decode(*packet, pcm);
    else
        decoder.Conceal(pcm);
    decoder.Decode(m.opus, pcm);
    for (float s : pcm)
        if (!std::isfinite(s)) std::abort();
    return 0;
}
