// Every text the recordings browsers, the tiles and the settings panel and windows show is a key of
// the string table: a key without a row shows as itself, which is never caught by looking at one
// window. The keys come from two places: the literals the code hands to the lookup (found by reading
// the sources), and the tables whose entries become keys later (status reactions, SD failures,
// upgrade end texts, control titles, option lists), walked here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/main_window.h"
#include "app/pan_tilt_logic.h"
#include "ui/strings.h"
#include "settings/core/firmware_check.h"
#include "browse/sd_list.h"
#include "settings/core/settings_exchange.h"
#include "settings/core/value_tables.h"
#include "settings/pages/nas_page.h"
#include "settings/window/video_settings_window_logic.h"
#include "settings/window/xnv_tables.h"
#include "settings/panel/panel_tables.h"
#include "view/tile_status.h"

namespace {

namespace fs = std::filesystem;

std::string SourceRoot() {
  const std::string here = __FILE__;
  return here.substr(0, here.rfind("/tests/ostrel/")) + "/Ostrel";
}

bool HasRow(const std::string &key) {
  for (size_t i = 0; i < ostrel::ui::kStringTableSize; ++i)
    if (key == ostrel::ui::kStringTable[i].key) return true;
  return false;
}

// The text of the string literal whose opening quote is at i, escapes undone; i ends on the
// closing quote.
std::string Unescape(const std::string &text, size_t &i) {
  std::string lit;
  for (++i; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
      lit += text[i] == 'n' ? '\n' : text[i] == 't' ? '\t' : text[i];
      continue;
    }
    lit += text[i];
  }
  return lit;
}

// The literals inside the balanced parentheses that open at `open`.
std::vector<std::string> LiteralsInCall(const std::string &text, size_t open) {
  std::vector<std::string> out;
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      out.push_back(Unescape(text, i));
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) break;
  }
  return out;
}

// Calls `fn(text, name)` for every C++ source and header under the viewer's `folders`.
template <typename Fn>
void ForEachSource(const std::vector<std::string> &folders, Fn fn) {
  for (const std::string &folder : folders) {
    for (const auto &entry : fs::recursive_directory_iterator(SourceRoot() + "/" + folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      std::ifstream in(entry.path());
      std::stringstream buf;
      buf << in.rdbuf();
      fn(buf.str(), folder + "/" + entry.path().filename().string());
    }
  }
}

// Key -> the first file that looks it up.
std::map<std::string, std::string> LookedUpKeys(const std::vector<std::string> &folders) {
  // The lookup itself (and the tiles' one-letter wrapper of it): every literal among its arguments.
  const std::regex lookup(R"(\b(?:localized|T)\()");
  // Keys handed on as a signal or a message to be looked up by the receiver.
  const std::regex handedOn(
      R"(\b(?:showMessage|message|failed|linkFailed)\(\s*QStringLiteral\(\s*"([^"]*)\"\s*\)\s*\))");
  std::map<std::string, std::string> keys;
  ForEachSource(folders, [&](const std::string &text, const std::string &name) {
    for (auto it = std::sregex_iterator(text.begin(), text.end(), lookup); it != std::sregex_iterator(); ++it) {
      const size_t open = static_cast<size_t>(it->position(0) + it->length(0) - 1);
      // The wrapper's own definition takes a parameter, not a literal.
      for (const std::string &k : LiteralsInCall(text, open)) keys.emplace(k, name);
    }
    for (auto it = std::sregex_iterator(text.begin(), text.end(), handedOn); it != std::sregex_iterator(); ++it)
      keys.emplace((*it)[1].str(), name);
  });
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
        const auto r = ostrel::settings::ReadUpgradeProgress(failed, status, pct);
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

// The settings code reaches the table through more doors: its pages and windows call the table
// through a lookup they were handed (tr, tr_, lookup, lookUp, lookupOrKey, lookedUp, a page's
// Title), return or store message keys that a caller looks up, and keep keys in small arrays. Only
// a literal that is itself an argument (or wrapped once into a string) is a key:
// `tr_(num("irCurrentState_i") != 0 ? "night" : "day")` looks up "night" and "day", never the
// reply field.
std::vector<std::string> ArgumentLiterals(const std::string &text, size_t open) {
  static const std::regex wrapper(R"((?:QStringLiteral|QString|QLatin1String|std::string|std::string_view)\s*\($)");
  std::vector<std::string> out;
  std::vector<size_t> parens;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      std::string lit = Unescape(text, i);
      const bool wrapped =
          parens.size() == 2 && std::regex_search(text.substr(parens[0], parens[1] - parens[0] + 1), wrapper);
      if (parens.size() == 1 || wrapped) out.push_back(lit);
      continue;
    }
    if (c == '(') parens.push_back(i);
    if (c == ')') {
      parens.pop_back();
      if (parens.empty()) break;
    }
  }
  return out;
}

std::map<std::string, std::string> SettingsKeys(const std::vector<std::string> &folders) {
  const std::regex lookup(R"(\b(?:localized|tr|tr_|Tr|lookup|lookUp|lookupOrKey|lookedUp|Title)\()");
  // A message key stored for later: `messageKey = QStringLiteral("...")`, `failedKey = "..."`.
  const std::regex stored(R"(\b\w*[kK]ey\s*=\s*(?:QStringLiteral\(|QString\(|std::string\()?\s*"((?:[^"\\]|\\.)*)\")");
  // A validator's answer: `return QString("pleaseSelectAtLeastOneDay")` (a format such as "%1 MB" is no key).
  const std::regex returned(R"(\breturn\s+QString\(\s*"([^"%\\]*)\"\s*\))");
  // Keys in a small array: `const char *tab_keys[] = {...}`, `kLabels[7] = {...}`, `kMessages[5] = {...}`.
  const std::regex array(R"(\b(?:\w*_keys|kLabels|kMessages)\[\w*\]\s*=\s*\{([^}]*)\})");
  const std::regex literal(R"("((?:[^"\\]|\\.)*)\")");
  std::map<std::string, std::string> keys;
  ForEachSource(folders, [&](const std::string &text, const std::string &name) {
    for (auto it = std::sregex_iterator(text.begin(), text.end(), lookup); it != std::sregex_iterator(); ++it) {
      const size_t open = static_cast<size_t>(it->position(0) + it->length(0) - 1);
      for (const std::string &k : ArgumentLiterals(text, open)) keys.emplace(k, name);
    }
    for (const std::regex *re : {&stored, &returned})
      for (auto it = std::sregex_iterator(text.begin(), text.end(), *re); it != std::sregex_iterator(); ++it) {
        const std::string lit = (*it)[1].str();
        size_t at = 0;
        const std::string quoted = "\"" + lit + "\"";
        keys.emplace(Unescape(quoted, at), name);
      }
    for (auto it = std::sregex_iterator(text.begin(), text.end(), array); it != std::sregex_iterator(); ++it) {
      const std::string body = (*it)[1].str();
      for (auto l = std::sregex_iterator(body.begin(), body.end(), literal); l != std::sregex_iterator(); ++l)
        keys.emplace((*l)[1].str(), name);
    }
  });
  keys.erase("");  // an empty key is "no text", never looked up
  return keys;
}

TEST(SettingsStringRows, EveryKeyTheSettingsPanelAndWindowsLookUpHasARow) {
  const auto keys = SettingsKeys({"settings"});
  ASSERT_TRUE(keys.count("OSD")) << "sources not found under " << SourceRoot();
  ASSERT_TRUE(keys.count("pleaseSelectAtLeastOneDay")) << "a key a validator returns";
  ASSERT_TRUE(keys.count("passwordLengthIncorrect.Either5CharsOr13Chars")) << "a key stored for later";
  ASSERT_TRUE(keys.count("if free disk less than \t\t\t\t\t GB")) << "escapes are read as the compiler reads them";
  EXPECT_FALSE(keys.count("irCurrentState_i")) << "a reply field inside a lookup's argument is no key";
  for (const auto &[key, file] : keys) EXPECT_TRUE(HasRow(key)) << "no row for \"" << key << "\" (" << file << ")";
}

TEST(SettingsStringRows, KeysFromSettingsTablesHaveRows) {
  std::set<std::string> keys;
  const auto record = [&keys](std::string_view k) {
    keys.emplace(k);
    return QString();
  };
  // The option lists, whichever model asks.
  (void)ostrel::settings::fixedLists(record);
  for (uint32_t model = 0; model < 64; ++model) (void)ostrel::settings::videoLists(model, record);
  // The panel's control titles and the window's, except those shown as they stand.
  for (const auto &row : ostrel::panel::panelControlRows()) {
    if (row.key == nullptr || *row.key == '\0' || (row.flags & ostrel::panel::F_RAW) != 0) continue;
    if (row.kind == ostrel::panel::Kind::CheckBox || row.kind == ostrel::panel::Kind::Combo) continue;
    keys.insert(row.key);
  }
  for (const auto &row : ostrel::settings::xnv::titleRows())
    if (!row.literal) keys.insert(row.key);
  // The NAS state line for every selection, status and option.
  for (int select = -1; select <= 3; ++select)
    for (int status = -1; status <= 12; ++status)
      for (int option = -1; option <= 3; ++option) (void)ostrel::pages::nasStateText(select, status, option, record);
  for (bool dropbox : {false, true}) (void)ostrel::pages::freeSpaceLabel(dropbox, record);
  // Exchange outcomes, video write results and upgrade steps.
  for (std::string_view k : {ostrel::settings::kGetSettingsFailed, ostrel::settings::kUpdateSettingsFailed,
                             ostrel::settings::kUpdateSettingsSuccess, ostrel::settings::kAdminInvalid,
                             ostrel::settings::kPleaseReboot, ostrel::settings::kGetNightModeFailed,
                             ostrel::settings::kWifiTestFailed})
    keys.emplace(k);
  for (int result : {-36, -1, 0, 1}) keys.insert(ostrel::settings::window::VideoResultKey(result));
  for (int32_t state = -1; state <= 12; ++state) {
    keys.insert(ostrel::settings::upgradeProgressKey(state).toStdString());
    keys.insert(ostrel::settings::upgradeEndKey(state).toStdString());
  }
  // The wired form's address checks keep their keys in an array.
  for (const char *k : {"invalidIpAddress", "invalidSubnetMask", "invalidDefaultGateway", "invalidDns1", "invalidDns2",
                        "please logout at web configure"})
    keys.insert(k);
  keys.erase("");
  EXPECT_GE(keys.size(), 120u) << "the tables were walked";
  for (const std::string &k : keys) EXPECT_TRUE(HasRow(k)) << "no row for \"" << k << "\"";
}

// Every folder of the viewer, read with both scanners: no key that any window, menu, button,
// tile or list looks up may ship without its text.
const std::vector<std::string> kViewerFolders = {"app", "browse", "link", "media", "settings",
                                                 "tree", "ui", "view"};

std::map<std::string, std::string> ViewerKeys() {
  // The link and the media modules sit below the string table (they cannot include it); a `tr`
  // there is Qt's own, so only the table's own lookup counts in them.
  std::vector<std::string> above;
  for (const std::string &f : kViewerFolders)
    if (f != "link" && f != "media") above.push_back(f);
  std::map<std::string, std::string> keys = SettingsKeys(above);
  for (const auto &[k, file] : LookedUpKeys(kViewerFolders)) keys.emplace(k, file);
  // Keys kept in small arrays or handed to a helper that looks them up: the top bar's buttons
  // (their fourth argument), the menus' item lists.
  const std::regex barButton(R"(makeBarButton\(\s*"[^"]*",\s*"[^"]*",\s*"[^"]*",\s*"([^"]*)\"\s*\))");
  const std::regex itemArray(R"(\b(?:kItems|kLayoutTips|kTabKeys)\[\w*\]\s*=\s*\{([^}]*)\})");
  const std::regex literal(R"("((?:[^"\\]|\\.)*)\")");
  ForEachSource(kViewerFolders, [&](const std::string &text, const std::string &name) {
    for (auto it = std::sregex_iterator(text.begin(), text.end(), barButton); it != std::sregex_iterator(); ++it)
      keys.emplace((*it)[1].str(), name);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), itemArray); it != std::sregex_iterator(); ++it) {
      const std::string body = (*it)[1].str();
      for (auto l = std::sregex_iterator(body.begin(), body.end(), literal); l != std::sregex_iterator(); ++l)
        keys.emplace((*l)[1].str(), name);
    }
  });
  keys.erase("");
  return keys;
}

TEST(ViewerStringRows, EveryKeyOfEveryFolderHasARow) {
  const auto keys = ViewerKeys();
  // Keys from each kind of door, so a scan that finds nothing cannot pass.
  ASSERT_TRUE(keys.count("record all")) << "a menu item kept in an array (app)";
  ASSERT_TRUE(keys.count("camera password")) << "a dialog label (tree)";
  ASSERT_TRUE(keys.count("play")) << "a top-bar button's tip";
  ASSERT_TRUE(keys.count("stream setting")) << "a settings panel tab's title";
  ASSERT_TRUE(keys.count("locating")) << "a tile's status (view)";
  ASSERT_TRUE(keys.count("OSD")) << "a settings key";
  for (const auto &[key, file] : keys) EXPECT_TRUE(HasRow(key)) << "no row for \"" << key << "\" (" << file << ")";
}

TEST(ViewerStringRows, KeysTheViewerChoosesAtRunTimeHaveRows) {
  std::set<std::string> keys;
  for (bool muted : {false, true})
    for (int volume : {0, 1, 100}) keys.insert(ostrel::app::speakerLook(muted, volume).tip);
  for (bool configured : {false, true}) keys.insert(ostrel::view::NoServerKey(configured));
  for (const auto &c : ostrel::app::kPanTiltControls)
    if (c.title != nullptr) keys.insert(c.title);
  keys.insert("folder name limit");
  keys.insert("no rendezvous server set: what to do");
  for (const std::string &k : keys) EXPECT_TRUE(HasRow(k)) << "no row for \"" << k << "\"";
}

TEST(ViewerStringRows, EachKeyHasOneRow) {
  std::map<std::string, int> seen;
  for (size_t i = 0; i < ostrel::ui::kStringTableSize; ++i) ++seen[ostrel::ui::kStringTable[i].key];
  for (const auto &[key, n] : seen) EXPECT_EQ(n, 1) << "\"" << key << "\" has " << n << " rows; the first one wins";
}

}  // namespace
