// The play screen's chat log and chat commands: rows, their fading and the 20-row cap, the two
// local commands and what goes to the room, and two clients seeing each other's lines.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <locale>

#include "actors/ITarnAvatarBase.h"
#include "actors/TarnItemBonfire.h"
#include "engine/Camera.h"
#include "engine/Time.h"
#include "protocol/ILocationHub.h"
#include "screens_env.h"
#include "session_access.h"
#include "ui/TarnUI.h"

namespace {

using namespace hollowfen::test;
using Access = TarnSystem::TarnAvatarsManagerTestAccess;
namespace Ids = TarnShared::Location::MethodIds;

class FakeAvatar : public engine::Component, public TarnSystem::ITarnAvatarBase {
  public:
    std::string playerName;
    bool local = false;
    std::shared_ptr<engine::Texture2D> image;
    std::optional<std::string> GetPlayerName() override { return playerName; }
    bool IsLocalPlayer() override { return local; }
    std::shared_ptr<engine::Texture2D> GetAvatarImage() override { return image; }
};

engine::GameObject* Sender(const std::string& name, bool local = false) {
    engine::GameObject* object = engine::GameObject::Create(name);
    auto* avatar = object->AddComponent<FakeAvatar>();
    avatar->playerName = name;
    avatar->local = local;
    avatar->image = std::make_shared<engine::Texture2D>(2, 2, false);
    return object;
}

// The name and message labels of a row.
std::shared_ptr<engine::Label> NameOf(engine::VisualElement& row) {
    return row.Q<engine::Label>({}, "player-name");
}
std::shared_ptr<engine::Label> TextOf(engine::VisualElement& row) {
    return row.Q<engine::Label>({}, "message-text");
}

class Chat : public ScreensTest {
  protected:
    engine::VisualElement& Log() {
        return *Play<engine::ScrollView>("MessageLog")->contentContainer();
    }
    // The rows in the log are exactly the records, in order.
    void ExpectRowsMatchRecords() {
        ASSERT_EQ(Log().childCount(), static_cast<int>(play->Messages().size()));
        for (int i = 0; i < Log().childCount(); ++i)
            EXPECT_EQ(Log().ElementAt(i), play->Messages()[static_cast<std::size_t>(i)].Element);
    }
};

TEST_F(Chat, RowsShowTheSenderAndOnlyAvatarsSpeak) {
    // The top screen is displayed: lines still go into the play screen's log.
    ASSERT_TRUE(Displayed("TopUI"));
    controller->OnRecieveMessage(Sender("Ann", true), "こんばんは");
    ShowPlay();
    controller->OnRecieveMessage(Sender("Bob"), "hello");
    controller->OnRecieveMessage(nullptr, "from nobody");
    controller->OnRecieveMessage(engine::GameObject::Create("Rock"), "from a rock");
    ASSERT_EQ(play->Messages().size(), 2u);
    ExpectRowsMatchRecords();

    engine::VisualElement& first = *Log().ElementAt(0);
    EXPECT_EQ(first.style.flexDirection.value(), engine::FlexDirection::Row);
    EXPECT_EQ(NameOf(first)->text, "Ann");
    EXPECT_EQ(TextOf(first)->text, "こんばんは");
    EXPECT_EQ(*NameOf(first)->style.color, glm::vec4(0, 1, 1, 1));
    EXPECT_EQ(*NameOf(*Log().ElementAt(1))->style.color,
              glm::vec4(1.0f, 0.92156863f, 0.015686275f, 1.0f));
    EXPECT_EQ(TextOf(first)->style.whiteSpace.value(), engine::WhiteSpace::Normal);
    // Thumbnail: 2 x 12 + 10 pixels with rounded corners.
    const auto& thumb = first.ElementAt(0);
    EXPECT_EQ(thumb->style.width.value(), engine::Length::Pixels(34));
    EXPECT_EQ(thumb->style.borderTopLeftRadius.value(), 5.0f);
    EXPECT_NE(thumb->style.backgroundImage.value(), nullptr);

    // After the font-size command new rows are larger; older ones keep their size.
    Say("cmd> set fontsize 20", true);
    EXPECT_EQ(Play<engine::TextField>("MessageField")->value(), "");
    controller->OnRecieveMessage(Sender("Cy"), "bigger");
    const auto& big = Log().ElementAt(2);
    EXPECT_EQ(big->ElementAt(0)->style.width.value(), engine::Length::Pixels(50));
    EXPECT_EQ(*TextOf(*big)->style.fontSize, 20.0f);
    EXPECT_EQ(*TextOf(first)->style.fontSize, 12.0f);
    EXPECT_EQ(TarnSystem::TarnUI::getInstance()->GetFontSize(), 20.0f);
    EXPECT_EQ(Play("SendButton")->style.width.value(), engine::Length::Pixels(56));
    EXPECT_EQ(*Play("LayerName")->style.fontSize, 18.0f);
}

TEST_F(Chat, TheFieldStaysAboveTheSoftKeyboard) {
    ShowPlay();
    auto field = Play("MessageField");
    const float screen = static_cast<float>(engine::Screen::height());
    EXPECT_GT(field->worldBound().yMax(), screen - 100.0f);
    env().device().keyboardInset = 600;
    Frames(3);
    EXPECT_LE(field->worldBound().yMax(), screen - 600.0f);
    EXPECT_GT(field->worldBound().yMax(), screen - 700.0f);
    env().device().keyboardInset = 0;
    Frames(3);
    EXPECT_GT(field->worldBound().yMax(), screen - 100.0f);
}

TEST_F(Chat, RowsFadeAfterTenSecondsGoAfterNinetyAndTwentyAreKept) {
    ShowPlay();
    controller->OnRecieveMessage(Sender("Ann"), "first");
    const float created = play->Messages().front().CreatedTime;
    auto opacityAt = [&](double age) {
        // Frames up to that age, then the tick at exactly that moment.
        EXPECT_TRUE(loop().RunUntil([&] { return engine::Time::time() >= created + age - 0.01; },
                                    2000, 0.25f));
        play->RemoveExpiredMessages();
        return play->Messages().empty() ? -1.0f
                                        : play->Messages().front().Element->style.opacity.value();
    };
    // A new row is fully opaque until its first tick.
    EXPECT_EQ(play->Messages().front().Element->style.opacity.value(), 1.0f);
    EXPECT_NEAR(opacityAt(10.0), 1.0f, 0.01f);
    EXPECT_NEAR(opacityAt(50.0), 0.5f, 0.01f);
    EXPECT_GT(opacityAt(89.5), 0.0f);
    // The screen's own tick, every second, removes it once it is 90 s old.
    EXPECT_TRUE(loop().RunUntil([&] { return play->Messages().empty(); }, 200, 0.25f));
    EXPECT_GE(engine::Time::time() - created, 90.0);
    EXPECT_LT(engine::Time::time() - created, 91.5);
    EXPECT_EQ(Log().childCount(), 0);

    // The 21st row pushes the oldest out at once.
    for (int i = 0; i < 25; ++i) {
        controller->OnRecieveMessage(Sender("P" + std::to_string(i)), "m" + std::to_string(i));
        EXPECT_LE(Log().childCount(), 20);
    }
    ExpectRowsMatchRecords();
    EXPECT_EQ(Log().childCount(), 20);
    EXPECT_EQ(TextOf(*Log().ElementAt(0))->text, "m5");
    EXPECT_EQ(TextOf(*Log().ElementAt(19))->text, "m24");
    // Scrolled to the newest after the next layout.
    Frames(2);
    auto view = Play<engine::ScrollView>("MessageLog");
    EXPECT_GT(view->scrollOffset.y, 0.0f);
}

TEST_F(Chat, CommandsAreHandledHereAndEverythingElseGoesToTheRoom) {
    EnterRoom();
    auto field = Play<engine::TextField>("MessageField");
    auto* bonfire =
        engine::GameObject::Find("Bonfire")->GetComponent<TarnSystem::TarnItemBonfire>();
    struct Case {
        std::string typed;
        bool enter;
        std::optional<std::string> sent;  // the chat line the room receives
        float fontSize;                   // the screen's font size afterwards
        std::optional<float> stoke;       // the flame size applied and sent
        std::string left;                 // the field afterwards
    };
    const Case cases[] = {
        {"cmd> set fontsize 100", true, {}, 50.0f, {}, ""},
        {"cmd> set fontsize 4", false, {}, 8.0f, {}, ""},
        {"cmd> set fontsize 20 ", true, {}, 20.0f, {}, ""},
        {"cmd> set fontsize abc", true, {}, 20.0f, {}, ""},
        // Not numbers of any size: refused, so nothing reaches every layout or the room.
        {"cmd> set fontsize nan", true, {}, 20.0f, {}, ""},
        {"cmd> set fontsize inf", false, {}, 20.0f, {}, ""},
        {"CMD> SET FLAMESIZE 0.7", true, {}, 20.0f, 0.5f, ""},
        {"cmd> set flamesize 0.25", false, {}, 20.0f, 0.25f, ""},
        {"cmd> set flamesize -nan", true, {}, 20.0f, {}, ""},
        {"cmd> set flamesize 1e99", true, {}, 20.0f, {}, ""},
        {"cmd> set flamesize 0,3", true, {}, 20.0f, {}, ""},
        {"cmd> set fontsize20", true, "cmd> set fontsize20", 20.0f, {}, ""},
        {"  cmd> set fontsize 30", true, "cmd> set fontsize 30", 20.0f, {}, ""},
        {" hello ", false, " hello ", 20.0f, {}, ""},
        {" hello ", true, "hello", 20.0f, {}, ""},
        {"\u3000こんばんは\u3000", true, "こんばんは", 20.0f, {}, ""},
        {"   ", false, {}, 20.0f, {}, "   "},
        {"   ", true, {}, 20.0f, {}, "   "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        field->SetValueWithoutNotify("");
        const std::size_t chats = env().SentCount(Ids::SendMessageAsync);
        const std::size_t stokes = env().SentCount(Ids::StokeAsync);
        Say(c.typed, c.enter);
        if (c.sent) {
            ASSERT_TRUE(
                env().RunUntil([&] { return env().SentCount(Ids::SendMessageAsync) > chats; }));
            EXPECT_EQ(env().Sent<std::optional<std::string>>(Ids::SendMessageAsync).back(), c.sent);
        }
        if (c.stoke) {
            ASSERT_TRUE(env().RunUntil([&] { return env().SentCount(Ids::StokeAsync) > stokes; }));
            EXPECT_FLOAT_EQ(env().Sent<float>(Ids::StokeAsync).back(), *c.stoke);
            EXPECT_NEAR(bonfire->GetFlameSize(), *c.stoke, 0.01f);
        }
        Frames(3);
        EXPECT_EQ(env().SentCount(Ids::SendMessageAsync), chats + (c.sent ? 1 : 0));
        EXPECT_EQ(env().SentCount(Ids::StokeAsync), stokes + (c.stoke ? 1 : 0));
        EXPECT_EQ(play->GetChatFontSize(), c.fontSize);
        EXPECT_EQ(field->value(), c.left);
    }
    // The button gives the field the focus back; Enter does not set it again.
    Say("again", false);
    EXPECT_TRUE(field->focused());
}

// Decimals written with a comma, as German and French write them.
class CommaDecimals : public std::numpunct<char> {
  protected:
    char do_decimal_point() const override { return ','; }
};

TEST_F(Chat, CommandNumbersReadTheSameInEveryLocale) {
    // The program's locale, and the C library's too when the machine has such a locale.
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8"})
        if (std::setlocale(LC_ALL, name)) break;
    EXPECT_TRUE(play->Command("cmd> set fontsize 20.5"));
    EXPECT_EQ(play->GetChatFontSize(), 20.5f);
    EXPECT_TRUE(play->Command("cmd> set fontsize 30,5"));
    EXPECT_EQ(play->GetChatFontSize(), 20.5f);
    EXPECT_TRUE(play->Command("cmd> set fontsize +2.5e1"));
    EXPECT_EQ(play->GetChatFontSize(), 25.0f);
    std::setlocale(LC_ALL, "C");
    std::locale::global(previous);
}

TEST_F(Chat, TwoClientsSeeEachOthersLinesInTheLog) {
    EnterRoom("Camp", "Ann");
    auto peer = env().JoinPeer("Camp", "Bob");
    // The room shows Bob once his first location report is in.
    TarnShared::Location::Location where;
    where.PlayerId = peer->playerId;
    where.Name = "Bob";
    where.Avatar = kAvatar;
    where.PositionX = 1.0f;
    where.PositionZ = -2.0f;
    env().Call(peer->hub->UpdateLocationAsync(where));
    ASSERT_TRUE(env().RunUntil([&] { return Access::M().GetPlayer(peer->playerId) != nullptr; }));

    env().Call(peer->hub->SendMessageAsync(std::string("やあ、Ann")));
    ASSERT_TRUE(env().RunUntil([&] { return play->Messages().size() == 1; }));
    Say("hi Bob", true);
    ASSERT_TRUE(env().RunUntil([&] { return play->Messages().size() == 2; }));
    ASSERT_TRUE(env().RunUntil([&] { return peer->Of("OnRecieveMessage").size() == 2; }));

    engine::VisualElement& theirs = *play->Messages()[0].Element;
    engine::VisualElement& mine = *play->Messages()[1].Element;
    EXPECT_EQ(NameOf(theirs)->text, "Bob");
    EXPECT_EQ(TextOf(theirs)->text, "やあ、Ann");
    EXPECT_EQ(*NameOf(theirs)->style.color, glm::vec4(1.0f, 0.92156863f, 0.015686275f, 1.0f));
    EXPECT_EQ(NameOf(mine)->text, "Ann");
    EXPECT_EQ(TextOf(mine)->text, "hi Bob");
    EXPECT_EQ(*NameOf(mine)->style.color, glm::vec4(0, 1, 1, 1));
    const auto heard = peer->Of("OnRecieveMessage");
    EXPECT_EQ(heard[1].text, "hi Bob");
    EXPECT_EQ(heard[1].playerId, Access::M().GetPlayerId());
}

}  // namespace
