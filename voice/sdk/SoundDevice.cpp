/*
 * Bridges PortAudio's callback thread and the client's threads through two bounded sample queues
 * under one mutex. Callback appends microphone samples to one queue and drains the other to the
 * speaker, while the capture source and the sink work the opposite ends. Neither side waits for
 * samples: a short queue yields silence, an overfull one loses its oldest samples. The source and
 * the sink each hold the device, so the stream runs until the last holder lets go.
 */
#include "voice/sdk/SoundDevice.h"

#include <portaudio.h>

#include <deque>
#include <mutex>

namespace VoiceSdk {

// What the device's callback thread and the client's threads share: a bounded queue each way.
struct SoundDevice::Rings {
    std::mutex mutex;
    std::deque<float> input;   // mono from the microphone
    std::deque<float> output;  // interleaved stereo to the speaker
    // 24000 mono samples, half a second, is the most delay a slow reader can build up.
    static constexpr std::size_t kMaxInput = kSampleRate / 2;
    static constexpr std::size_t kMaxOutput = kSampleRate;  // half a second of stereo
};

namespace {

constexpr int kOutputChannels = 2;

int Callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
             PaStreamCallbackFlags, void* user) {
    // The pointer is the one Open passed to the stream; it is not owned here, so the queues must
    // outlive the stream.
    auto* rings = static_cast<SoundDevice::Rings*>(user);
    const auto* in = static_cast<const float*>(input);
    auto* out = static_cast<float*>(output);
    std::lock_guard lock(rings->mutex);
    if (in) {
        for (unsigned long i = 0; i < frames; ++i) rings->input.push_back(in[i]);
        while (rings->input.size() > SoundDevice::Rings::kMaxInput) rings->input.pop_front();
    }
    // Counts samples, not frames: 960 frames take 1920 values, left and right in turn.
    for (unsigned long i = 0; i < frames * kOutputChannels; ++i) {
        if (rings->output.empty()) {
            out[i] = 0.0f;
        } else {
            out[i] = rings->output.front();
            rings->output.pop_front();
        }
    }
    return paContinue;
}

class DeviceMicrophone final : public CaptureSource {
  public:
    explicit DeviceMicrophone(std::shared_ptr<SoundDevice> device,
                              std::shared_ptr<SoundDevice::Rings> rings)
        : device_(std::move(device)), rings_(std::move(rings)) {}
    // Takes samples out of the shared queue, so two microphones of one device would split the
    // sound between them.
    void Read(Frame& out) override {
        std::lock_guard lock(rings_->mutex);
        for (float& s : out) {
            if (rings_->input.empty()) {
                s = 0.0f;
            } else {
                s = rings_->input.front();
                rings_->input.pop_front();
            }
        }
    }

  private:
    std::shared_ptr<SoundDevice> device_;
    std::shared_ptr<SoundDevice::Rings> rings_;
};

class DeviceSpeaker final : public engine::AudioSink {
  public:
    DeviceSpeaker(std::shared_ptr<SoundDevice> device, std::shared_ptr<SoundDevice::Rings> rings)
        : device_(std::move(device)), rings_(std::move(rings)) {}
    void Write(std::span<const float> interleaved, int channels, int sampleRate) override {
        // Nothing resamples here, so sound at another rate is dropped whole.
        if (sampleRate != kSampleRate || channels < 1) return;
        std::lock_guard lock(rings_->mutex);
        // Integer division leaves out an incomplete frame at the end of the span.
        const std::size_t frames = interleaved.size() / static_cast<std::size_t>(channels);
        // The first two channels become left and right, and mono goes to both: with channels = 1,
        // min(c, 0) picks sample f twice. Samples enter in pairs and the limit is even, so
        // trimming from the front keeps left and right in step.
        for (std::size_t f = 0; f < frames; ++f)
            for (int c = 0; c < kOutputChannels; ++c)
                rings_->output.push_back(
                    interleaved[f * static_cast<std::size_t>(channels) +
                                static_cast<std::size_t>(std::min(c, channels - 1))]);
        while (rings_->output.size() > SoundDevice::Rings::kMaxOutput) rings_->output.pop_front();
    }

  private:
    std::shared_ptr<SoundDevice> device_;
    std::shared_ptr<SoundDevice::Rings> rings_;
};

}  // namespace

std::shared_ptr<SoundDevice> SoundDevice::Open() {
    // The constructor is private, out of reach of make_shared. From here on the shared pointer
    // cleans up: each throw below runs the destructor, which undoes just the steps recorded in
    // initialized_ and stream_.
    std::shared_ptr<SoundDevice> device(new SoundDevice());
    PaError error = Pa_Initialize();
    if (error != paNoError)
        throw AudioError(std::string("no sound device: ") + Pa_GetErrorText(error));
    device->initialized_ = true;
    if (Pa_GetDefaultInputDevice() == paNoDevice || Pa_GetDefaultOutputDevice() == paNoDevice)
        throw AudioError("no sound device: this machine has no default input and output device");
    // Must exist before the stream opens, since Callback gets the raw pointer.
    device->rings_ = std::make_shared<Rings>();
    PaStream* stream = nullptr;
    error = Pa_OpenDefaultStream(&stream, 1, kOutputChannels, paFloat32, kSampleRate, kFrameSamples,
                                 Callback, device->rings_.get());
    if (error != paNoError)
        throw AudioError(std::string("no sound device: ") + Pa_GetErrorText(error));
    // Recorded before the start, so a stream that fails to start is still closed.
    device->stream_ = stream;
    error = Pa_StartStream(stream);
    if (error != paNoError)
        throw AudioError(std::string("the sound device does not start: ") + Pa_GetErrorText(error));
    return device;
}

SoundDevice::~SoundDevice() {
    // Stopping comes first: after it no callback can touch rings_, which is released once this
    // body ends.
    if (stream_) {
        Pa_StopStream(static_cast<PaStream*>(stream_));
        Pa_CloseStream(static_cast<PaStream*>(stream_));
    }
    if (initialized_) Pa_Terminate();
}

std::unique_ptr<CaptureSource> SoundDevice::Microphone() {
    return std::make_unique<DeviceMicrophone>(shared_from_this(), rings_);
}

std::shared_ptr<engine::AudioSink> SoundDevice::Speaker() {
    return std::make_shared<DeviceSpeaker>(shared_from_this(), rings_);
}

}  // namespace VoiceSdk
