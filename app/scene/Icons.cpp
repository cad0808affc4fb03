/*
 * Draws the button pictures out of simple shapes, saves them as PNG files and registers them as
 * textures. MakeIcon starts a Canvas, paints a dark disc and then the shapes that belong to the
 * name, and turns the pixels into a texture. A shape is a yes-or-no test on a point that Fill runs
 * over the whole canvas, so a later shape covers an earlier one and the order of calls is part of
 * the picture. WriteIcons encodes these textures into files; RegisterIcons reads such files back
 * and turns to MakeIcon for a picture it cannot load.
 */
#include "app/scene/Icons.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "engine/Log.h"
#include "engine/Png.h"
#include "engine/Resources.h"
#include "engine/Settings.h"

#ifndef HOLLOWFEN_ICONS_DIR
#error "HOLLOWFEN_ICONS_DIR names the folder hollowfen-make-icons draws into at build time"
#endif

namespace hollowfen::scene {

namespace {

using Colour = glm::vec4;

// A square RGBA canvas in unit coordinates (0..1, y down) with shapes painted over each other.
class Canvas {
  public:
    // Starts as transparent black, four bytes per pixel, row by row from the top.
    explicit Canvas(int size) : size_(size), rgba_(static_cast<std::size_t>(size * size) * 4, 0) {}

    // Paints every pixel whose centre satisfies `inside`.
    void Fill(const std::function<bool(float x, float y)>& inside, Colour colour) {
        for (int py = 0; py < size_; ++py)
            for (int px = 0; px < size_; ++px) {
                // Sampling at pixel centres keeps the picture symmetric: with 64 pixels, column 0
                // tests x = 0.0078 and column 63 tests x = 0.9922. A pixel is painted whole or not
                // at all, so edges are hard, and parts of a shape outside 0..1 are cut off.
                float x = (static_cast<float>(px) + 0.5f) / static_cast<float>(size_);
                float y = (static_cast<float>(py) + 0.5f) / static_cast<float>(size_);
                if (inside(x, y)) Blend(px, py, colour);
            }
    }
    void Disc(float cx, float cy, float r, Colour c) {
        Fill([=](float x, float y) { return Sq(x - cx) + Sq(y - cy) <= r * r; }, c);
    }
    // `r` is the outer edge and the width grows inwards: r = 0.3 with width 0.04 covers distances
    // from 0.26 to 0.30.
    void Ring(float cx, float cy, float r, float width, Colour c) {
        Fill(
            [=](float x, float y) {
                float d = std::sqrt(Sq(x - cx) + Sq(y - cy));
                return d <= r && d >= r - width;
            },
            c);
    }
    void Box(float x0, float y0, float x1, float y1, Colour c) {
        Fill([=](float x, float y) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }, c);
    }
    // A line segment of the given thickness.
    void Line(float ax, float ay, float bx, float by, float width, Colour c) {
        Fill(
            [=](float x, float y) {
                float vx = bx - ax, vy = by - ay;
                // The nearest point of the segment, as a fraction from a to b. Clamping it rounds
                // the ends, which reach width / 2 beyond a and b. The two ends must differ,
                // because their squared distance is the divisor.
                float t =
                    std::clamp(((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy), 0.0f, 1.0f);
                return Sq(x - (ax + t * vx)) + Sq(y - (ay + t * vy)) <= Sq(width / 2);
            },
            c);
    }
    void Triangle(float ax, float ay, float bx, float by, float cx, float cy, Colour c) {
        Fill(
            [=](float x, float y) {
                // Tells by its sign on which side of an edge the point lies; zero means on the
                // edge.
                auto side = [&](float x0, float y0, float x1, float y1) {
                    return (x1 - x0) * (y - y0) - (y1 - y0) * (x - x0);
                };
                float d1 = side(ax, ay, bx, by), d2 = side(bx, by, cx, cy),
                      d3 = side(cx, cy, ax, ay);
                // A point is outside only when it has edges on both sides of it. Testing for mixed
                // signs makes the corners' winding irrelevant and counts the edges as inside.
                bool neg = d1 < 0 || d2 < 0 || d3<0, pos = d1> 0 || d2 > 0 || d3 > 0;
                return !(neg && pos);
            },
            c);
    }

    std::shared_ptr<engine::Texture2D> Texture() const {
        auto texture = std::make_shared<engine::Texture2D>(size_, size_, false);
        texture->SetPixels(size_, size_, rgba_);
        return texture;
    }

  private:
    static float Sq(float v) { return v * v; }
    // Lays a colour over the pixel in proportion to its alpha. The stored colour is already
    // weighted by alpha: kBack on an empty pixel gives red 255 * 0.08 * 0.75 = 15 and alpha 191. A
    // colour with alpha 1 replaces the pixel entirely.
    void Blend(int px, int py, Colour c) {
        std::uint8_t* p = &rgba_[static_cast<std::size_t>(py * size_ + px) * 4];
        float a = c.a, keep = 1.0f - a;
        for (int i = 0; i < 3; ++i)
            p[i] = static_cast<std::uint8_t>(std::lround(255.0f * c[i] * a + p[i] * keep));
        p[3] = static_cast<std::uint8_t>(std::lround(255.0f * a + p[3] * keep));
    }

    int size_;
    std::vector<std::uint8_t> rgba_;
};

// The one translucent colour of the set; the others are opaque.
const Colour kBack{0.08f, 0.08f, 0.1f, 0.75f};
const Colour kWhite{1.0f, 1.0f, 1.0f, 1.0f};
const Colour kGrey{0.55f, 0.55f, 0.55f, 1.0f};
const Colour kWarm{1.0f, 0.7f, 0.3f, 1.0f};
const Colour kRed{0.9f, 0.2f, 0.2f, 1.0f};
const Colour kGreen{0.3f, 0.9f, 0.4f, 1.0f};
const Colour kBlue{0.35f, 0.6f, 1.0f, 1.0f};

void Bulb(Canvas& c, Colour glass) {
    c.Disc(0.5f, 0.42f, 0.2f, glass);
    c.Box(0.42f, 0.6f, 0.58f, 0.72f, kGrey);
}

// Two discs joined by a box of the same width form a capsule from y = 0.22 to 0.6; the two lines
// are the stand and its foot.
void Microphone(Canvas& c, Colour body) {
    c.Disc(0.5f, 0.32f, 0.1f, body);
    c.Box(0.4f, 0.32f, 0.6f, 0.5f, body);
    c.Disc(0.5f, 0.5f, 0.1f, body);
    c.Line(0.5f, 0.62f, 0.5f, 0.74f, 0.05f, body);
    c.Line(0.38f, 0.76f, 0.62f, 0.76f, 0.05f, body);
}

// The pictures of the three action buttons; `ink` is white when enabled, grey when not.
void Release(Canvas& c, Colour ink) {
    c.Box(0.44f, 0.22f, 0.56f, 0.52f, ink);
    c.Triangle(0.3f, 0.5f, 0.7f, 0.5f, 0.5f, 0.72f, ink);
    c.Box(0.28f, 0.76f, 0.72f, 0.8f, ink);
}
void Sit(Canvas& c, Colour ink) {
    c.Box(0.3f, 0.2f, 0.38f, 0.8f, ink);  // back and rear leg
    c.Box(0.3f, 0.5f, 0.7f, 0.58f, ink);  // seat
    c.Box(0.62f, 0.5f, 0.7f, 0.8f, ink);  // front leg
}
void Drink(Canvas& c, Colour ink) {
    c.Box(0.3f, 0.3f, 0.62f, 0.76f, ink);
    c.Ring(0.66f, 0.5f, 0.13f, 0.05f, ink);
    c.Box(0.34f, 0.34f, 0.58f, 0.42f, kBack);  // the drink's surface
}

}  // namespace

std::shared_ptr<engine::Texture2D> MakeIcon(const std::string& name) {
    Canvas c(kIconSize);
    // Has to come first, since the opaque shapes are painted over it.
    c.Disc(0.5f, 0.5f, 0.48f, kBack);
    if (name == "icon_light_off") {
        Bulb(c, kGrey);
    } else if (name == "icon_light_warm") {
        c.Ring(0.5f, 0.42f, 0.3f, 0.04f, kWarm);
        Bulb(c, kWarm);
    } else if (name == "icon_light_white") {
        c.Ring(0.5f, 0.42f, 0.3f, 0.04f, kWhite);
        Bulb(c, kWhite);
    } else if (name == "icon_mic_off") {
        Microphone(c, kGrey);
        // Painted after the microphone so that the stroke crosses it.
        c.Line(0.25f, 0.25f, 0.75f, 0.75f, 0.07f, kRed);
    } else if (name == "icon_mic_near") {
        Microphone(c, kGreen);
        c.Ring(0.5f, 0.42f, 0.3f, 0.04f, kGreen);
    } else if (name == "icon_mic_world") {
        Microphone(c, kBlue);
        c.Ring(0.5f, 0.45f, 0.4f, 0.04f, kBlue);
        c.Ring(0.5f, 0.45f, 0.3f, 0.04f, kBlue);
    } else if (name == "icon_cam_fps") {
        c.Fill(
            [](float x, float y) {
                // An ellipse with half axes sqrt(0.09) = 0.3 across and sqrt(0.03) = 0.17 down:
                // the white of an eye.
                return (x - 0.5f) * (x - 0.5f) / 0.09f + (y - 0.5f) * (y - 0.5f) / 0.03f <= 1.0f;
            },
            kWhite);
        // The translucent disc darkens the white rather than cutting a hole: red becomes 15.3 +
        // 255 * 0.25 = 79, while alpha stays 255.
        c.Disc(0.5f, 0.5f, 0.1f, kBack);
    } else if (name == "icon_cam_tps") {
        c.Box(0.22f, 0.35f, 0.78f, 0.72f, kWhite);
        c.Box(0.38f, 0.27f, 0.56f, 0.35f, kWhite);
        c.Disc(0.5f, 0.54f, 0.12f, kBack);
    } else if (name == "icon_release") {
        Release(c, kWhite);
    } else if (name == "icon_release_dis") {
        Release(c, kGrey);
    } else if (name == "icon_sit") {
        Sit(c, kWhite);
    } else if (name == "icon_sit_dis") {
        Sit(c, kGrey);
    } else if (name == "icon_drink") {
        Drink(c, kWhite);
    } else if (name == "icon_drink_dis") {
        Drink(c, kGrey);
    } else {
        // A name added to kIconNames needs a branch above, or both WriteIcons and the fallback in
        // RegisterIcons end here.
        throw std::invalid_argument("no icon named \"" + name + "\"");
    }
    return c.Texture();
}

void WriteIcons(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "icon");
    for (const char* name : kIconNames) {
        const auto bytes = engine::Png::Encode(*MakeIcon(name));
        const auto path = folder / "icon" / (std::string(name) + ".png");
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // An empty encoding has to be caught separately: writing zero bytes leaves the stream good
        // and an empty file behind.
        if (bytes.empty() || !out) throw std::runtime_error("cannot write " + path.string());
    }
}

void RegisterIcons() {
    std::string dir = engine::Settings::Current().GetString("icons_dir");
    RegisterIcons(std::filesystem::path(dir.empty() ? HOLLOWFEN_ICONS_DIR : dir));
}

void RegisterIcons(const std::filesystem::path& folder) {
    std::string missing;
    for (const char* name : kIconNames) {
        const auto path = folder / "icon" / (std::string(name) + ".png");
        auto texture = std::make_shared<engine::Texture2D>(1, 1, false);
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        // The iterators read from the stream's buffer and leave the stream's state alone, so `in`
        // still tells whether the file was opened. An unopened file gives no bytes.
        std::string error = in ? "" : "not found";
        if (!in || !engine::Png::LoadImage(*texture, bytes, &error)) {
            missing += (missing.empty() ? "" : ", ") + std::string(name) + " (" + error + ")";
            texture = MakeIcon(name);
        }
        // Reached with either the decoded or the drawn texture, so a bad file costs a warning and
        // not a missing resource.
        engine::Resources::Register<engine::Texture2D>(std::string("icon/") + name, texture);
    }
    if (!missing.empty())
        engine::Log::Warning("Icons made in memory, not read from " + folder.string() + ": " +
                             missing);
}

}  // namespace hollowfen::scene
