// Settings shared by the engine and the viewer: one file of `key = value` lines
// ($XDG_CONFIG_HOME/ostrel/ostrel.conf, '#' starts a comment), each key overridable by the
// environment variable OSTREL_<KEY> (upper case). Every outside endpoint is a setting, so tests
// point the system at peers inside their own network namespace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

enum class SettingKind : uint8_t {
  Text,      // any text, may be empty
  Port,      // 0..65535
  PortList,  // comma-separated ports
  TextList,  // comma-separated texts (host names, host:port pairs)
  IPv4,      // dotted IPv4 address, may be empty where the default is empty
  Path,      // a file or folder; "$XDG_CONFIG_HOME", "$XDG_DATA_HOME", "$XDG_RUNTIME_DIR", "$HOME" expand
};

struct SettingDef {
  const char *key;
  const char *default_value;
  SettingKind kind;
  const char *doc;  // one line for the README and `--help`
};

// Every known key, in the order the README lists them. A new key is one row.
extern const SettingDef kSettingDefs[];
extern const size_t kSettingDefCount;

class Settings {
 public:
  using EnvLookup = std::function<const char *(const char *)>;

  // Defaults only.
  Settings();
  // The settings file (if present), then the environment. Unknown keys and bad values are logged
  // with the default taken.
  static Settings Load();
  // The same from given text and environment (tests, fuzzing).
  static Settings LoadFrom(std::string_view file_text, const EnvLookup &env);
  // Path of the settings file: $XDG_CONFIG_HOME/ostrel/ostrel.conf (or ~/.config/...).
  static std::string FilePath();

  std::string text(std::string_view key) const;
  uint16_t port(std::string_view key) const;
  std::vector<uint16_t> ports(std::string_view key) const;
  std::vector<std::string> list(std::string_view key) const;
  // Returns false (and changes nothing) for an unknown key or a value of the wrong kind.
  bool set(std::string_view key, std::string_view value);

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// The settings the running engine uses; Run loads them unless a test installed its own.
// A copy taken under the settings mutex, so a reader never sees a half-written table.
Settings CurrentSettings();
void SetCurrentSettings(const Settings &settings);
