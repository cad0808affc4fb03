/*
 * Checks how template XML becomes an element tree, how attributes and style sheets set its values,
 * and which input is refused with which message. Text goes through TemplateAsset::Read to an
 * asset, and Instantiate builds a tree from it; a TemplateLibrary does the same for files in a
 * folder and also resolves the style sheets they name. Rule values reach an element's resolved
 * style only when ResolveStyles runs, so it has to be called after Instantiate and again after a
 * style changes. Malformed content and bad names raise std::invalid_argument, a file that does not
 * exist std::runtime_error.
 */
#include "engine/ui/Template.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ui/Controls.h"
#include "engine/ui/StyleSheet.h"

using namespace engine;

namespace {

// The Template element itself becomes an unnamed VisualElement, so every dump starts with that
// line, even for an empty template.
std::string Dump(const char* xml) {
    auto tree = TemplateAsset::Read(xml)->Instantiate();
    return DumpTree(*tree);
}

// Returns the message of a refused template. A template that is read without error gives a text
// that matches none of the expected fragments, so its case fails; an exception of another type is
// not caught and fails the whole test.
std::string ErrorOf(const std::string& xml) {
    try {
        TemplateAsset::Read(xml);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(Templates, SnippetsBecomeTheTreesTheyDescribe) {
    struct Case {
        const char* xml;
        const char* dump;
    };
    // Repeated blanks and a repeated class in the class attribute leave one entry each, in the
    // order of first use. A dropdown without a selection prints no text, and children written
    // inside a ScrollView land in its container, named after the view with "-content" added.
    const std::vector<Case> cases = {
        {R"(<Template><VisualElement name="Root" class="screen  dark screen">
               <Label name="LayerName" text="位相名："/>
               <Button name="StartButton" text="Start"/>
             </VisualElement></Template>)",
         "VisualElement\n"
         "  VisualElement #Root .screen .dark\n"
         "    Label #LayerName \"位相名：\"\n"
         "    Button #StartButton \"Start\"\n"},
        // The controls, each with its own attributes; a dropdown shows its selected choice, a
        // scroll view holds its content container.
        {R"(<Template>
              <!-- comments and blanks between elements are not read -->
              <TextField name="NameField" value="Ann" max-length="8"/>
              <DropdownField name="Server" choices="https://a,https://b" index="1"/>
              <DropdownField name="AvatarList"/>
              <Slider name="SpeakerVolumeSlider" low-value="0" high-value="100" value="25"/>
              <ScrollView name="MessageLog"><Label text="row"/></ScrollView>
              <Image name="AvatarImage"/>
            </Template>)",
         "VisualElement\n"
         "  TextField #NameField \"Ann\"\n"
         "  DropdownField #Server \"https://b\"\n"
         "  DropdownField #AvatarList\n"
         "  Slider #SpeakerVolumeSlider\n"
         "  ScrollView #MessageLog\n"
         "    VisualElement #MessageLog-content\n"
         "      Label \"row\"\n"
         "  Image #AvatarImage\n"},
        {"<Template/>", "VisualElement\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Dump(c.xml), c.dump) << c.xml;
}

TEST(Templates, AttributesSetTheControlsAndTheInlineStyle) {
    auto tree = TemplateAsset::Read(R"(<Template>
        <TextField name="F" multiline="true" max-length="4"/>
        <DropdownField name="D" choices="高,低"/>
        <Slider name="S" low-value="0" high-value="100" value="250"/>
        <Button name="B" enabled="false" picking-mode="ignore"
                style="width: 50%; min-width: 0; margin: 1px 2px; flex-grow: 1; display: none;
                       color: rgba(255, 0, 0, 0.5); background-color: #0f08; rotate: 90deg;
                       translate: 0 -100%; white-space: normal; overflow: hidden"/>
      </Template>)")
                    ->Instantiate();
    auto field = tree->Q<TextField>("F");
    EXPECT_TRUE(field->multiline);
    EXPECT_EQ(field->maxLength, 4);
    auto dropdown = tree->Q<DropdownField>("D");
    EXPECT_EQ(dropdown->choices, (std::vector<std::string>{"高", "低"}));
    EXPECT_EQ(dropdown->index(), -1);  // no selection until one is made
    EXPECT_FALSE(dropdown->value().has_value());
    auto slider = tree->Q<Slider>("S");
    EXPECT_EQ(slider->highValue(), 100.0f);
    // The template asks for 250, and the range 0 to 100 holds it at 100 without an error; a range
    // with low-value above high-value is refused instead, as tested below.
    EXPECT_EQ(slider->value(), 100.0f);  // clamped into the range
    auto button = tree->Q<Button>("B");
    EXPECT_FALSE(button->enabledSelf());
    EXPECT_EQ(button->pickingMode, PickingMode::Ignore);
    const Style& s = button->style;
    EXPECT_EQ(s.width, Length::Percent(50));
    // A bare 0 needs no unit and is read as pixels.
    EXPECT_EQ(s.minWidth, Length::Pixels(0));
    // With two values the first sets the top and bottom margins and the second the left and right
    // ones.
    EXPECT_EQ(s.marginTop, Length::Pixels(1));
    EXPECT_EQ(s.marginLeft, Length::Pixels(2));
    EXPECT_EQ(s.flexGrow, 1.0f);
    EXPECT_EQ(s.display, DisplayStyle::None);
    // Colours in rgba count red, green and blue from 0 to 255 but alpha from 0 to 1, so 255
    // becomes 1 and 0.5 stays.
    EXPECT_EQ(*s.color, glm::vec4(1, 0, 0, 0.5f));
    // Each digit of a short hex colour is doubled: #0f08 is 00 ff 00 88, and hex 88 is 136, which
    // gives the alpha of 136 / 255.
    EXPECT_EQ(*s.backgroundColor, glm::vec4(0, 1, 0, 136.0f / 255.0f));
    EXPECT_EQ(s.rotate, 90.0f);
    EXPECT_EQ(s.translate, (Translate{Length::Pixels(0), Length::Percent(-100)}));
    EXPECT_EQ(s.whiteSpace, WhiteSpace::Normal);
    EXPECT_EQ(s.overflow, Overflow::Hidden);
    // A property the style attribute does not name stays unset rather than 0, which leaves it open
    // to style sheet rules.
    EXPECT_FALSE(s.height.isSet());
}

TEST(Templates, BadTemplatesAreRefusedWithWhatIsWrong) {
    std::string deep = "<Template>";
    // One level more than the limit, with the closing tags written too, so the depth and not
    // broken XML is what gets refused.
    for (int i = 0; i < TemplateAsset::kMaxDepth + 1; ++i) deep += "<VisualElement>";
    for (int i = 0; i < TemplateAsset::kMaxDepth + 1; ++i) deep += "</VisualElement>";
    deep += "</Template>";
    std::string many = "<Template>";
    // The <= makes one label more than kMaxElements, the smallest count of labels that must fail.
    for (int i = 0; i <= TemplateAsset::kMaxElements; ++i) many += "<Label/>";
    many += "</Template>";
    // The blanks alone reach the byte limit, and the Template tags around them push the text over
    // it.
    std::string large = "<Template>" + std::string(TemplateAsset::kMaxBytes, ' ') + "</Template>";
    // The text is a std::string here because the last three cases are built at run time. The error
    // is only a fragment, searched for anywhere in the message.
    struct Case {
        std::string xml;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"<Template><Label text='a'>", "not well-formed XML"},
        {"", "not well-formed XML"},
        {"<Screen/>", "top element must be <Template>"},
        {"<Template><Canvas/></Template>", "unknown element type <Canvas>"},
        {"<Template><Label txt='a'/></Template>", "unknown attribute txt of <Label>"},
        {"<Template><VisualElement text='a'/></Template>", "unknown attribute text"},
        {"<Template><VisualElement name='X' style='width: wide'/></Template>",
         "VisualElement#X: style property width: \"wide\" is not a length"},
        {"<Template><VisualElement style='colour: red'/></Template>",
         "unknown style property \"colour\""},
        {"<Template><VisualElement style='display'/></Template>", "without ':'"},
        {"<Template><VisualElement style='font-size: 0'/></Template>", "outside 0..1000"},
        {"<Template><VisualElement style='flex-grow: -1'/></Template>", "negative"},
        {"<Template><VisualElement style='color: #12'/></Template>", "3, 4, 6 or 8 hex digits"},
        {"<Template><VisualElement style='width: nan'/></Template>", "not a length"},
        {"<Template><Button enabled='yes'/></Template>", "enabled must be true or false"},
        {"<Template><Slider low-value='5' high-value='1'/></Template>", "low-value is above"},
        {"<Template><Slider value='x'/></Template>", "value is not a number"},
        {"<Template><DropdownField choices='a' index='1'/></Template>", "outside the choices"},
        {"<Template><TextField max-length='-5'/></Template>", "max-length is not a whole"},
        {"<Template><Label>hi</Label></Template>", "use the text attribute"},
        {"<Template><Style src='a.uss'/></Template>", "outside a template library"},
        {deep, "nested deeper than 64"},
        {many, "more than 10000 elements"},
        {large, "larger than"},
    };
    // The streamed part is evaluated only when the check fails, so the template is normally read
    // once; the cut to 80 characters keeps the large cases from flooding the output.
    for (const auto& c : cases)
        EXPECT_NE(ErrorOf(c.xml).find(c.error), std::string::npos)
            << c.xml.substr(0, 80) << " -> " << ErrorOf(c.xml);
}

class TemplateFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name make the folder its own, so test processes running
        // side by side do not delete each other's files.
        dir = std::filesystem::temp_directory_path() /
              ("ui_templates_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    void Write(const std::string& name, const std::string& content) {
        // The temporary stream is closed at the end of this statement, so the content is on file
        // before a library reads it. Binary mode keeps line feeds as written, on every platform.
        std::ofstream(dir / name, std::ios::binary) << content;
    }
    std::filesystem::path dir;
};

TEST_F(TemplateFolder, TemplatesLoadByNameWithTheirStyleSheets) {
    // Heading is matched by three of these rules, Label with 10, .title with 20 and #Heading with
    // 30, and has 40 inline. Big matches .title.big whatever the order of its classes in the
    // template.
    Write("common.uss", R"(
        /* the screens' shared look */
        Label { font-size: 10px; color: white; }
        .title { font-size: 20px; }
        .title.big, #Heading { font-size: 30px; }
        .row { flex-direction: row; }
    )");
    Write("Screen.xml", R"(<Template><Style src="common.uss"/>
        <VisualElement name="Root" class="row" style="color: #00ff00">
          <Label name="Plain" text="a"/>
          <Label name="Title" class="title" text="b"/>
          <Label name="Big" class="big title" text="c"/>
          <Label name="Heading" class="title" text="d" style="font-size: 40px"/>
          <VisualElement name="Box"><Label name="Inner" class="inherit-me" text="e"/></VisualElement>
        </VisualElement></Template>)");
    TemplateLibrary library(dir);
    auto asset = library.Load("Screen");
    // Both loads return the same shared asset; each Instantiate call makes a tree from it.
    EXPECT_EQ(library.Load("Screen"), asset);  // read once
    auto tree = asset->Instantiate();
    // resolvedStyle holds the outcome of rules and inheritance only after this pass.
    ResolveStyles(*tree);
    // Q must find the name, since its result is used without a check; a misspelt name here would
    // crash the test instead of failing it.
    auto size = [&](const char* name) { return tree->Q(name)->resolvedStyle().fontSize; };
    EXPECT_EQ(size("Plain"), 10.0f);    // type rule
    EXPECT_EQ(size("Title"), 20.0f);    // a class beats a type
    EXPECT_EQ(size("Big"), 30.0f);      // two classes beat one
    EXPECT_EQ(size("Heading"), 40.0f);  // the inline style beats every rule
    EXPECT_EQ(tree->Q("Root")->resolvedStyle().flexDirection, FlexDirection::Row);
    EXPECT_EQ(tree->Q("Title")->resolvedStyle().color, glm::vec4(1, 1, 1, 1));
    // Inherited from the root's inline colour where no rule sets it; a Label rule does.
    EXPECT_EQ(tree->Q("Box")->resolvedStyle().color, glm::vec4(0, 1, 0, 1));
    // A rule that matches the element itself beats a value inherited from above, even an inline
    // one: Inner is white although Root is green.
    EXPECT_EQ(tree->Q("Inner")->resolvedStyle().color, glm::vec4(1, 1, 1, 1));

    // Unsetting an inline value gives the rules back their say.
    tree->Q("Heading")->style.fontSize.reset();
    // Resolving again is what brings the change into effect. The size falls to 30 from #Heading,
    // not to 20 from .title, because a name beats a class.
    ResolveStyles(*tree);
    EXPECT_EQ(size("Heading"), 30.0f);
}

TEST_F(TemplateFolder, NamesFilesAndContentAreChecked) {
    // The Label before the Canvas is valid, so the expected message shows that the path in an
    // error names the element at fault.
    Write("Broken.xml", "<Template><Label text='a'/><Canvas/></Template>");
    Write("BadSheet.xml", "<Template><Style src='bad.uss'/></Template>");
    Write("bad.uss", ".a { color: red; }\n\n.b { width: 10; height: tall; }\n");
    Write("Unclosed.xml", "<Template><Style src='open.uss'/></Template>");
    Write("open.uss", ".a { color: red;");
    TemplateLibrary library(dir);
    struct Case {
        const char* name;
        const char* error;
    };
    // The first three names are refused as names: a name with a path in it must not lead out of
    // the library's folder, and an empty one names no file. The others name files that exist, and
    // the message carries the file at fault, which for BadSheet is the style sheet and not the
    // template.
    const std::vector<Case> invalid = {
        {"../Screen", "not a plain file name"},
        {"/etc/passwd", "not a plain file name"},
        {"", "not a plain file name"},
        {"Broken", "Broken.xml: template: Template/Canvas: unknown element type <Canvas>"},
        {"BadSheet", "bad.uss: style sheet line 3: style property height: \"tall\""},
        {"Unclosed", "never closed"},
    };
    for (const auto& c : invalid) {
        try {
            library.Load(c.name);
            // Reached only if the load succeeds; it records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << c.name << " loaded";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    // A file that is not there is a different kind of error from bad content: std::runtime_error
    // and std::invalid_argument share only std::exception, so neither handler catches the other.
    EXPECT_THROW(library.Load("Missing"), std::runtime_error);
}

TEST(StyleSheets, SelectorsAndRulesThatAreNotUnderstoodAreRefused) {
    // Selectors that relate two elements, by a blank or by >, are refused rather than ignored, as
    // a rule applied to the wrong elements would be hard to notice. The unfinished inputs each
    // stop at a different place: in the block, before it, and inside a comment.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {".a .b { color: red; }", "only one type, #name and .classes"},
        {".a > .b { color: red; }", "only one type"},
        {"{ color: red; }", "empty selector"},
        {".a { color: red; } }", "'}' without a rule"},
        {".a { color: red; ", "never closed"},
        {".a", "selector without a rule block"},
        {".a { color: red; /* open", "comment never closed"},
        {". { color: red; }", "expected a class name"},
    };
    for (const auto& [text, error] : cases) {
        try {
            StyleSheet::Parse(text);
            ADD_FAILURE() << text << " parsed";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(error), std::string::npos)
                << text << " -> " << e.what();
        }
    }
    // Blanks only, one byte over the limit, so the size is the one thing to refuse.
    EXPECT_THROW(StyleSheet::Parse(std::string(StyleSheet::kMaxBytes + 1, ' ')),
                 std::invalid_argument);
    // A type, class and name may be joined in one selector, and a comma lists several for the same
    // block. The last declaration needs no semicolon, and opacity 2 is clamped to 1 rather than
    // refused.
    EXPECT_EQ(StyleSheet::Parse("Button.x#Y, * { opacity: 2 }")->rules().at(0).style.opacity, 1.0f);
}

}  // namespace
