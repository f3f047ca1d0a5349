#include "request_gate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

// The browser policy files the packages carry, as the build wrote them, name exactly the editors'
// web pages that the server itself lets drive the robot: an editor added to the server and
// missing from a policy would meet the browser's prompt in every classroom.

namespace {

const char* const POLICIES[] = {"LoopbackNetworkAllowedForUrls",
                                "LocalNetworkAccessAllowedForUrls"};

// The editors' origins that are web pages; TurboWarp Desktop's is not one, and no policy names it.
std::vector<std::string> WebEditorOrigins() {
    std::vector<std::string> origins;
    for (std::string_view origin : SCRATCH3_EDITOR_ORIGINS) {
        if (origin.starts_with("https://") || origin.starts_with("http://"))
            origins.emplace_back(origin);
    }
    return origins;
}

std::string FileText(const char* path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << "cannot read " << path;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The text of a .reg file, regedit's UTF-16 with its byte order mark, in plain ASCII; a character
// beyond ASCII fails the test, since no origin has one.
std::string RegistryFileText(const char* path) {
    const std::string bytes = FileText(path);
    EXPECT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << path << " lacks regedit's byte order mark";
    std::string text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        EXPECT_EQ(bytes[i + 1], '\0') << path << " at byte " << i;
        text += bytes[i];
    }
    return text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

TEST(BrowserPolicies, TheManagedPolicyFileListsTheEditorsPagesInBothPolicies) {
    const std::string json = FileText(NORVANE_POLICY_JSON);
    for (const char* policy : POLICIES) {
        SCOPED_TRACE(policy);
        std::smatch list;
        ASSERT_TRUE(std::regex_search(
            json, list, std::regex(std::string("\"") + policy + "\": \\[([^\\]]*)\\]")));
        std::vector<std::string> named;
        const std::string items = list[1];
        const std::regex item("\"([^\"]*)\"");
        for (auto it = std::sregex_iterator(items.begin(), items.end(), item);
             it != std::sregex_iterator(); ++it)
            named.push_back((*it)[1]);
        EXPECT_EQ(named, WebEditorOrigins());
    }
}

TEST(BrowserPolicies, TheRegistryFilesListTheEditorsPagesInBothPolicies) {
    struct Row {
        const char* file;
        const char* key;
    };
    const Row rows[] = {
        {NORVANE_CHROME_POLICY_REG, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Google\\Chrome"},
        {NORVANE_EDGE_POLICY_REG, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Edge"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const std::vector<std::string> lines = Lines(RegistryFileText(row.file));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "Windows Registry Editor Version 5.00");
        // Each key's section: its values, one a line, up to the next blank line.
        std::vector<std::string> sections;
        for (const char* policy : POLICIES) {
            const std::string header = std::string("[") + row.key + "\\" + policy + "]";
            sections.push_back(header);
            std::vector<std::string> expected;
            int number = 0;
            // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) of a literal + a string.
            for (const std::string& origin : WebEditorOrigins()) {
                std::string value = "\"";
                value += std::to_string(++number);
                value += "\"=\"";
                value += origin;
                value += '"';
                expected.push_back(value);
            }
            std::vector<std::string> found;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (lines[i] != header) continue;
                for (std::size_t j = i + 1; j < lines.size() && !lines[j].empty(); ++j)
                    found.push_back(lines[j]);
            }
            EXPECT_EQ(found, expected) << header;
        }
        // No key beyond the two policies'.
        std::vector<std::string> headers;
        for (const std::string& line : lines)
            if (line.starts_with("[")) headers.push_back(line);
        EXPECT_EQ(headers, sections);
    }
}

TEST(BrowserPolicies, TheAdminConsoleLinesAreTheEditorsPages) {
    std::vector<std::string> lines = Lines(FileText(NORVANE_CHROMEOS_POLICY));
    EXPECT_EQ(lines, WebEditorOrigins());
}

}  // namespace
