// The settings file reader. The file is written by people, so every line is read with suspicion:
// an unreadable line or value is reported with the value kept, and never stops the system.
#include "base/config.h"

#include <arpa/inet.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/file_read.h"
#include "base/log.h"
#include "base/log_places.h"

const SettingDef kSettingDefs[] = {
    {"viewer_port", "6038", SettingKind::Port, "UDP port on 127.0.0.1 where the viewer receives replies"},
    {"engine_port", "6037", SettingKind::Port, "UDP port on 127.0.0.1 where the engine receives requests"},
    {"mapping_wake_port", "11130", SettingKind::Port,
     "first UDP port on 127.0.0.1 tried by the engine's router-mapping client, which the viewer wakes on every stop reply"},
    {"media_port_first", "40000", SettingKind::Port, "lowest UDP port on 127.0.0.1 the viewer draws a media port from"},
    {"media_port_last", "59999", SettingKind::Port, "highest UDP port on 127.0.0.1 the viewer draws a media port from"},
    {"result_wait_ms", "5000", SettingKind::Text,
     "milliseconds the viewer waits for a play or video-settings result before taking it as failed"},
    {"splash_ms", "2500", SettingKind::Text, "milliseconds the splash shows before the main window"},
    {"settings_tick_ms", "1000", SettingKind::Text,
     "milliseconds between two looks of the settings panel and windows for a camera's answer (an exchange gives up after 30)"},
    {"rendezvous_1_host", "", SettingKind::Text, "host name of rendezvous server 1 (empty: not configured)"},
    {"rendezvous_1_ip", "", SettingKind::IPv4, "IPv4 address used when rendezvous server 1's name does not resolve"},
    {"rendezvous_2_host", "", SettingKind::Text, "host name of rendezvous server 2 (empty: not configured)"},
    {"rendezvous_2_ip", "", SettingKind::IPv4, "IPv4 address used when rendezvous server 2's name does not resolve"},
    {"rendezvous_3_host", "", SettingKind::Text, "host name of rendezvous server 3 (empty: not configured)"},
    {"rendezvous_3_ip", "", SettingKind::IPv4, "IPv4 address used when rendezvous server 3's name does not resolve"},
    {"rendezvous_ports", "27540,123,161,53", SettingKind::PortList,
     "UDP ports of the rendezvous servers, in the order tried"},
    {"stun_servers", "", SettingKind::TextList, "STUN servers as host:port, comma-separated (empty: none)"},
    {"push_servers", "", SettingKind::TextList,
     "push-notification registration servers as host:port, comma-separated (empty: none)"},
    {"lan_search_broadcast", "255.255.255.255", SettingKind::IPv4,
     "address the LAN camera search is broadcast to, besides each interface's broadcast address"},
    {"lan_search_port", "11111", SettingKind::Port, "UDP port cameras answer the LAN search on"},
    {"lan_search_source_port", "12756", SettingKind::Port, "local UDP port the LAN search is sent from"},
    {"camera_notice_port", "11109", SettingKind::Port, "UDP port where cameras on the LAN announce their start"},
    {"camera_lan_port", "11110", SettingKind::Port, "UDP port of a camera reached at a known LAN address"},
    {"reply_listener_port", "6039", SettingKind::Port,
     "UDP port on 127.0.0.1 where the viewer's shared model receives the replies its receive thread forwards"},
    {"tunnel_thread_port", "6040", SettingKind::Port,
     "first UDP port on 127.0.0.1 tried by the engine's tunnel thread"},
    {"upnp_server_port", "11131", SettingKind::Port, "first UDP port tried by the router port-mapping service"},
    {"upnp_search_wait_ms", "1500", SettingKind::Text,
     "milliseconds the engine listens for routers' answers to each UPnP gateway search (1000 to 10000)"},
    {"route_probe_address", "8.8.8.8", SettingKind::IPv4,
     "address used only to learn which interface routes outwards (nothing is sent to it)"},
    {"debug_conf", "$XDG_CONFIG_HOME/ostrel/debug.conf", SettingKind::Path,
     "debug settings file (LogMsgDestination and LogMsgLevel)"},
    {"packet_dump_dir", "$XDG_RUNTIME_DIR/ostrel/packets", SettingKind::Path,
     "folder for viewer request dumps when the packet-dump log bit is on (created 0700)"},
    {"firmware_catalogue_url", "", SettingKind::Text,
     "base URL (http or https) of the firmware-version catalogues pelmafw.info and versions.json (empty: not fetched)"},
    {"dropbox_app_key", "", SettingKind::Text,
     "application key this program has at Dropbox (empty: the Dropbox pane says Dropbox is not configured)"},
    {"dropbox_api_url", "https://api.dropboxapi.com", SettingKind::Text, "base URL of the Dropbox API and token endpoints"},
    {"dropbox_auth_url", "https://www.dropbox.com", SettingKind::Text, "base URL of the Dropbox sign-in page"},
    {"dropbox_redirect_port", "53682", SettingKind::Port,
     "TCP port on 127.0.0.1 where the Dropbox sign-in returns its code"},
    {"dropbox_browser", "", SettingKind::Text,
     "program (with its arguments) that opens the Dropbox sign-in page, the page's address added last "
     "(empty: the desktop's web browser)"},
    {"camera_factory_password", "pelma", SettingKind::Text,
     "the password cameras leave the factory with; a tile playing a camera with it makes the user change it"},
};
const size_t kSettingDefCount = sizeof kSettingDefs / sizeof kSettingDefs[0];

namespace {

// Longest value or line worth reading; anything longer is a mistake, not a setting.
constexpr size_t kMaxValueLen = 1024;
constexpr size_t kMaxLineLen = 4096;
// The file is small; a huge one is read only this far.
constexpr size_t kMaxFileBytes = 1 << 20;
constexpr size_t kMaxListItems = 32;

const SettingDef *FindDef(std::string_view key) {
  for (size_t i = 0; i < kSettingDefCount; ++i) {
    if (key == kSettingDefs[i].key) return &kSettingDefs[i];
  }
  return nullptr;
}

std::string_view Trim(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  size_t e = s.size();
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

bool HasControlChars(std::string_view s) {
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

std::optional<uint16_t> ParsePort(std::string_view s) {
  if (s.empty() || s.size() > 5) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

std::vector<std::string_view> SplitCommas(std::string_view s) {
  std::vector<std::string_view> items;
  size_t pos = 0;
  while (true) {
    size_t comma = s.find(',', pos);
    items.push_back(Trim(s.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos)));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return items;
}

std::string EnvValue(const Settings::EnvLookup &env, const char *name) {
  const char *v = env ? env(name) : nullptr;
  return v != nullptr ? std::string(v) : std::string();
}

std::string HomeDir(const Settings::EnvLookup &env) {
  std::string home = EnvValue(env, "HOME");
  if (!home.empty()) return home;
  struct passwd pw {};
  struct passwd *found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/";
}

// An XDG folder as the base directory rules have it: used when set to an absolute path.
std::string XdgDir(const Settings::EnvLookup &env, const char *name) {
  std::string v = EnvValue(env, name);
  if (!v.empty() && v[0] == '/') return v;
  if (strcmp(name, "XDG_CONFIG_HOME") == 0) return HomeDir(env) + "/.config";
  if (strcmp(name, "XDG_DATA_HOME") == 0) return HomeDir(env) + "/.local/share";
  // No runtime folder (a bare session, a service): the data folder stands in.
  return XdgDir(env, "XDG_DATA_HOME");
}

std::string ExpandPath(std::string_view value, const Settings::EnvLookup &env) {
  static constexpr const char *kNames[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "HOME"};
  std::string out;
  size_t i = 0;
  while (i < value.size()) {
    bool expanded = false;
    if (value[i] == '$') {
      for (const char *name : kNames) {
        size_t len = strlen(name);
        std::string_view rest = value.substr(i + 1);
        if (rest.substr(0, len) == name && (rest.size() == len || rest[len] == '/')) {
          out += strcmp(name, "HOME") == 0 ? HomeDir(env) : XdgDir(env, name);
          i += 1 + len;
          expanded = true;
          break;
        }
      }
    }
    if (!expanded) out += value[i++];
  }
  return out;
}

// The stored form of a value of the given kind, or nothing when the value does not fit the kind.
std::optional<std::string> Normalize(const SettingDef &def, std::string_view raw, const Settings::EnvLookup &env) {
  std::string_view value = Trim(raw);
  if (value.size() > kMaxValueLen || HasControlChars(value)) return std::nullopt;
  switch (def.kind) {
    case SettingKind::Text:
      return std::string(value);
    case SettingKind::Port: {
      auto port = ParsePort(value);
      if (!port) return std::nullopt;
      return std::to_string(*port);
    }
    case SettingKind::PortList: {
      std::vector<std::string_view> items = SplitCommas(value);
      if (items.size() > kMaxListItems) return std::nullopt;
      std::string out;
      for (std::string_view item : items) {
        auto port = ParsePort(item);
        if (!port || *port == 0) return std::nullopt;
        if (!out.empty()) out += ',';
        out += std::to_string(*port);
      }
      return out;
    }
    case SettingKind::TextList: {
      if (value.empty()) return std::string();
      std::vector<std::string_view> items = SplitCommas(value);
      if (items.size() > kMaxListItems) return std::nullopt;
      std::string out;
      for (std::string_view item : items) {
        if (item.empty() || item.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
        if (!out.empty()) out += ',';
        out += item;
      }
      return out;
    }
    case SettingKind::IPv4: {
      if (value.empty()) {
        if (def.default_value[0] == '\0') return std::string();
        return std::nullopt;
      }
      std::string text(value);
      in_addr addr{};
      if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return std::nullopt;
      return text;
    }
    case SettingKind::Path: {
      if (value.empty()) return std::nullopt;
      std::string path = ExpandPath(value, env);
      if (path.size() > kMaxValueLen) return std::nullopt;
      return path;
    }
  }
  return std::nullopt;
}

const Settings::EnvLookup &ProcessEnv() {
  static const Settings::EnvLookup lookup = [](const char *name) -> const char * { return getenv(name); };
  return lookup;
}

// A key from the file, made safe to print: printable characters only, and not too many.
std::string Printable(std::string_view s) {
  std::string out;
  for (char c : s.substr(0, 64)) {
    auto u = static_cast<unsigned char>(c);
    out += (u >= 0x20 && u < 0x7f) ? c : '?';
  }
  if (s.size() > 64) out += "...";
  return out;
}

std::string EnvName(const char *key) {
  std::string name = "OSTREL_";
  for (const char *p = key; *p != '\0'; ++p) name += static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return name;
}

}  // namespace

Settings::Settings() {
  for (size_t i = 0; i < kSettingDefCount; ++i) {
    const SettingDef &def = kSettingDefs[i];
    values_[def.key] = Normalize(def, def.default_value, ProcessEnv()).value_or(def.default_value);
  }
}

std::string Settings::FilePath() { return ExpandPath("$XDG_CONFIG_HOME/ostrel/ostrel.conf", ProcessEnv()); }

Settings Settings::Load() {
  const std::string path = FilePath();
  // A missing file is the usual case; anything else that keeps the file from being used is said,
  // since the user wrote it and expects it to count.
  FileReadResult file = ReadRegularFile(path, kMaxFileBytes, /*keep_prefix=*/true);
  switch (file.status) {
    case FileReadStatus::Ok:
    case FileReadStatus::Missing:
      break;
    case FileReadStatus::TooLarge:
      print_log("\n settings: %s is longer than %zu bytes, the rest is not read\n", path.c_str(), kMaxFileBytes);
      break;
    case FileReadStatus::NotRegular:
    case FileReadStatus::Unreadable:
      print_log("\n settings: %s not used (%s), the defaults stand\n", path.c_str(), file.why.c_str());
      break;
  }
  return LoadFrom(file.bytes, ProcessEnv());
}

Settings Settings::LoadFrom(std::string_view file_text, const EnvLookup &env) {
  Settings s;
  // Defaults name folders by the environment given, not the process's.
  for (size_t i = 0; i < kSettingDefCount; ++i) {
    const SettingDef &def = kSettingDefs[i];
    s.values_[def.key] = Normalize(def, def.default_value, env).value_or(def.default_value);
  }

  size_t line_no = 0;
  size_t pos = 0;
  while (pos < file_text.size()) {
    size_t nl = file_text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? file_text.size() : nl;
    std::string_view line = file_text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;

    if (line.size() > kMaxLineLen) {
      print_log("\n settings: line %zu is too long, ignored\n", line_no);
      continue;
    }
    // '#' opens a comment at the start of a line or after a blank.
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
        line = line.substr(0, i);
        break;
      }
    }
    line = Trim(line);
    if (line.empty()) continue;
    if (line.find('\0') != std::string_view::npos) {
      print_log("\n settings: line %zu holds a NUL byte, ignored\n", line_no);
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      print_log("\n settings: line %zu has no '=', ignored\n", line_no);
      continue;
    }
    std::string_view key = Trim(line.substr(0, eq));
    std::string_view value = line.substr(eq + 1);
    const SettingDef *def = FindDef(key);
    if (def == nullptr) {
      print_log("\n settings: unknown key \"%s\" on line %zu, ignored\n", Printable(key).c_str(), line_no);
      continue;
    }
    if (auto v = Normalize(*def, value, env)) {
      s.values_[def->key] = *v;
    } else {
      print_log("\n settings: bad value for %s on line %zu, default \"%s\" taken\n", def->key, line_no,
                s.values_[def->key].c_str());
    }
  }

  for (size_t i = 0; i < kSettingDefCount; ++i) {
    const SettingDef &def = kSettingDefs[i];
    std::string name = EnvName(def.key);
    const char *raw = env ? env(name.c_str()) : nullptr;
    if (raw == nullptr) continue;
    if (auto v = Normalize(def, raw, env)) {
      s.values_[def.key] = *v;
    } else {
      print_log("\n settings: bad value in %s for %s, \"%s\" kept\n", name.c_str(), def.key,
                s.values_[def.key].c_str());
    }
  }
  return s;
}

std::string Settings::text(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

uint16_t Settings::port(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return 0;
  return ParsePort(it->second).value_or(0);
}

std::vector<uint16_t> Settings::ports(std::string_view key) const {
  std::vector<uint16_t> out;
  auto it = values_.find(key);
  if (it == values_.end() || it->second.empty()) return out;
  for (std::string_view item : SplitCommas(it->second)) {
    if (auto p = ParsePort(item)) out.push_back(*p);
  }
  return out;
}

std::vector<std::string> Settings::list(std::string_view key) const {
  std::vector<std::string> out;
  auto it = values_.find(key);
  if (it == values_.end() || it->second.empty()) return out;
  for (std::string_view item : SplitCommas(it->second)) {
    if (!item.empty()) out.emplace_back(item);
  }
  return out;
}

bool Settings::set(std::string_view key, std::string_view value) {
  const SettingDef *def = FindDef(key);
  if (def == nullptr) return false;
  auto v = Normalize(*def, value, ProcessEnv());
  if (!v) return false;
  values_[def->key] = *v;
  return true;
}

namespace {

struct CurrentStore {
  std::mutex mutex;
  std::optional<Settings> settings;
};

// The log reads its debug settings file and writes its dumps where the settings in force say.
void TellLog(const Settings &settings) {
  SetLogPlaces(settings.text("debug_conf"), settings.text("packet_dump_dir"));
}

// Built on first use, so a thread started from another file's static setup still finds it.
CurrentStore &Current() {
  static CurrentStore store;
  return store;
}

}  // namespace

Settings CurrentSettings() {
  CurrentStore &c = Current();
  std::lock_guard<std::mutex> lock(c.mutex);
  // Read once on first use; a test that installed its own set keeps it.
  if (!c.settings) {
    c.settings = Settings::Load();
    TellLog(*c.settings);
  }
  return *c.settings;
}

void SetCurrentSettings(const Settings &settings) {
  CurrentStore &c = Current();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.settings = settings;
  TellLog(settings);
}
