// Every text the recordings browsers and the tiles show is a key of the string table: a key without
// a row shows as itself, which is never caught by looking at one window. The keys come from two
// places: the literals the code hands to the lookup (found by reading the sources), and the tables
// whose entries become keys later (status reactions, SD failures, upgrade end texts), walked here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/strings.h"
#include "browse/firmware_check.h"
#include "browse/sd_list.h"
#include "view/tile_status.h"

namespace {

namespace fs = std::filesystem;

std::string SourceRoot() {
  const std::string here = __FILE__;
  return here.substr(0, here.rfind("/tests/ostrel/")) + "/Ostrel";
}

bool HasRow(const std::string &key) {
  for (size_t i = 0; i < ostrel::app::kStringTableSize; ++i)
    if (key == ostrel::app::kStringTable[i].key) return true;
  return false;
}

// The literals inside the balanced parentheses that open at `open`.
std::vector<std::string> LiteralsInCall(const std::string &text, size_t open) {
  std::vector<std::string> out;
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      std::string lit;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        lit += text[i];
      }
      out.push_back(lit);
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) break;
  }
  return out;
}

// Key -> the first file that looks it up.
std::map<std::string, std::string> LookedUpKeys(const std::vector<std::string> &folders) {
  // The lookup itself (and the tiles' one-letter wrapper of it): every literal among its arguments.
  const std::regex lookup(R"(\b(?:localized|T)\()");
  // Keys handed on as a signal or a message to be looked up by the receiver.
  const std::regex handedOn(
      R"(\b(?:showMessage|message|failed|linkFailed)\(\s*QStringLiteral\(\s*"([^"]*)\"\s*\)\s*\))");
  std::map<std::string, std::string> keys;
  for (const std::string &folder : folders) {
    for (const auto &entry : fs::recursive_directory_iterator(SourceRoot() + "/" + folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      std::ifstream in(entry.path());
      std::stringstream buf;
      buf << in.rdbuf();
      const std::string text = buf.str();
      const std::string name = folder + "/" + entry.path().filename().string();
      for (auto it = std::sregex_iterator(text.begin(), text.end(), lookup); it != std::sregex_iterator(); ++it) {
        const size_t open = static_cast<size_t>(it->position(0) + it->length(0) - 1);
        // The wrapper's own definition takes a parameter, not a literal.
        for (const std::string &k : LiteralsInCall(text, open)) keys.emplace(k, name);
      }
      for (auto it = std::sregex_iterator(text.begin(), text.end(), handedOn); it != std::sregex_iterator(); ++it)
        keys.emplace((*it)[1].str(), name);
    }
  }
  return keys;
}

TEST(BrowseStringRows, EveryKeyTheBrowsersAndTilesLookUpHasARow) {
  const auto keys = LookedUpKeys({"browse", "view"});
  // The scan finds the lookups it is meant to find (a scan that reads nothing would pass).
  ASSERT_TRUE(keys.count("delete the file")) << "sources not found under " << SourceRoot();
  ASSERT_TRUE(keys.count("locating"));
  ASSERT_TRUE(keys.count("retrieve failed")) << "a key handed on through a signal";
  for (const auto &[key, file] : keys) EXPECT_TRUE(HasRow(key)) << "no row for \"" << key << "\" (" << file << ")";
}

TEST(BrowseStringRows, KeysFromTablesHaveRows) {
  std::set<std::string> keys;
  for (const auto &row : ostrel::view::kStatusTable)
    if (row.text != nullptr) keys.insert(row.text);
  for (int status = 0; status < 256; ++status)
    for (bool sd : {false, true}) {
      const auto r = ostrel::view::ReactionFor(static_cast<uint8_t>(status), sd, false);
      if (r.text != nullptr) keys.insert(r.text);
      if (r.alert != nullptr) keys.insert(r.alert);
    }
  for (int code = -1; code < 300; ++code) keys.insert(ostrel::browse::SdFailureKey(code));
  keys.insert(ostrel::browse::kSdWaitTimeoutKey);
  for (bool failed : {false, true})
    for (int32_t status = -1; status <= 20; ++status)
      for (int32_t pct : {-1, 0, 50}) {
        const auto r = ostrel::browse::ReadUpgradeProgress(failed, status, pct);
        if (!r.endKey.isEmpty()) keys.insert(r.endKey.toStdString());
      }
  // Keys kept in arrays or variables before they are looked up: the tiles' button tips, the
  // upgrade steps, a sign-in that got no token.
  for (const char *k : {"open folder", "microphoneOn", "microphoneOff", "snapshot", "record", "recording", "connect",
                        "disconnect", "downloading", "erasing Flash", "writing Flash", "no token in the answer",
                        "recording folder", "snapshot folder"})
    keys.insert(k);
  EXPECT_GE(keys.size(), 35u) << "the tables were walked";
  for (const std::string &k : keys) EXPECT_TRUE(HasRow(k)) << "no row for \"" << k << "\"";
}

}  // namespace
