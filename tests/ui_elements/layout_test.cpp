/*
 * Checks text measuring, flex layout and hit testing on a panel of 400 × 300 units against sizes
 * worked out by hand. Templates are read from XML strings, instantiated and attached to the
 * panel's visual tree, and an explicit Layout call then places them, as no frame loop runs here.
 * Results are read as a dump of rectangles, as an element's own layout and world bounds, or as the
 * element picked at a point. Changes to styles, scale or scrolling show in the rectangles after
 * the next Layout, so the tests lay out again before they look.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/Camera.h"
#include "engine/ui/Controls.h"
#include "engine/ui/Panel.h"
#include "engine/ui/Template.h"
#include "engine/ui/Text.h"

using namespace engine;

namespace {

// IPA Gothic is monospaced: a Latin letter is half an em wide, a Japanese character one em, and a
// line is one em high, so the sizes below can be worked out by hand.
class Layout : public ::testing::Test {
  protected:
    // The panel member is built before this runs, yet the percent sizes below come out against 400
    // × 300, so the panel has to take the resolution at layout.
    void SetUp() override { Screen::SetResolution(400, 300); }
    // The resolution outlives the fixture, so 1920 × 1080 is put back for tests that run later in
    // the same process.
    void TearDown() override { Screen::SetResolution(1920, 1080); }

    // Puts a template on the panel as a document root would be, lays it out, and dumps it.
    std::shared_ptr<VisualElement> Show(const char* xml) {
        auto tree = TemplateAsset::Read(xml)->Instantiate();
        // Absolute with all four offsets at 0, the root fills the panel, so a child's width of 50%
        // comes to 200 of the 400 units.
        tree->style.position = Position::Absolute;
        tree->style.left = tree->style.top = tree->style.right = tree->style.bottom =
            Length::Pixels(0);
        panel.visualTree()->Add(tree);
        panel.Layout();
        return tree;
    }
    // Gives the children's lines only, without one for the root. The tree is taken off the panel
    // afterwards, so the cases of a table never lie on the panel together.
    std::string Dumped(const char* xml) {
        auto tree = Show(xml);
        std::string out;
        // With true the dump adds each rectangle as [x y width height], with x and y counted from
        // the parent, not from the panel.
        for (const auto& child : tree->Children()) out += DumpTree(*child, true);
        tree->RemoveFromHierarchy();
        return out;
    }
    // gtest builds a new fixture object for each test, so a scale set in one test does not reach
    // the next.
    Panel panel;
};

TEST_F(Layout, TextIsMeasuredOnTheRealFont) {
    const Font& font = *panel.font();
    EXPECT_FLOAT_EQ(font.MeasureWidth("abc", 20), 30.0f);
    EXPECT_FLOAT_EQ(font.MeasureWidth("あいう", 20), 60.0f);
    EXPECT_FLOAT_EQ(font.LineHeight(20), 20.0f);
    // A width of -1 sets no limit: only a line feed in the text then starts a new line.
    struct Case {
        const char* text;
        float width;
        std::vector<std::string> lines;
    };
    // At size 20 a Latin letter takes 10 and a Japanese one 20. "hello world" needs 110 of 100, so
    // the line breaks after "hello " and keeps the blank, while "world foo" takes 90. In the
    // fourth case "位相名：" takes 80 of 90, and "Free camp" takes exactly 90, which still fits. A
    // single word that is too wide is not cut.
    const std::vector<Case> cases = {
        {"hello world foo", 100, {"hello ", "world foo"}},
        {"hello world foo", -1, {"hello world foo"}},
        {"あいうえおかきくけこ", 100, {"あいうえお", "かきくけこ"}},  // breaks between any two
        {"位相名：Free camp", 90, {"位相名：", "Free camp"}},
        {"abcdefghijklmnop", 50, {"abcdefghijklmnop"}},  // one word wider than the line
        {"one\ntwo", -1, {"one", "two"}},
        {"", 100, {""}},
    };
    for (const auto& c : cases) {
        TextLayout t = font.Layout(c.text, 20, c.width);
        std::vector<std::string> lines;
        for (const auto& l : t.lines) lines.push_back(l.text);
        EXPECT_EQ(lines, c.lines) << c.text;
        // The height counts the lines after wrapping: two lines give 40, and empty text still has
        // one line, so 20.
        EXPECT_FLOAT_EQ(t.height, 20.0f * static_cast<float>(c.lines.size())) << c.text;
    }
}

TEST_F(Layout, SnippetsGetTheRectanglesOfTheFlexSubset) {
    // The dump is compared as a whole string, so a changed indent, order or rounding fails a case
    // just as a wrong size does.
    struct Case {
        const char* what;
        const char* xml;
        const char* dump;
    };
    // In the first case padding leaves 180 × 80: B starts at 10 + 5 = 15, and C grows into 80 - 25
    // = 55. In the row, 300 - 30 - 50 leaves 220 to the growing element. An absolute child with
    // right 10% and width 20 starts at 100 - 10 - 20 = 70, measured from the outer edge, not
    // inside the padding. The wrapped label holds ten characters of 10 in a width of 50, which
    // makes two lines, 20 high.
    const std::vector<Case> cases = {
        {"column: fixed sizes, padding, margins, grow",
         R"(<Template><VisualElement name="A" style="width: 200px; height: 100px; padding: 10px">
              <VisualElement name="B" style="height: 20px; margin-top: 5px"/>
              <VisualElement name="C" style="flex-grow: 1"/>
            </VisualElement></Template>)",
         "VisualElement #A [0 0 200 100]\n"
         "  VisualElement #B [10 15 180 20]\n"
         "  VisualElement #C [10 35 180 55]\n"},
        {"row: text sized by the font, grow, stretch across",
         R"(<Template><VisualElement style="flex-direction: row; width: 300px; height: 40px">
              <Label text="abc" style="font-size: 20px"/>
              <VisualElement style="flex-grow: 1"/>
              <Button text="あい" style="font-size: 20px; width: 50px"/>
            </VisualElement></Template>)",
         "VisualElement [0 0 300 40]\n"
         "  Label \"abc\" [0 0 30 40]\n"
         "  VisualElement [30 0 220 40]\n"
         "  Button \"あい\" [250 0 50 40]\n"},
        {"percent lengths, align-self, min size",
         R"(<Template><VisualElement style="width: 50%; height: 100px">
              <VisualElement style="width: 25%; height: 10%; align-self: center"/>
              <Label text="ab" style="font-size: 10px; align-self: flex-end; min-height: 30px"/>
              <Label text="ab" style="font-size: 10px; align-self: flex-start"/>
            </VisualElement></Template>)",
         "VisualElement [0 0 200 100]\n"
         "  VisualElement [75 0 50 10]\n"
         "  Label \"ab\" [190 10 10 30]\n"
         "  Label \"ab\" [0 40 10 10]\n"},
        {"absolute children take no room",
         R"(<Template><VisualElement style="width: 100px; height: 100px; padding: 5px">
              <VisualElement style="position: absolute; left: 10px; top: 20px; width: 30px; height: 5px"/>
              <VisualElement style="position: absolute; right: 10%; bottom: 0; width: 20px; height: 20px"/>
              <VisualElement style="position: absolute; left: 0; top: 0; right: 0; bottom: 0"/>
              <VisualElement style="height: 10px"/>
            </VisualElement></Template>)",
         "VisualElement [0 0 100 100]\n"
         "  VisualElement [10 20 30 5]\n"
         "  VisualElement [70 80 20 20]\n"
         "  VisualElement [0 0 100 100]\n"
         "  VisualElement [5 5 90 10]\n"},
        {"white-space normal wraps at the width the row leaves; min-width 0 lets it shrink",
         R"(<Template><VisualElement style="flex-direction: row; width: 100px">
              <VisualElement style="width: 50px; height: 50px; flex-shrink: 0"/>
              <VisualElement style="flex-grow: 1; min-width: 0">
                <Label text="あいうえおかきくけこ" style="font-size: 10px; white-space: normal"/>
              </VisualElement>
            </VisualElement></Template>)",
         "VisualElement [0 0 100 50]\n"
         "  VisualElement [0 0 50 50]\n"
         "  VisualElement [50 0 50 50]\n"
         "    Label \"あいうえおかきくけこ\" [0 0 50 20]\n"},
        {"a row is as high as its wrapped text",
         R"(<Template><VisualElement style="flex-direction: row; width: 100px">
              <VisualElement style="width: 50px; height: 10px; flex-shrink: 0; align-self: flex-start"/>
              <VisualElement style="flex-grow: 1; min-width: 0">
                <Label text="あいうえおかきくけこ" style="font-size: 10px; white-space: normal"/>
              </VisualElement>
            </VisualElement></Template>)",
         "VisualElement [0 0 100 20]\n"
         "  VisualElement [0 0 50 10]\n"
         "  VisualElement [50 0 50 20]\n"
         "    Label \"あいうえおかきくけこ\" [0 0 50 20]\n"},
        {"display none takes no room, hidden keeps it",
         R"(<Template><VisualElement style="width: 100px">
              <VisualElement style="height: 10px; display: none"/>
              <VisualElement style="height: 10px; visibility: hidden"/>
              <VisualElement style="height: 10px"/>
            </VisualElement></Template>)",
         "VisualElement [0 0 100 20]\n"
         "  VisualElement [0 0 0 0]\n"
         "  VisualElement [0 0 100 10]\n"
         "  VisualElement [0 10 100 10]\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Dumped(c.xml), c.dump) << c.what;
}

// The tag sits in a box at (10, 20) and is stretched to its width of 40. Its translation is a
// share of its own size: -50% of 40 is -20 and -100% of 12 is -12, so the world bounds start at
// (-10, 8) while the layout rectangle stays at (0, 0).
TEST_F(Layout, WorldBoundsAddTranslationsAndFontSizeChangesAreReal) {
    auto tree = Show(R"(<Template>
        <VisualElement name="Box" style="margin-left: 10px; margin-top: 20px; width: 40px; height: 40px">
          <Label name="Tag" text="Ann" style="font-size: 12px; translate: -50% -100%"/>
        </VisualElement></Template>)");
    auto tag = tree->Q<Label>("Tag");
    EXPECT_EQ(tag->layout(), (Rect{0, 0, 40, 12}));
    EXPECT_EQ(tag->worldBound(), (Rect{-10, 8, 40, 12}));
    tag->style.fontSize = 20.0f;
    // Without this the tag would still be stretched to 40, and the new text width, three letters
    // of 10, would not show.
    tag->style.alignSelf = Align::FlexStart;
    panel.Layout();
    EXPECT_EQ(tag->layout(), (Rect{0, 0, 30, 20}));

    // A panel scale of 2 halves the panel's size in units.
    panel.SetScale(2.0f);
    tree->Q("Box")->style.width = Length::Percent(100);
    panel.Layout();
    // 400 pixels at scale 2 are 200 units, and the box takes 100% of them; its left margin of 10
    // is not subtracted.
    EXPECT_EQ(tree->Q("Box")->layout().width, 200.0f);
    // Screen y runs up from the bottom, so y = 300 is the panel's top edge, 0; x is divided by the
    // scale, 100 / 2 = 50.
    EXPECT_EQ(panel.ScreenToPanel({100, 300}), Vector2(50, 0));
}

TEST_F(Layout, PickingFindsTheTopMostPickableElement) {
    // Over covers Under completely and comes later, so Under can be picked only because Over
    // ignores picks itself; its child Corner still takes them. NoneBox would cover the same square
    // if display none did not keep it out of picking.
    auto tree = Show(R"(<Template>
        <VisualElement name="Under" style="position: absolute; width: 100px; height: 100px">
          <Button name="Disabled" enabled="false" style="width: 50px; height: 50px"/>
          <Button name="Hidden" style="width: 50px; height: 20px; visibility: hidden"/>
        </VisualElement>
        <VisualElement name="Over" picking-mode="ignore"
                       style="position: absolute; width: 100px; height: 100px">
          <Button name="Corner" style="position: absolute; left: 80px; top: 80px; width: 40px; height: 40px"/>
          <VisualElement name="NoneBox" style="display: none; width: 100px; height: 100px"/>
        </VisualElement>
        <ScrollView name="Log" style="position: absolute; left: 200px; width: 100px; height: 50px">
          <Label name="Row0" text="a" style="height: 40px"/>
          <Label name="Row1" text="b" style="height: 40px"/>
        </ScrollView>
      </Template>)");
    struct Case {
        Vector2 point;
        const char* picked;  // "" for none
    };
    // Disabled fills y 0 to 50 and Hidden 50 to 70, so both first points lie on a button that must
    // not answer. Row1 fills y 40 to 80, but the view ends at 50: y = 45 finds it and y = 60 does
    // not.
    const std::vector<Case> cases = {
        {{10, 10}, "Under"},     // the disabled button is passed over
        {{10, 60}, "Under"},     // the hidden button below the disabled one keeps its room only
        {{90, 90}, "Corner"},    // the later sibling lies above
        {{110, 110}, "Corner"},  // outside its parent, which does not clip
        {{150, 150}, ""},        // nothing there: the roots do not take picks
        {{210, 10}, "Row0"},    {{210, 45}, "Row1"},
        {{210, 60}, ""},  // Row1 reaches below the view, which clips it
    };
    for (const auto& c : cases) {
        VisualElement* hit = panel.Pick(c.point);
        // Pick returns null where nothing takes the point; the empty name stands for that in the
        // table.
        std::string name = hit ? hit->name : "";
        EXPECT_EQ(name, c.picked) << c.point.x << "," << c.point.y;
    }
    // Scrolled to the second row, the view shows it where the first one was.
    auto log = tree->Q<ScrollView>("Log");
    // The rows are 80 high in a view of 50, so Row1's lower edge meets the view's at offset 80 -
    // 50 = 30. The offset is set at once, but the rows move only at the next Layout, to 40 - 30 =
    // 10 for Row1.
    log->ScrollTo(*tree->Q("Row1"));
    EXPECT_EQ(log->scrollOffset.y, 30.0f);
    panel.Layout();
    EXPECT_EQ(panel.Pick({210, 15})->name, "Row1");
    EXPECT_EQ(tree->Q("Row1")->worldBound().y, 10.0f);
    // A direct write is not limited when it is made; Layout brings it back to 30, the furthest
    // offset this content allows.
    log->scrollOffset.y = 1000;  // kept within the content at layout
    panel.Layout();
    EXPECT_EQ(log->scrollOffset.y, 30.0f);
}

}  // namespace
