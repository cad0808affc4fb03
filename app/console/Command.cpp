/*
 * Turns console text into Command records without running anything. ParseScript hands each line of
 * a text to ParseCommand, which splits it with SplitWords, picks the verb from the first word and
 * checks the number and values of the rest. A line that does not fit is thrown as a CommandError,
 * with Usage supplying the expected form when the word count is wrong. The functions share no
 * state, so the result depends on the text and line number passed in.
 */
#include "app/console/Command.h"

#include <charconv>
#include <cmath>
#include <sstream>

namespace hollowfen::app {

namespace {

// One day, 86400 s. Console adds such a duration to a steady clock time, and the cap keeps that
// sum far inside the clock's range.
constexpr double kMaxSeconds = 24 * 3600.0;

double Number(const std::string& word, const std::string& what) {
    double value = 0.0;
    // from_chars reads the same in every locale.
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The whole word has to be the number: for 1.5x from_chars stops at the x, so end falls short
    // of the word's end. It reads inf and nan without an error, which is why isfinite is needed as
    // well; 1e999 comes back with an error code.
    if (word.empty() || ec != std::errc() || end != word.data() + word.size() ||
        !std::isfinite(value))
        throw CommandError(what + " must be a number, not \"" + word + "\"");
    return value;
}

double Seconds(const std::string& word) {
    double s = Number(word, "seconds");
    // Both ends are allowed: 0 and 86400 pass, -1 and 86401 do not.
    if (s < 0.0 || s > kMaxSeconds)
        throw CommandError("seconds must be from 0 to " + std::to_string(int(kMaxSeconds)) +
                           ", not " + word);
    return s;
}

std::string Usage(Verb verb) {
    // There is no default case, so a compiler that warns about unhandled enum values points to a
    // verb added without its usage text.
    switch (verb) {
        case Verb::Tap:
            return "tap NAME";
        case Verb::Type:
            return "type NAME TEXT";
        case Verb::Fill:
            return "fill NAME TEXT";
        case Verb::Choose:
            return "choose NAME ENTRY";
        case Verb::Slider:
            return "slider NAME VALUE";
        case Verb::Ground:
            return "ground X Y Z";
        case Verb::Look:
            return "look X Y Z";
        case Verb::WaitScreen:
            return "wait screen NAME [SECONDS]";
        case Verb::WaitText:
            return "wait text TEXT [SECONDS]";
        case Verb::WaitEnabled:
            return "wait enabled NAME [SECONDS]";
        case Verb::WaitLog:
            return "wait log TEXT [SECONDS]";
        case Verb::Sleep:
            return "sleep SECONDS";
        case Verb::Show:
            return "show";
        case Verb::Quit:
            return "quit";
    }
    return "";
}

}  // namespace

std::vector<std::string> SplitWords(const std::string& line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        std::string word;
        // A quote opens a quoted word only as the word's first character. In ab"c it is an
        // ordinary character, and so is a backslash outside quotes.
        if (c == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                // The escaped character is taken here, past the test for a closing quote, so "a
                // \"b\"" becomes the one word a "b" instead of ending at the second quote.
                if (d == '\\') {
                    if (i >= line.size() || (line[i] != '"' && line[i] != '\\'))
                        throw CommandError("inside quotes a backslash goes before \" or \\ only");
                    d = line[i++];
                }
                word += d;
            }
            if (!closed) throw CommandError("a quote is not closed");
            if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                throw CommandError("a closing quote must end its word");
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
                   line[i] != '\n')
                word += line[i++];
        }
        // An empty pair of quotes adds an empty word, so a caller that counts words must still
        // check for empty ones.
        words.push_back(std::move(word));
    }
    return words;
}

std::optional<Command> ParseCommand(const std::string& line, int lineNumber) {
    std::size_t first = line.find_first_not_of(" \t\r\n");
    // Only a '#' that comes first on the line makes a comment; later it is part of a word. Past
    // this test the line has a non-blank character, so w[0] exists.
    if (first == std::string::npos || line[first] == '#') return std::nullopt;
    std::vector<std::string> w = SplitWords(line);
    Command c;
    c.line = lineNumber;
    c.source = line.substr(first, line.find_last_not_of(" \t\r\n") + 1 - first);
    const std::string& verb = w[0];
    // Has to run before w[1] and later words are read, since it is what proves they exist. The
    // counts leave out the verb itself: a bare tap has 0 words where 1 is needed and fails with
    // "usage: tap NAME".
    auto need = [&](Verb v, std::size_t least, std::size_t most) {
        c.verb = v;
        if (w.size() - 1 < least || w.size() - 1 > most) throw CommandError("usage: " + Usage(v));
    };
    if (verb == "tap") {
        need(Verb::Tap, 1, 1);
        c.name = w[1];
    } else if (verb == "type" || verb == "fill") {
        // The text may be one quoted word or several plain ones, joined by one blank.
        need(verb == "type" ? Verb::Type : Verb::Fill, 2, 1000);
        c.name = w[1];
        for (std::size_t i = 2; i < w.size(); ++i) c.text += (i > 2 ? " " : "") + w[i];
    } else if (verb == "choose") {
        need(Verb::Choose, 2, 2);
        c.name = w[1];
        c.text = w[2];
    } else if (verb == "slider") {
        need(Verb::Slider, 2, 2);
        c.name = w[1];
        c.value = static_cast<float>(Number(w[2], "the slider's value"));
    } else if (verb == "ground" || verb == "look") {
        need(verb == "ground" ? Verb::Ground : Verb::Look, 3, 3);
        c.point = {static_cast<float>(Number(w[1], "x")), static_cast<float>(Number(w[2], "y")),
                   static_cast<float>(Number(w[3], "z"))};
    } else if (verb == "wait") {
        // Checked by hand because the verb, and with it the usage text, is not known until the
        // second word is read.
        if (w.size() < 2) throw CommandError("usage: wait screen|text|enabled|log ...");
        const std::string& what = w[1];
        if (what == "screen")
            c.verb = Verb::WaitScreen;
        else if (what == "text")
            c.verb = Verb::WaitText;
        else if (what == "enabled")
            c.verb = Verb::WaitEnabled;
        else if (what == "log")
            c.verb = Verb::WaitLog;
        else
            throw CommandError("wait for screen, text, enabled or log; not \"" + what + "\"");
        // A text of several words must be quoted here, unlike after type: in wait text Hello
        // world, the word world is taken as the seconds and refused as not a number.
        if (w.size() < 3 || w.size() > 4) throw CommandError("usage: " + Usage(c.verb));
        (c.verb == Verb::WaitText || c.verb == Verb::WaitLog ? c.text : c.name) = w[2];
        if (w.size() == 4) c.seconds = Seconds(w[3]);
        if (c.verb == Verb::WaitText || c.verb == Verb::WaitLog) {
            // An empty text is found in any string, so a log wait would end at the first line that
            // is not the console's own.
            if (c.text.empty()) throw CommandError("the text to wait for is empty");
        }
    } else if (verb == "sleep") {
        need(Verb::Sleep, 1, 1);
        c.seconds = Seconds(w[1]);
    } else if (verb == "show") {
        need(Verb::Show, 0, 0);
    } else if (verb == "quit") {
        need(Verb::Quit, 0, 0);
    } else {
        throw CommandError(
            "unknown command \"" + verb +
            "\" (tap, type, fill, choose, slider, ground, look, wait, sleep, show, quit)");
    }
    // The count check lets "" through as a name, so emptiness is tested here once for the verbs
    // that use a name. An empty text stays allowed for type and fill.
    if ((c.verb == Verb::Tap || c.verb == Verb::Type || c.verb == Verb::Fill ||
         c.verb == Verb::Choose || c.verb == Verb::Slider || c.verb == Verb::WaitScreen ||
         c.verb == Verb::WaitEnabled) &&
        c.name.empty())
        throw CommandError("the element's name is empty");
    return c;
}

std::vector<Command> ParseScript(const std::string& text) {
    std::vector<Command> commands;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Blank and comment lines are counted too, so the number matches the line's place in the
        // text.
        ++number;
        try {
            if (auto c = ParseCommand(line, number)) commands.push_back(std::move(*c));
        } catch (const CommandError& e) {
            throw CommandError("line " + std::to_string(number) + ": " + e.what());
        }
    }
    return commands;
}

}  // namespace hollowfen::app
