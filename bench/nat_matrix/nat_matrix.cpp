// The whole road matrix: every pair of router kinds (viewer behind one, camera behind the other)
// built in the road lab and played `--runs` times through the engine host, each play the fixture
// stream byte for byte and a stop. Prints one table row a pair: the road taken, the setup time from
// PLAY_REQ to the first media datagram (p50 and p95 over the runs), how many plays succeeded and
// how often STOP and CLOSE reached the camera.
//
//   nat_matrix [--runs N] [--viewer kind,...] [--camera kind,...]    (inside tests/netns/run)
//
// Kinds: public, cone, port-restricted, symmetric, upnp, nat-pmp, double, udp-blocked; for the
// camera also same-lan (on the viewer's LAN, behind the viewer's router).
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "wsqc/integration/nat_matrix.h"

namespace {

// Ctrl-C or SIGTERM ends the run after the play under way, so the lab is taken down (its named
// namespaces and programs outlive the process otherwise).
std::atomic<bool> g_stop{false};
void OnStopSignal(int) { g_stop = true; }

struct Row {
  natlab::RouterKind viewer, camera;
  std::vector<natlab::PlayResult> plays;
  std::string failure;  // the pair could not be built
};

// Nearest-rank percentile of the successful plays' setup times.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

std::string Roads(const Row &row) {
  std::map<std::string, int> count;
  for (const auto &p : row.plays)
    count[p.road + (p.mapped_by.empty() ? "" : " (" + p.mapped_by + ")")]++;
  std::string out;
  for (const auto &[road, n] : count) {
    if (!out.empty()) out += ", ";
    out += road;
    if (n != static_cast<int>(row.plays.size())) out += " " + std::to_string(n) + "x";
  }
  return out.empty() ? "-" : out;
}

std::vector<natlab::RouterKind> ParseKinds(const char *list) {
  std::vector<natlab::RouterKind> out;
  std::string item;
  for (const char *c = list;; ++c) {
    if (*c == ',' || *c == '\0') {
      if (auto k = natlab::KindNamed(item)) {
        out.push_back(*k);
      } else {
        fprintf(stderr, "nat_matrix: unknown router kind \"%s\"\n", item.c_str());
        exit(2);
      }
      item.clear();
      if (*c == '\0') break;
    } else {
      item += *c;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  int runs = 5;
  std::vector<natlab::RouterKind> viewers(std::begin(natlab::kRouterKinds), std::end(natlab::kRouterKinds));
  std::vector<natlab::RouterKind> cameras = viewers;
  cameras.push_back(natlab::RouterKind::kSameLan);
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::clamp(atoi(argv[++i]), 1, 50);
    } else if (strcmp(argv[i], "--viewer") == 0 && i + 1 < argc) {
      viewers = ParseKinds(argv[++i]);
    } else if (strcmp(argv[i], "--camera") == 0 && i + 1 < argc) {
      cameras = ParseKinds(argv[++i]);
    } else {
      fprintf(stderr, "usage: nat_matrix [--runs N] [--viewer kind,...] [--camera kind,...]\n");
      return 2;
    }
  }
  if (!natlab::InsideTestNamespace()) {
    fprintf(stderr, "nat_matrix: run it inside tests/netns/run; refusing to touch this host's routes\n");
    return 2;
  }

  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  std::vector<Row> rows;
  for (natlab::RouterKind v : viewers) {
    for (natlab::RouterKind c : cameras) {
      if (g_stop) break;
      // A public viewer has no LAN to share.
      if (v == natlab::RouterKind::kPublic && c == natlab::RouterKind::kSameLan) continue;
      Row row{v, c, {}, {}};
      fprintf(stderr, "%s x %s:", natlab::KindName(v), natlab::KindName(c));
      natlab::RoadPair pair;
      std::string why;
      if (!pair.Up(v, c, &why)) {
        row.failure = why;
        fprintf(stderr, " not built: %s\n", why.c_str());
      } else {
        for (int r = 0; r < runs && !g_stop; ++r) {
          // A window of its own for each play (the engine has seven live windows).
          row.plays.push_back(pair.Play(static_cast<uint8_t>(r % 7)));
          const natlab::PlayResult &p = row.plays.back();
          fprintf(stderr, " [%s %.0f ms%s%s]", p.road.c_str(), p.setup_ms, p.played() ? "" : " FAILED: ",
                  p.played() ? "" : p.why.c_str());
          if (!p.played()) fprintf(stderr, "\n---- engine ----\n%s\n", pair.EngineTail(3000).c_str());
        }
        fprintf(stderr, "\n");
      }
      rows.push_back(std::move(row));
    }
  }

  printf("\n| viewer | camera | road | setup p50 | setup p95 | success | STOP reached | CLOSE reached |\n");
  printf("|---|---|---|---:|---:|---:|---:|---:|\n");
  int failed_pairs = 0;
  for (const Row &row : rows) {
    std::vector<double> setups;
    int ok = 0, stops = 0, closes = 0;
    for (const auto &p : row.plays) {
      if (p.played()) {
        ++ok;
        setups.push_back(p.setup_ms);
      }
      stops += p.stop_reached ? 1 : 0;
      closes += p.close_reached ? 1 : 0;
    }
    if (ok != runs) ++failed_pairs;
    if (!row.failure.empty()) {
      printf("| %s | %s | not built: %s | - | - | 0/%d | - | - |\n", natlab::KindName(row.viewer),
             natlab::KindName(row.camera), row.failure.c_str(), runs);
      continue;
    }
    const int n = static_cast<int>(row.plays.size());
    printf("| %s | %s | %s | %.0f ms | %.0f ms | %d/%d | %d/%d | %d/%d |\n", natlab::KindName(row.viewer),
           natlab::KindName(row.camera), Roads(row).c_str(), Percentile(setups, 50), Percentile(setups, 95), ok, runs,
           stops, n, closes, n);
  }
  printf("\n%zu pairs, %d with a failed play%s.\n", rows.size(), failed_pairs, g_stop ? " (stopped early)" : "");
  return failed_pairs == 0 ? 0 : 1;
}
