// What a client can send the voice server: every message either reads into a record that
// encodes back to the same bytes, or is refused with a FormatError; nothing else happens.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "voice/wire/VoiceAddress.h"
#include "voice/wire/VoiceWire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VoiceWire::Message m;
    try {
        m = VoiceWire::Decode({data, size});
    } catch (const VoiceWire::FormatError&) {
        return 0;
    }
    const VoiceWire::Bytes again = VoiceWire::Encode(m);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
    // The server reads the addresses it is handed.
    (void)VoiceWire::ParseAddress(m.user);
    (void)VoiceWire::ParseAddress(m.channel);
    return 0;
}
