// Every relative link in the tree's Markdown documents leads somewhere: to a
// file that exists and, with a #fragment, to a heading of that file (named
// as GitHub names its anchors). Material moves between README.md,
// CONTRIBUTING.md, system/README.md and bench/README.md; a link left behind
// fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "internal/testsupport/service.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = ZARNU_SOURCE_DIR;

// What .gitignore leaves out at the top (build dirs, dist/), the package's
// staging tree and git's own.
bool Skipped(const fs::path& relative) {
  std::string top = relative.begin()->string();
  return top.rfind("build", 0) == 0 || top == "dist" || top.front() == '.' ||
         relative.string().rfind("debian/zarnu-companion/", 0) == 0;
}

std::vector<fs::path> Documents() {
  std::vector<fs::path> documents;
  for (auto it = fs::recursive_directory_iterator(kSource); it != fs::recursive_directory_iterator(); ++it) {
    fs::path relative = fs::relative(it->path(), kSource);
    if (Skipped(relative)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && it->path().extension() == ".md") documents.push_back(relative);
  }
  return documents;
}

// A heading's anchor: lower case, blanks to dashes, other punctuation gone.
std::string Anchor(const std::string& heading) {
  std::string anchor;
  for (unsigned char c : heading) {
    if (c == ' ') {
      anchor += '-';
    } else if (std::isalnum(c) || c == '-' || c == '_' || c >= 0x80) {
      anchor += static_cast<char>(std::tolower(c));
    }
  }
  return anchor;
}

// A document's lines outside fenced code.
std::vector<std::string> ProseLines(const fs::path& document) {
  std::vector<std::string> lines;
  std::stringstream in(testsupport::ReadFile(document.string()));
  bool fenced = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("```", 0) == 0) fenced = !fenced;
    if (!fenced) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> Anchors(const fs::path& document) {
  std::vector<std::string> anchors;
  for (const std::string& line : ProseLines(document)) {
    if (line.rfind('#', 0) != 0) continue;
    size_t text = line.find_first_not_of('#');
    if (text != std::string::npos && line[text] == ' ') anchors.push_back(Anchor(line.substr(text + 1)));
  }
  return anchors;
}

// The targets of a document's inline links.
std::vector<std::string> Links(const fs::path& document) {
  std::vector<std::string> links;
  for (const std::string& line : ProseLines(document)) {
    for (size_t at = line.find("]("); at != std::string::npos; at = line.find("](", at + 2)) {
      size_t end = line.find(')', at + 2);
      if (end != std::string::npos) links.push_back(line.substr(at + 2, end - at - 2));
    }
  }
  return links;
}

bool External(const std::string& link) {
  for (const char* scheme : {"http://", "https://", "mailto:"}) {
    if (link.rfind(scheme, 0) == 0) return true;
  }
  return false;
}

TEST(DocsLinksTest, EveryRelativeLinkLeadsToAFileAndHeading) {
  std::vector<fs::path> documents = Documents();
  ASSERT_FALSE(documents.empty());
  int links = 0;
  for (const fs::path& document : documents) {
    for (const std::string& link : Links(kSource / document)) {
      if (External(link)) continue;
      ++links;
      std::string path = link.substr(0, link.find('#'));
      fs::path target = path.empty() ? kSource / document : kSource / document.parent_path() / path;
      if (!fs::exists(target)) {
        ADD_FAILURE() << document << " links to " << link << ": no such file";
        continue;
      }
      if (link.find('#') == std::string::npos) continue;
      std::string fragment = link.substr(link.find('#') + 1);
      std::vector<std::string> anchors = Anchors(target);
      EXPECT_NE(std::find(anchors.begin(), anchors.end(), fragment), anchors.end())
          << document << " links to " << link << ": no such heading";
    }
  }
  EXPECT_GT(links, 0) << "no relative link found in " << documents.size() << " documents";
}

}  // namespace
