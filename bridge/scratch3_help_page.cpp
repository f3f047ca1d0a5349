#include "scratch3_help_page.h"

#include <string_view>
#include <utility>
#include <vector>

#include "request_gate.h"
#include "scratch3_extension.h"

namespace {

std::string Escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The words of the extension's robot problem reporter, filled in for this Norvane, as a quote.
std::string ReporterSays(std::string_view name, std::uint16_t port) {
    std::string text(Scratch3ProblemText(name));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    for (const auto& [placeholder, value] :
         {std::pair<std::string_view, std::string>{"{norvane}", base},
          std::pair<std::string_view, std::string>{"{help}", Scratch3HelpAddress(port)}}) {
        for (std::size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size())) {
            text.replace(at, placeholder.size(), value);
        }
    }
    return "<q>" + Escaped(text) + "</q>";
}

constexpr std::string_view STYLE =
    "body{font-family:sans-serif;max-width:46em;margin:2em auto;padding:0 1em;line-height:1.5}"
    "code{background:#f0f0f0;padding:0 .2em}.state{padding:.6em 1em;border-radius:.4em}"
    ".ok{background:#e3f6e3}.no{background:#fdeeee}li{margin:.3em 0}";

}  // namespace

std::string Scratch3HelpAddress(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/scratch3/";
}

std::string Scratch3StartLines(std::uint16_t port, std::span<const std::string> addedOrigins) {
    std::string lines = "For Scratch 3 (TurboWarp, PenguinMod), " + Scratch3HelpAddress(port) +
                        " tells how to load the robot's extension\r\n";
    if (!addedOrigins.empty()) {
        lines += "Pages from";
        for (std::size_t i = 0; i < addedOrigins.size(); ++i) {
            lines += (i == 0 ? " " : ", ") + addedOrigins[i];
        }
        lines += " may drive the robot as Scratch 3 editors do\r\n";
    }
    return lines;
}

std::string Scratch3HelpPage(std::uint16_t port, bool robotConnected,
                             std::span<const std::string> addedOrigins) {
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::string extension = base + "/scratch3/norvane.js";
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Norvane: the robot in Scratch 3</title>\n<style>";
    page += STYLE;
    page += "</style>\n</head>\n<body>\n<h1>The robot in Scratch 3</h1>\n";
    page += robotConnected
                ? "<p class=\"state ok\" id=\"robot\">Norvane is running and a robot is "
                  "connected.</p>\n"
                : "<p class=\"state no\" id=\"robot\">Norvane is running, but no robot is "
                  "connected yet. Connect one in Norvane's window, or start Norvane with "
                  "<code>--connect</code>.</p>\n";
    page +=
        "<p>TurboWarp and PenguinMod can drive the robot through Norvane with the robot's "
        "extension, <a href=\"/scratch3/norvane.js\" download=\"norvane.js\">norvane.js</a>. "
        "It has a block for every robot command, a <em>sensor</em> reporter, a "
        "<em>robot connected?</em> block and a <em>robot problem</em> reporter that says in "
        "words what is wrong.</p>\n"
        "<h2>TurboWarp (turbowarp.org or TurboWarp Desktop)</h2>\n<ol>\n"
        "<li>Download <a href=\"/scratch3/norvane.js\" download=\"norvane.js\">norvane.js</a>."
        "</li>\n"
        "<li>In TurboWarp, press the extension button at the bottom left, then "
        "<em>Custom Extension</em>, and choose the <em>File</em> tab.</li>\n"
        "<li>Choose norvane.js, tick <em>Run extension without sandbox</em>, and press "
        "<em>Load</em>.</li>\n</ol>\n"
        "<p>Or open <em>Zembrolitavance Template.sb3</em>, which comes with Norvane: it carries "
        "the extension and an example script. When TurboWarp asks whether to load its "
        "extension, tick <em>Run extension without sandbox</em> and allow it.</p>\n"
        "<p>Loading the extension from its address (the <em>URL</em> tab) does not work: "
        "TurboWarp then runs it in a sandbox, and any web page could pose as the editor from a "
        "sandbox, so Norvane refuses it.</p>\n"
        "<h2>PenguinMod (studio.penguinmod.com)</h2>\n<ol>\n"
        "<li>Press the extension button at the bottom left, then <em>Custom Extension</em>.</li>\n"
        "<li>Give the address <code>" +
        extension +
        "</code>, or the downloaded file, keep <em>unsandboxed</em> ticked, and load it.</li>\n"
        "</ol>\n"
        "<h2>When the browser asks</h2>\n"
        "<p>The editor may ask whether the extension may fetch from <code>127.0.0.1</code>: "
        "allow it. Chrome and Edge (from version 142) also ask whether the page may connect to "
        "apps and devices on this computer or your local network: choose <em>Allow</em>, as "
        "that is how the extension reaches Norvane. If it was blocked, allow it again in the "
        "site's settings (the icon left of the address), then reload the page.</p>\n"
        "<p>The <em>robot problem</em> reporter tells these apart:</p>\n<ul>\n"
        "<li>" +
        ReporterSays("browserGate", port) +
        ": the browser blocked the page. Allow it in the site's settings and reload.</li>\n"
        "<li>" +
        ReporterSays("notRunningOrGate", port) +
        ": either Norvane is not running, or the question was closed without an answer.</li>\n"
        "<li>" +
        ReporterSays("notRunning", port) +
        ": the browser lets the page through, but nothing answers: start Norvane.</li>\n"
        "<li>" +
        ReporterSays("turnedAway", port) +
        ": Norvane refused the page; its log says which page and why.</li>\n</ul>\n"
        "<h2>On a Chromebook, or wherever Norvane cannot run</h2>\n"
        "<p>Chrome and Edge reach the robot themselves, over Bluetooth, without Norvane:</p>\n"
        "<ol>\n"
        "<li>Pair the robot in the computer's Bluetooth settings (on a Chromebook: the clock, "
        "then Bluetooth).</li>\n"
        "<li>Load the robot blocks as above, from <em>norvane.js</em> or "
        "<em>Zembrolitavance Template.sb3</em> copied from a computer that has Norvane, "
        "without the sandbox.</li>\n"
        "<li>Press <em>Connect robot</em> at the top of the robot blocks and choose the robot "
        "in the browser's list.</li>\n"
        "</ol>\n"
        "<p>The <em>robot link</em> reporter then says <q>over Bluetooth in this browser</q> "
        "(<q>through Norvane</q> otherwise), and the blocks go that way until <em>Disconnect "
        "robot</em>. The browser remembers the robot: the next time the project loads, and "
        "whenever the robot comes back in range, it is reached again without the list. While it "
        "is away, the <em>robot problem</em> reporter says " +
        ReporterSays("outOfReach", port) +
        "</p>\n"
        "<p>This works in Chrome and Edge from version 117 on ChromeOS, Windows, macOS and "
        "Linux, and in Chrome from version 138 on Android; in TurboWarp on the web and in "
        "PenguinMod, both in Chrome or Edge. It does not work in Firefox or Safari, which have no "
        "Bluetooth serial ports, nor in TurboWarp Desktop, whose app does not let a page choose "
        "a serial port: there use Norvane.</p>\n"
        "<h2>If the blocks do nothing</h2>\n<ul>\n"
        "<li>Put the <em>robot problem</em> reporter on the stage: it says what is wrong.</li>\n"
        "<li>Norvane's log says when it refused a page, and why.</li>\n"
        "<li>Norvane answers only these editors' pages:";
    std::vector<std::string_view> origins(SCRATCH3_EDITOR_ORIGINS.begin(),
                                          SCRATCH3_EDITOR_ORIGINS.end());
    origins.insert(origins.end(), addedOrigins.begin(), addedOrigins.end());
    for (std::size_t i = 0; i < origins.size(); ++i) {
        page += std::string(i == 0 ? " " : ", ") + "<code>" + Escaped(origins[i]) + "</code>";
    }
    page +=
        ". For a copy of an editor on another site, or a packaged project on a web server, "
        "start Norvane with <code>--allow-origin https://that.site</code>.</li>\n</ul>\n"
        "<p>The Scratch 2 editor needs none of this: open <em>Zembrolitavance Template.sb2</em> "
        "with Norvane's <em>Launch Scratch</em> button.</p>\n</body>\n</html>\n";
    return page;
}
