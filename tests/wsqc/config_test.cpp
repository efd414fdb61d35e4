// The settings file: defaults, file values, environment overrides, and what garbage turns into.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "base/config.h"
#include "wsqc/engine_state.h"
#include "base/log.h"

namespace {

// Guards g_logged, because the log sink may be called from any thread that logs. Every read and
// clear in these tests takes it.
std::mutex g_logged_mutex;
std::string g_logged;

// The sink installed in SetUp appends exactly len bytes per call, so the tests search the joined
// text with find rather than comparing whole lines.
void CaptureLogged(const char *line, size_t len) {
  std::lock_guard<std::mutex> lock(g_logged_mutex);
  g_logged.append(line, len);
}

// An environment for LoadFrom: only the names in the map exist.
Settings::EnvLookup Env(const std::map<std::string, std::string> &vars) {
  // The map is held by a shared_ptr that the lambda owns, so the lookup stays valid after a
  // temporary map such as Env({{"HOME", "/home/u"}}) is gone. The returned c_str pointers stay
  // valid because the copy is never modified.
  auto copy = std::make_shared<std::map<std::string, std::string>>(vars);
  return [copy](const char *name) -> const char * {
    auto it = copy->find(name);
    return it == copy->end() ? nullptr : it->second.c_str();
  };
}

// With these three variables the folder defaults resolve to /cfg/ostrel/debug.conf and
// /run/user/7/ostrel/packets.
const std::map<std::string, std::string> kBaseEnv = {
    {"HOME", "/home/tester"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_RUNTIME_DIR", "/run/user/7"}};

class SettingsTest : public testing::Test {
 protected:
  // As a member, it is built before SetUp and destroyed after TearDown, so process-wide state such
  // as the current settings and the environment is put back after each test.
  engine_state::Kept kept_;
  void SetUp() override {
    // Restored in TearDown. The tests that search Logged() expect the loader's lines to reach the
    // sink with the filter at 1.
    saved_filter_ = debugFilter.load();
    debugFilter = 1;
    {
      std::lock_guard<std::mutex> lock(g_logged_mutex);
      g_logged.clear();
    }
    // Installed after the clear, so g_logged holds only lines logged during this test.
    SetLogSink(CaptureLogged);
  }
  void TearDown() override {
    // Removed first, so nothing logged after the test ends is appended to g_logged.
    SetLogSink(nullptr);
    debugFilter = saved_filter_;
  }
  // Returns a copy taken under the lock, so a caller can search it while other threads keep
  // logging.
  std::string Logged() {
    std::lock_guard<std::mutex> lock(g_logged_mutex);
    return g_logged;
  }
  uint32_t saved_filter_ = 0;
};

TEST_F(SettingsTest, DefaultsOfEveryKey) {
  Settings s = Settings::LoadFrom("", Env(kBaseEnv));
  const std::map<std::string, std::string> expect = {
      {"viewer_port", "6038"},
      {"engine_port", "6037"},
      {"mapping_wake_port", "11130"},
      {"media_port_first", "40000"},
      {"media_port_last", "59999"},
      {"result_wait_ms", "5000"},
      {"splash_ms", "2500"},
      {"settings_tick_ms", "1000"},
      {"rendezvous_1_host", ""},
      {"rendezvous_1_ip", ""},
      {"rendezvous_2_host", ""},
      {"rendezvous_2_ip", ""},
      {"rendezvous_3_host", ""},
      {"rendezvous_3_ip", ""},
      {"rendezvous_ports", "27540,123,161,53"},
      {"stun_servers", ""},
      {"push_servers", ""},
      {"lan_search_broadcast", "255.255.255.255"},
      {"lan_search_port", "11111"},
      {"lan_search_source_port", "12756"},
      {"camera_notice_port", "11109"},
      {"camera_lan_port", "11110"},
      {"reply_listener_port", "6039"},
      {"tunnel_thread_port", "6040"},
      {"upnp_server_port", "11131"},
      {"upnp_search_wait_ms", "1500"},
      {"route_probe_address", "8.8.8.8"},
      {"debug_conf", "/cfg/ostrel/debug.conf"},
      {"packet_dump_dir", "/run/user/7/ostrel/packets"},
      {"firmware_catalogue_url", ""},
      {"dropbox_app_key", ""},
      {"dropbox_api_url", "https://api.dropboxapi.com"},
      {"dropbox_auth_url", "https://www.dropbox.com"},
      {"dropbox_redirect_port", "53682"},
      {"dropbox_browser", ""},
      {"camera_factory_password", "pelma"},
  };
  // The map has 36 unique keys, so a row added to the table without an entry here fails this count
  // before any value is compared.
  ASSERT_EQ(kSettingDefCount, expect.size());
  for (const auto &[key, value] : expect) EXPECT_EQ(s.text(key), value) << key;
  EXPECT_EQ(s.port("viewer_port"), 6038);
  EXPECT_EQ(s.port("engine_port"), 6037);
  // ports() splits the comma list into uint16_t values, keeping their order.
  EXPECT_EQ(s.ports("rendezvous_ports"), (std::vector<uint16_t>{27540, 123, 161, 53}));
  EXPECT_TRUE(s.list("stun_servers").empty());
  EXPECT_TRUE(s.list("push_servers").empty());
  // Loading with no file and a complete environment logs nothing.
  EXPECT_EQ(Logged(), "");
}

TEST_F(SettingsTest, EveryRowIsWellFormed) {
  std::set<std::string> keys;
  // Default-constructed, and used only to run each default through set(), which checks the value
  // against its row's kind.
  Settings s;
  for (size_t i = 0; i < kSettingDefCount; ++i) {
    const SettingDef &def = kSettingDefs[i];
    // insert() reports false for a key already seen, which marks a duplicate row.
    EXPECT_TRUE(keys.insert(def.key).second) << "duplicate " << def.key;
    for (const char *p = def.key; *p != '\0'; ++p) {
      EXPECT_TRUE((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_') << def.key;
    }
    ASSERT_NE(def.doc, nullptr) << def.key;
    EXPECT_GT(strlen(def.doc), 10u) << def.key;
    EXPECT_EQ(strchr(def.doc, '\n'), nullptr) << def.key;
    // set() returns false when a value fails its key's kind, so a default that its own row rejects
    // fails here.
    EXPECT_TRUE(s.set(def.key, def.default_value)) << "default of " << def.key << " fails its own kind";
  }
}

// Folder defaults follow the base-directory rules when a variable is missing.
TEST_F(SettingsTest, FolderDefaultsWithoutXdgVariables) {
  // With only HOME set, the config and data folders fall back to HOME/.config and
  // HOME/.local/share.
  Settings only_home = Settings::LoadFrom("", Env({{"HOME", "/home/u"}}));
  EXPECT_EQ(only_home.text("debug_conf"), "/home/u/.config/ostrel/debug.conf");
  EXPECT_EQ(only_home.text("packet_dump_dir"), "/home/u/.local/share/ostrel/packets");
  Settings data_home = Settings::LoadFrom("", Env({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}}));
  EXPECT_EQ(data_home.text("packet_dump_dir"), "/data/ostrel/packets");
  // A relative XDG value is not a base directory and is ignored.
  Settings relative = Settings::LoadFrom("", Env({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "cfg"}}));
  EXPECT_EQ(relative.text("debug_conf"), "/home/u/.config/ostrel/debug.conf");
}

TEST_F(SettingsTest, FileValues) {
  const std::string file =
      "viewer_port = 7038\n"
      "engine_port=7037\n"
      "rendezvous_1_host = rv1.test\n"
      "rendezvous_1_ip = 127.0.0.9\n"
      "rendezvous_ports = 4000, 4001 ,4002,4003\n"
      "stun_servers = 127.0.0.2:3478, 127.0.0.3:3478\n"
      "lan_search_broadcast = 127.255.255.255\n"
      "route_probe_address = 127.0.0.1\n"
      "debug_conf = $XDG_CONFIG_HOME/other.conf\n"
      "packet_dump_dir = /tmp/dumps\n";
  Settings s = Settings::LoadFrom(file, Env(kBaseEnv));
  EXPECT_EQ(s.port("viewer_port"), 7038);
  EXPECT_EQ(s.port("engine_port"), 7037);
  EXPECT_EQ(s.text("rendezvous_1_host"), "rv1.test");
  EXPECT_EQ(s.text("rendezvous_1_ip"), "127.0.0.9");
  // Spaces on either side of each comma are dropped.
  EXPECT_EQ(s.ports("rendezvous_ports"), (std::vector<uint16_t>{4000, 4001, 4002, 4003}));
  EXPECT_EQ(s.list("stun_servers"), (std::vector<std::string>{"127.0.0.2:3478", "127.0.0.3:3478"}));
  EXPECT_EQ(s.text("lan_search_broadcast"), "127.255.255.255");
  EXPECT_EQ(s.text("route_probe_address"), "127.0.0.1");
  // $XDG_CONFIG_HOME is expanded from the lookup environment: /cfg plus /other.conf.
  EXPECT_EQ(s.text("debug_conf"), "/cfg/other.conf");
  EXPECT_EQ(s.text("packet_dump_dir"), "/tmp/dumps");
  EXPECT_EQ(s.port("camera_lan_port"), 11110);  // untouched keys keep their defaults
  EXPECT_EQ(Logged(), "");
}

TEST_F(SettingsTest, EnvironmentOverridesTheFile) {
  auto env = kBaseEnv;
  env["OSTREL_VIEWER_PORT"] = "7100";
  env["OSTREL_RENDEZVOUS_2_HOST"] = "from-env.test";
  env["OSTREL_PUSH_SERVERS"] = "127.0.0.4:27545";
  Settings s = Settings::LoadFrom("viewer_port = 7000\nengine_port = 7001\nrendezvous_2_host = from-file.test\n",
                                  Env(env));
  // The override 7100 beats the file's 7000. engine_port has no override, so the file's 7001
  // stands.
  EXPECT_EQ(s.port("viewer_port"), 7100);
  EXPECT_EQ(s.port("engine_port"), 7001);
  EXPECT_EQ(s.text("rendezvous_2_host"), "from-env.test");
  EXPECT_EQ(s.list("push_servers"), std::vector<std::string>{"127.0.0.4:27545"});
  // Lower-case names are not the override.
  Settings lower = Settings::LoadFrom("", Env({{"ostrel_viewer_port", "7100"}}));
  EXPECT_EQ(lower.port("viewer_port"), 6038);
}

TEST_F(SettingsTest, BadEnvironmentValueKeepsTheFileValue) {
  auto env = kBaseEnv;
  env["OSTREL_ENGINE_PORT"] = "port";
  Settings s = Settings::LoadFrom("engine_port = 7001\n", Env(env));
  EXPECT_EQ(s.port("engine_port"), 7001);
  // The log line names the variable, the key, and the file value it kept, in quotes.
  EXPECT_NE(Logged().find("OSTREL_ENGINE_PORT"), std::string::npos) << Logged();
  EXPECT_NE(Logged().find("engine_port"), std::string::npos) << Logged();
  EXPECT_NE(Logged().find("\"7001\""), std::string::npos) << Logged();
}

TEST_F(SettingsTest, UnknownKeyIsLoggedAndIgnored) {
  Settings s = Settings::LoadFrom("viewr_port = 7000\nviewer_port = 7001\n", Env(kBaseEnv));
  EXPECT_EQ(s.port("viewer_port"), 7001);
  EXPECT_NE(Logged().find("unknown key \"viewr_port\""), std::string::npos) << Logged();
  // An unknown key is not stored: text() of a key with no row gives "".
  EXPECT_EQ(s.text("viewr_port"), "");
}

TEST_F(SettingsTest, BadValuesFallBackToTheDefaultWithALogLine) {
  const struct {
    const char *key;
    const char *value;
  } rows[] = {
      {"viewer_port", "70000"},
      {"viewer_port", "-1"},
      {"viewer_port", "12a"},
      {"viewer_port", ""},
      {"engine_port", "0x17"},
      {"engine_port", "123456"},
      {"rendezvous_ports", "1,,2"},
      {"rendezvous_ports", "0"},
      {"rendezvous_ports", ""},
      {"rendezvous_ports", "27540;123"},
      {"rendezvous_1_ip", "1.2.3"},
      {"rendezvous_1_ip", "256.1.1.1"},
      {"rendezvous_1_ip", "host.test"},
      {"lan_search_broadcast", ""},
      {"route_probe_address", "::1"},
      {"stun_servers", "a b:1"},
      {"stun_servers", "a:1,,b:2"},
      {"debug_conf", ""},
  };
  // The log is cleared per row, so each find below sees only that row's lines.
  for (const auto &row : rows) {
    {
      std::lock_guard<std::mutex> lock(g_logged_mutex);
      g_logged.clear();
    }
    std::string file = std::string(row.key) + " = " + row.value + "\n";
    Settings s = Settings::LoadFrom(file, Env(kBaseEnv));
    // Loaded with the same environment, so folder defaults such as debug_conf compare equal.
    Settings defaults = Settings::LoadFrom("", Env(kBaseEnv));
    // For example, viewer_port = 70000 is above 65535, so the text stays "6038".
    EXPECT_EQ(s.text(row.key), defaults.text(row.key)) << row.key << " = " << row.value;
    std::string expect_line = std::string("bad value for ") + row.key;
    EXPECT_NE(Logged().find(expect_line), std::string::npos) << row.key << " = " << row.value << ": " << Logged();
    // The fallback value is logged in quotes followed by "taken", for example "6038" taken.
    EXPECT_NE(Logged().find("\"" + defaults.text(row.key) + "\" taken"), std::string::npos) << Logged();
  }
}

TEST_F(SettingsTest, CommentsBlanksAndLineEndings) {
  const std::string file =
      "# Ostrel settings\n"
      "\n"
      "   \t  \n"
      "  # an indented comment = with an equals sign\n"
      "viewer_port = 7038   # the viewer's port\n"
      "engine_port = 7037\r\n"
      "rendezvous_1_host = a#b.test\n"
      "#engine_port = 1\n"
      "camera_lan_port = 12000";  // no final newline
  // Comments, blank or whitespace-only lines, a trailing comment after spaces, and a CRLF ending
  // must all leave the values below clean.
  Settings s = Settings::LoadFrom(file, Env(kBaseEnv));
  EXPECT_EQ(s.port("viewer_port"), 7038);
  EXPECT_EQ(s.port("engine_port"), 7037);
  EXPECT_EQ(s.text("rendezvous_1_host"), "a#b.test");  // '#' inside a word is not a comment
  // The last line is read even though no newline ends it.
  EXPECT_EQ(s.port("camera_lan_port"), 12000);
  // Comments and blank lines produce no log line.
  EXPECT_EQ(Logged(), "");
}

TEST_F(SettingsTest, GarbageLinesAreSkippedAndTheRestIsRead) {
  std::string file;
  file += std::string(5000, 'x') + " = 1\n";          // far too long
  file += "viewer_port = 70";
  file += '\0';
  file += "38\n";                                        // a NUL inside
  file += "no equals sign here\n";
  file += "= 5\n";                                       // no key
  file += "\xff\xfe\x01 = \x02\n";                       // binary junk
  file += "engine_port = 7037\n";                        // still read after all that
  Settings s = Settings::LoadFrom(file, Env(kBaseEnv));
  EXPECT_EQ(s.port("viewer_port"), 6038);
  EXPECT_EQ(s.port("engine_port"), 7037);
  const std::string log = Logged();
  EXPECT_NE(log.find("line 1 is too long"), std::string::npos) << log;
  EXPECT_NE(log.find("line 2 holds a NUL"), std::string::npos) << log;
  EXPECT_NE(log.find("line 3 has no '='"), std::string::npos) << log;
  // "= 5" yields an empty key, which is logged as unknown.
  EXPECT_NE(log.find("unknown key \"\" on line 4"), std::string::npos) << log;
  EXPECT_NE(log.find("unknown key \"???\" on line 5"), std::string::npos) << log;
}

TEST_F(SettingsTest, SetChecksKindAndNormalizes) {
  Settings s;
  EXPECT_FALSE(s.set("no_such_key", "1"));
  // A rejected value leaves the previous one in place, as the next check shows.
  EXPECT_FALSE(s.set("viewer_port", "65536"));
  EXPECT_EQ(s.port("viewer_port"), 6038);
  // Surrounding spaces and the leading zero are dropped: " 06039 " is stored as "6039".
  EXPECT_TRUE(s.set("viewer_port", " 06039 "));
  EXPECT_EQ(s.text("viewer_port"), "6039");
  EXPECT_TRUE(s.set("rendezvous_ports", "1 , 2"));
  EXPECT_EQ(s.text("rendezvous_ports"), "1,2");
  // An empty IP is accepted, since that is what the IP keys default to.
  EXPECT_TRUE(s.set("rendezvous_1_ip", ""));
  // A newline inside a value is rejected, and so is a 2000-character value on the next line.
  EXPECT_FALSE(s.set("rendezvous_1_host", std::string("a\nb")));
  EXPECT_FALSE(s.set("rendezvous_1_host", std::string(2000, 'h')));
  // For a key with no row, port() gives 0, and ports() and list() give empty lists.
  EXPECT_EQ(s.port("no_such_key"), 0);
  EXPECT_TRUE(s.ports("no_such_key").empty());
  EXPECT_TRUE(s.list("no_such_key").empty());
}

// A config folder of its own, named by XDG_CONFIG_HOME while it lives; holds ostrel/.
class ConfigFolder {
 public:
  ConfigFolder() {
    std::string pattern = testing::TempDir() + "ostrel-cfg-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    EXPECT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
    EXPECT_EQ(mkdir((dir_ + "/ostrel").c_str(), 0700), 0);
    // The previous value, or its absence, is recorded so the destructor can restore exactly that.
    const char *old = getenv("XDG_CONFIG_HOME");
    had_ = old != nullptr;
    if (had_) saved_ = old;
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  // Only the variable is restored. The temporary folder and its ostrel/ subfolder remain on disk.
  ~ConfigFolder() {
    if (had_) {
      setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  std::string file() const { return dir_ + "/ostrel/ostrel.conf"; }

 private:
  std::string dir_, saved_;
  bool had_ = false;
};

// Load() reads the file under XDG_CONFIG_HOME and the process environment.
TEST_F(SettingsTest, LoadReadsTheConfigFolder) {
  ConfigFolder folder;
  std::ofstream(folder.file()) << "viewer_port = 7555\nengine_port = 7556\n";
  // Set in the real process environment, because Load() reads it. The override 7557 must beat the
  // file's 7556.
  setenv("OSTREL_ENGINE_PORT", "7557", 1);
  // FilePath() is built from the XDG_CONFIG_HOME that the ConfigFolder just set.
  EXPECT_EQ(Settings::FilePath(), folder.file());
  Settings s = Settings::Load();
  unsetenv("OSTREL_ENGINE_PORT");
  EXPECT_EQ(s.port("viewer_port"), 7555);
  EXPECT_EQ(s.port("engine_port"), 7557);
}

// A settings file that cannot be used (a FIFO, a folder, a link to a device) never holds up the
// start: it is not read, the log says why, and the defaults stand. An oversize file is read up to
// the limit. (One its user may not read: the viewer's start test, run as an unprivileged user.)
TEST_F(SettingsTest, LoadOfAnUnusableFileLogsWhyAndKeepsTheDefaults) {
  ConfigFolder folder;
  const std::string path = folder.file();

  struct Case {
    const char *name;
    std::function<void()> plant;
    const char *logged;
  };
  // Each case plants a different kind of object at the same path, which is cleared again at the
  // end of the loop.
  const Case cases[] = {
      {"FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "not used (a FIFO)"},
      {"folder", [&] { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }, "not used (a folder)"},
      {"link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); }, "not used (a device)"},
      {"2 MiB, the key past the first", [&] {
         std::ofstream f(path);
         // 2 << 20 is 2 MiB of '#', a single comment line. engine_port lies past the read limit,
         // so its default stands, while viewer_port in the head is still read.
         f << "viewer_port = 7555\n" << std::string(2 << 20, '#') << "\nengine_port = 7556\n";
       },
       "is longer than"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Planted before the log is cleared, so only lines from Load() are searched.
    c.plant();
    {
      std::lock_guard<std::mutex> lock(g_logged_mutex);
      g_logged.clear();
    }
    const Settings s = Settings::Load();
    // Each complaint starts with "settings: " followed by the path.
    EXPECT_NE(Logged().find("settings: " + path), std::string::npos) << Logged();
    EXPECT_NE(Logged().find(c.logged), std::string::npos) << Logged();
    EXPECT_EQ(s.port("engine_port"), 6037) << "the default stands";
    if (std::string(c.name).rfind("2 MiB", 0) == 0) {
      EXPECT_EQ(s.port("viewer_port"), 7555) << "the head is read";
    }
    // rmdir removes the folder case and unlink removes the others. Each call simply fails on the
    // wrong kind of object, leaving the path free for the next case.
    rmdir(path.c_str());
    unlink(path.c_str());
  }
}

TEST_F(SettingsTest, CurrentSettingsIsACopy) {
  Settings s;
  ASSERT_TRUE(s.set("viewer_port", "7001"));
  // The table is stored as the process-wide current settings.
  SetCurrentSettings(s);
  Settings copy = CurrentSettings();
  EXPECT_EQ(copy.port("viewer_port"), 7001);
  // Changing the copy must not reach the stored table, which still reports 7001.
  ASSERT_TRUE(copy.set("viewer_port", "7002"));
  EXPECT_EQ(CurrentSettings().port("viewer_port"), 7001);
  // Resets the current table to defaults before the test ends.
  SetCurrentSettings(Settings());
}

// Readers on other threads never see one table's viewer port with another's engine port.
TEST_F(SettingsTest, CurrentSettingsIsNeverHalfWritten) {
  Settings a;
  Settings b;
  // In both tables engine_port is viewer_port + 1000, so any read that mixes the two tables breaks
  // that relation.
  ASSERT_TRUE(a.set("viewer_port", "1000") && a.set("engine_port", "2000"));
  ASSERT_TRUE(b.set("viewer_port", "3000") && b.set("engine_port", "4000"));
  SetCurrentSettings(a);
  std::atomic<bool> torn{false};
  std::vector<std::thread> readers;
  // Four readers each take 2000 copies while the main thread swaps the stored table.
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&torn] {
      for (int i = 0; i < 2000; ++i) {
        Settings s = CurrentSettings();
        // A copy holding one table's viewer port and the other table's engine port fails this
        // check.
        if (s.port("engine_port") != s.port("viewer_port") + 1000) torn = true;
      }
    });
  }
  // The stored table alternates between b and a on every iteration, as fast as the loop runs.
  for (int i = 0; i < 2000; ++i) SetCurrentSettings(i % 2 ? a : b);
  for (std::thread &r : readers) r.join();
  EXPECT_FALSE(torn.load());
  // Resets the current table to defaults, as the copy test does.
  SetCurrentSettings(Settings());
}

}  // namespace
